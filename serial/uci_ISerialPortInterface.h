#pragma once
// Serial line channels: the line-setting interface every serial channel offers,
// the serial line core (the serial keys of connection strings and CharTime from
// the baud rate) and the COM-port channel over the termios component.
//
// Serial keys, written in this order with no spaces:
//   baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1
// and read in the same fixed order, then "active". A key whose value fails stops
// the reading there: the keys before it stay applied, no settings-changed, no open.

#include "comm/uci_TCommunicationInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

// Abstract base of the serial channels. It keeps no line state: every value goes
// through the line-setting operations of the concrete channel.
//
// ISerialPortInterface brings a second ICommunicationInterface base; the
// overrides below route both to the one implementation. Use AsChannel() where an
// ICommunicationInterface* of the object is needed.
class TSerialPortCoreInterface : public TCommunicationInterface, public ISerialPortInterface {
public:
    TSerialPortCoreInterface(const char* className, const TBytes& connectionString)
        : TCommunicationInterface(className, connectionString) {}
    TSerialPortCoreInterface(const char* className, const QDomElement& node, IInterface* parent)
        : TCommunicationInterface(className, node, parent) {}

    ICommunicationInterface* AsChannel() { return static_cast<TCommunicationInterface*>(this); }

    // The base's text, then the serial keys.
    void GetConnectionString(TBytes& text) override;
    // Applies the serial keys, fires settings-changed once, then opens when "active" asks.
    void SetConnectionString(const TBytes& text) override;

    // Sets CharTime (ten bit times per character); concrete channels call it first.
    // Baud rate 0 has no character time and raises ERangeError "Baud rate 0 is not valid".
    void SetBaudRate(uint32_t baud) override;

    // Line-setting operations of the concrete channel.
    uint32_t GetBaudRate() override = 0;
    uint8_t GetDataBits() override = 0;
    void SetDataBits(uint8_t bits) override = 0;
    bool GetDTR() override = 0;
    bool GetCTS() override = 0;
    bool GetRTS() override = 0;
    bool GetDSR() override = 0;
    void SetDTR(bool on) override = 0;
    void SetRTS(bool on) override = 0;
    uint8_t GetStopBits() override = 0;
    void SetStopBits(uint8_t code) override = 0;
    uint8_t GetParity() override = 0;
    void SetParity(uint8_t code) override = 0;
    int32_t GetOutBufSize() override = 0;
    void SetOutBufSize(int32_t size) override = 0;
    int32_t GetInBufSize() override = 0;
    void SetInBufSize(int32_t size) override = 0;

    // "One", "OneAndHalf", "Two"; ERangeError above 2.
    static TBytes StopBitsName(uint8_t code);
    // "None", "Odd", "Even", "Mark", "Space"; ERangeError above 4.
    static TBytes ParityName(uint8_t code);
    // 1000 / baud * 10 ms; ERangeError for 0.
    static double CharTimeOf(uint32_t baud);

protected:
    void* GetInterface(const TGUID& iid) override;
};

class TComPort;
struct TComLineSettings;

// Line numbers of the line-state notifications, and the names the module keeps
// for them (carrier detect comes under 0, whose name is "RTS").
enum : int32_t { kLineCarrierDetect = 0, kLineCTS = 1, kLineDTR = 2, kLineDSR = 3, kLineRING = 4 };
TBytes SerialLineName(int32_t line);

// The channel over a local serial port, provider "SERIAL_PORT". Keys: the serial
// keys, then "device=PATH" (any device: a tty, a pseudo-terminal, a /dev/serial/by-id
// name), else "comport=N" (or a bare "COM5"). Port numbers resolve to devices as
// ComPortDevice says. Data and line-state notifications run in the application's
// main thread, opened and closed in the thread that opens or closes.
class TSerialPortInterface : public TSerialPortCoreInterface {
public:
    static constexpr const char* kProviderName = "SERIAL_PORT";

    explicit TSerialPortInterface(const TBytes& connectionString = {});
    TSerialPortInterface(const QDomElement& node, IInterface* parent);
    ~TSerialPortInterface() override;

    bool GetActive() override;
    // Never raises: false and closed when the port cannot be opened (see LastOpenError).
    bool Open() override;
    // True when the port was open and is closed now; false when it was not open.
    bool Close(bool force) override;
    // Raises when the port is closed or the data cannot go out; empty data sends nothing.
    int32_t Write(const TBytes& data) override;
    void Read(TBytes& data) override;
    void ReadAtMost(TBytes& data, int32_t maxBytes) override;
    int32_t InputCount() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void GetConnectionString(TBytes& text) override;
    void SetConnectionString(const TBytes& text) override;
    void GetChannelName(TBytes& text) override;
    bool SetLinkFlag(bool value) override;
    bool ShowSettingsDialog() override;
    // Only where a user-interface library installed the dialog (SetComPortDialogHook).
    bool HasSettingsDialog() override;

    uint32_t GetBaudRate() override;
    void SetBaudRate(uint32_t baud) override;
    uint8_t GetDataBits() override;
    // 5 to 8 data bits; other values raise EComPortError with the reason.
    void SetDataBits(uint8_t bits) override;
    bool GetDTR() override;
    bool GetCTS() override;
    bool GetRTS() override;
    bool GetDSR() override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    uint8_t GetStopBits() override;
    void SetStopBits(uint8_t code) override;
    uint8_t GetParity() override;
    void SetParity(uint8_t code) override;
    int32_t GetOutBufSize() override;
    void SetOutBufSize(int32_t size) override;
    int32_t GetInBufSize() override;
    void SetInBufSize(int32_t size) override;

    uint16_t GetComNumber();
    TComPort& Port() { return *port_; }

private:
    struct TLink;
    void init();
    void setComNumber(uint16_t number);
    void setDevicePath(const QString& path);
    void applyDialogSettings(const TComLineSettings& s);

    std::unique_ptr<TComPort> port_;
    std::shared_ptr<TLink> link_;
    std::mutex nameMu_;
    TBytes name_;
};

// Creates the channel from a connection string as the provider factory does.
IPtr<ICommunicationInterface> CreateSerialPortChannel(const TBytes& connectionString);
// Registers TSerialPortInterface with the provider registry under "SERIAL_PORT",
// and removes it again. False when no registry is built in.
bool RegisterSerialPortProvider();
void UnregisterSerialPortProvider();

// The COM port's line-settings dialog, installed by the user-interface library: shows port's
// settings, hands what the user confirms to apply (which raises with the reason when the line
// refuses it); true when confirmed.
using TComPortDialogHook =
    std::function<bool(TComPort& port, const std::function<void(const TComLineSettings&)>& apply)>;
void SetComPortDialogHook(TComPortDialogHook hook);

} // namespace vkr
