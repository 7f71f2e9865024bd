#pragma once
// The line-setting interface every serial channel offers (a local port, an FTDI adapter, a
// port behind an RFC 2217 server) and the serial keys of connection strings, written and
// read the same way by all of them.
//
// Serial keys, written in this order with no spaces:
//   baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1
// and read in the same fixed order, then "active". A key whose value fails stops
// the reading there: the keys before it stay applied, no settings-changed, no open.

#include "comm/uci_ICommunicationInterface.h"

#include <cstdint>

namespace vkr {

// Stop-bits codes and parity codes, as the device numbers them.
enum : uint8_t { kStopBitsOne = 0, kStopBitsOneAndHalf = 1, kStopBitsTwo = 2 };
enum : uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };

struct ISerialPortInterface : virtual ICommunicationInterface {
    static const TGUID& IID();

    virtual uint32_t GetBaudRate() = 0;
    virtual void SetBaudRate(uint32_t baud) = 0;
    virtual bool GetRTS() = 0;
    virtual void SetRTS(bool on) = 0;
    virtual bool GetDTR() = 0;
    virtual void SetDTR(bool on) = 0;
    virtual bool GetCTS() = 0;
    virtual bool GetDSR() = 0;
    virtual uint8_t GetStopBits() = 0;
    virtual void SetStopBits(uint8_t code) = 0;
    virtual uint8_t GetParity() = 0;
    virtual void SetParity(uint8_t code) = 0;
    // PurgeInput and PurgeOutput are the channel's own (ICommunicationInterface).
    virtual uint8_t GetDataBits() = 0;
    virtual void SetDataBits(uint8_t bits) = 0;
    virtual int32_t GetOutBufSize() = 0;
    virtual void SetOutBufSize(int32_t size) = 0;
    virtual int32_t GetInBufSize() = 0;
    virtual void SetInBufSize(int32_t size) = 0;
};

// Line numbers of the line-state notifications a serial channel fires.
enum : int32_t { kLineCarrierDetect = 0, kLineCTS = 1, kLineDTR = 2, kLineDSR = 3, kLineRING = 4 };

using ISerialPortInterfacePtr = IPtr<ISerialPortInterface>;

class TConnectionEntries;

// A serial line's settings, as the serial keys carry them.
struct TSerialLine {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;
    uint8_t stopBits = kStopBitsOne;
    uint8_t parity = kParityNone;
    bool dtr = true;
    bool rts = true;
};

// The serial keys of line in their order; ERangeError for a stop-bits or parity code
// without a name.
TBytes SerialKeysText(const TSerialLine& line);
// Applies the serial keys among keys through line's setting operations, in their order.
// A value that fails raises there (the keys before it stay applied); a stop-bits or parity
// name not known sets the current code again.
void ApplySerialKeys(ISerialPortInterface& line, const TConnectionEntries& keys);

// "One", "OneAndHalf", "Two"; ERangeError above 2.
TBytes StopBitsName(uint8_t code);
// "None", "Odd", "Even", "Mark", "Space"; ERangeError above 4.
TBytes ParityName(uint8_t code);
// A character's time at baud: 1000 / baud * 10 ms; ERangeError "Baud rate 0 is not valid" for 0.
double CharTimeOf(uint32_t baud);

} // namespace vkr
