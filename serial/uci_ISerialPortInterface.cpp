#include "serial/uci_ISerialPortInterface.h"

#include "platform/uExceptions.h"

namespace vkr {

namespace {

// Connection-string entries: ";" and line ends separate them, empty ones are
// dropped; the name is what stands before the first "=", compared without ASCII
// case; the first entry of a name counts. Nothing is trimmed.
class TEntries {
public:
    explicit TEntries(const TBytes& text) {
        qsizetype start = 0;
        const qsizetype n = text.size();
        for (qsizetype i = 0; i <= n; ++i) {
            if (i < n && text[i] != ';' && text[i] != '\r' && text[i] != '\n') continue;
            if (i > start) entries_.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    bool Value(const char* name, TBytes& value) const {
        const TBytes want = AsciiUpper(TBytes(name));
        for (const TBytes& e : entries_) {
            const qsizetype eq = e.indexOf('=');
            if (eq >= 0 && AsciiUpper(e.left(eq)) == want) {
                value = e.mid(eq + 1);
                return true;
            }
        }
        return false;
    }

private:
    QList<TBytes> entries_;
};

const char* const kStopBitsNames[] = {"One", "OneAndHalf", "Two"};
const char* const kParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};

TBytes boolText(bool b) { return b ? TBytes("-1") : TBytes("0"); }

} // namespace

const TGUID& ISerialPortInterface::IID() {
    static const TGUID id(QStringLiteral("{783E5941-B8D8-4FB6-B8B5-F43D41E6DB42}"));
    return id;
}

void* TSerialPortCoreInterface::GetInterface(const TGUID& iid) {
    if (iid == ISerialPortInterface::IID()) return static_cast<ISerialPortInterface*>(this);
    return TCommunicationInterface::GetInterface(iid);
}

TBytes TSerialPortCoreInterface::StopBitsName(uint8_t code) {
    if (code > 2) throw ERangeError();
    return kStopBitsNames[code];
}

TBytes TSerialPortCoreInterface::ParityName(uint8_t code) {
    if (code > 4) throw ERangeError();
    return kParityNames[code];
}

double TSerialPortCoreInterface::CharTimeOf(uint32_t baud) {
    if (baud == 0) throw ERangeError(QStringLiteral("Baud rate 0 is not valid"));
    return static_cast<double>(1000.0L / baud * 10.0L);
}

void TSerialPortCoreInterface::SetBaudRate(uint32_t baud) { SetCharTime(CharTimeOf(baud)); }

void TSerialPortCoreInterface::GetConnectionString(TBytes& text) {
    TBytes s;
    TCommunicationInterface::GetConnectionString(s);
    if (!s.isEmpty()) s += ';';
    s += "baudrate=" + TBytes::number(GetBaudRate());
    s += ";databits=" + TBytes::number(GetDataBits());
    s += ";stopbits=" + StopBitsName(GetStopBits());
    s += ";parity=" + ParityName(GetParity());
    s += ";dtr=" + boolText(GetDTR());
    s += ";rts=" + boolText(GetRTS());
    text = s;
}

void TSerialPortCoreInterface::SetConnectionString(const TBytes& text) {
    const TEntries keys(text);
    TBytes v;
    if (keys.Value("baudrate", v)) {
        const int32_t baud = StrToInt(v);
        if (baud < 0) throw ERangeError();
        SetBaudRate(static_cast<uint32_t>(baud));
    }
    if (keys.Value("databits", v)) {
        const int32_t bits = StrToInt(v);
        if (bits < 0 || bits > 255) throw ERangeError();
        SetDataBits(static_cast<uint8_t>(bits));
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
            code = GetStopBits();
        SetStopBits(code);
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
            code = GetParity();
        SetParity(code);
    }
    if (keys.Value("dtr", v)) SetDTR(StrToBool(v));
    if (keys.Value("rts", v)) SetRTS(StrToBool(v));
    const bool active = keys.Value("active", v) && (AsciiUpper(v) == "TRUE" || v == "1");
    FireSettingsChanged();
    if (active) Open();
}

} // namespace vkr
