#pragma once
// Serial line channels: the serial line core (the serial keys and CharTime from the baud
// rate, over comm/uci_ISerialPortInterface.h) and the COM-port channel over the termios
// component.

#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uci_TCommunicationInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vkr {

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

protected:
    void* GetInterface(const TGUID& iid) override;
};

class TComPort;
struct TComLineSettings;

// The names the module keeps for the line-state notifications' numbers (carrier
// detect comes under 0, whose name is "RTS").
TBytes SerialLineName(int32_t line);

// The channel over a local serial port, provider "SERIAL_PORT". Keys: the serial
// keys, then "device=PATH" (any device: a tty, a pseudo-terminal, a /dev/serial/by-id
// name), else "comport=N" (or a bare "COM5"); "flowcontrol=None|RtsCts|XonXoff" (written
// only when not None; "Hardware" reads as RtsCts). Port numbers resolve to devices as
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
    // The port to use: a device path (empty: none) and a COM number; an open channel moves to it.
    void switchPort(const QString& path, uint16_t number);
    void applyDialogSettings(const TComLineSettings& s);

    std::unique_ptr<TComPort> port_;
    std::shared_ptr<TLink> link_;
    std::mutex nameMu_;
    TBytes name_;
};

// Creates the channel from a connection string as the provider factory does.
IPtr<ICommunicationInterface> CreateSerialPortChannel(const TBytes& connectionString);
// The kind's descriptor: "SERIAL_PORT", the chooser's "Serial Com", element "COM".
extern const TChannelClass kSerialPortKind;

// The COM port's line-settings dialog, installed by the user-interface library: shows port's
// settings, hands what the user confirms to apply (which raises with the reason when the line
// refuses it); true when confirmed.
using TComPortDialogHook =
    std::function<bool(TComPort& port, const std::function<void(const TComLineSettings&)>& apply)>;
void SetComPortDialogHook(TComPortDialogHook hook);

} // namespace vkr
