#include "comm/uci_ISerialPortInterface.h"

#include "comm/uConnectionString.h"
#include "platform/uExceptions.h"

namespace vkr {

namespace {

const char* const kStopBitsNames[] = {"One", "OneAndHalf", "Two"};
const char* const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};

TBytes boolText(bool b) {
    return b ? TBytes("-1") : TBytes("0");
}

} // namespace

const TGUID& ISerialPortInterface::IID() {
    static const TGUID id(QStringLiteral("{783E5941-B8D8-4FB6-B8B5-F43D41E6DB42}"));
    return id;
}

TBytes StopBitsName(uint8_t code) {
    if (code > 2) throw ERangeError();
    return kStopBitsNames[code];
}

TBytes ParityName(uint8_t code) {
    if (code > 4) throw ERangeError();
    return kParityNames[code];
}

double CharTimeOf(uint32_t baud) {
    if (baud == 0) throw ERangeError(QStringLiteral("Baud rate 0 is not valid"));
    return static_cast<double>(1000.0L / baud * 10.0L);
}

TBytes SerialKeysText(const TSerialLine& line) {
    return "baudrate=" + TBytes::number(line.baud) + ";databits=" + TBytes::number(line.dataBits) +
           ";stopbits=" + StopBitsName(line.stopBits) + ";parity=" + ParityName(line.parity) +
           ";dtr=" + boolText(line.dtr) + ";rts=" + boolText(line.rts);
}

void ApplySerialKeys(ISerialPortInterface& line, const TConnectionEntries& keys) {
    TBytes v;
    if (keys.Value("baudrate", v)) {
        const int32_t baud = StrToInt(v);
        if (baud < 0) throw ERangeError();
        line.SetBaudRate(static_cast<uint32_t>(baud));
    }
    if (keys.Value("databits", v)) {
        const int32_t bits = StrToInt(v);
        if (bits < 0 || bits > 255) throw ERangeError();
        line.SetDataBits(static_cast<uint8_t>(bits));
    }
    if (keys.Value("stopbits", v)) {
        const TBytes u = AsciiUpper(v);
        uint8_t code;
        if (u == "1" || u == "ONE")
            code = kStopBitsOne;
        else if (u == "1.5" || u == "1,5" || u == "ONEANDHALF")
            code = kStopBitsOneAndHalf;
        else if (u == "2" || u == "TWO")
            code = kStopBitsTwo;
        else
            code = line.GetStopBits();
        line.SetStopBits(code);
    }
    if (keys.Value("parity", v)) {
        const TBytes u = AsciiUpper(v);
        uint8_t code;
        if (u == "NONE")
            code = kParityNone;
        else if (u == "ODD")
            code = kParityOdd;
        else if (u == "EVEN")
            code = kParityEven;
        else if (u == "MARK")
            code = kParityMark;
        else if (u == "SPACE")
            code = kParitySpace;
        else
            code = line.GetParity();
        line.SetParity(code);
    }
    if (keys.Value("dtr", v)) line.SetDTR(StrToBool(v));
    if (keys.Value("rts", v)) line.SetRTS(StrToBool(v));
}

} // namespace vkr
