#pragma once
// The TCP client channel to a converter that speaks RFC 2217 (Telnet with the COM port
// option): the scanner sets the converter's serial line itself. Registered with the
// provider factory as "RFC2217_CLIENT":
//
//     provider=RFC2217_CLIENT;host=192.168.1.50;port=4001;baudrate=19200;databits=8;
//     parity=None;stopbits=1;dtr=True;rts=True[;active=1]
//
// Keys (names without regard to case, the first entry counts): "host", "port" as the TCP
// client; "baudrate" (9600), "databits" (5..8, 8), "parity" (None, Odd, Even, Mark, Space),
// "stopbits" (1, 1.5, 2; also One, OneAndHalf, Two), "dtr", "rts" (True), read and checked
// as the COM-port channel reads its keys, with the same messages; "active".
//
// Open connects, negotiates Telnet (COM port option, binary both ways, suppress go-ahead)
// and sends the line settings; it is true only when the converter acknowledged baud rate,
// data bits, parity and stop bits with the values asked for within kOpenWaitMs after the
// connection was made. DTR and RTS are sent as well; their answers are not waited for (a
// line without modem controls does not give one). Otherwise Open is false, the connection
// is dropped and LastOpenError says why. A line setting changed on the open channel goes
// to the converter at once.
//
// Data both ways is IAC-escaped; what Read and InputCount give, and what the trace shows,
// are the data bytes alone, Telnet commands removed (also a command split across reads).
// Purges ask the converter to discard its buffers (PURGE-DATA) and drop unread input.
// CharTime follows the baud rate as on a serial line. The channel name is "RFC2217 host:port".
//
// Threads: as the TCP client. The socket's events come to the thread that opened the
// channel; Write, Read, InputCount, the purges, the line setters and Close may be called
// from any thread. Line-state notifications (from NOTIFY-MODEMSTATE) are raised on the
// thread that reads the converter's message.

#include "comm/uci_ISerialPortInterface.h"
#include "comm/uci_ProviderFactory.h"
#include "tcp/uSocketChannel.h"
#include "tcp/uTelnet.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

namespace vkr {

struct IRfc2217ClientInterface : virtual ISockClientInterface {
    static const TGUID& IID();
};

// RFC 2217 COM port option: client commands (the converter answers with the code + 100).
namespace rfc2217 {
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kFlowControlSuspend = 8;
constexpr uint8_t kFlowControlResume = 9;
constexpr uint8_t kSetLineStateMask = 10;
constexpr uint8_t kSetModemStateMask = 11;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;

constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;
constexpr uint8_t kPurgeReceive = 1;  // what the converter received from the line
constexpr uint8_t kPurgeTransmit = 2; // what waits to go out on the line

// Wire values of the line settings: parity code + 1; stop bits 1 -> 1, 1.5 -> 3, 2 -> 2.
uint8_t ParityValue(uint8_t parityCode);
uint8_t StopSizeValue(uint8_t stopBitsCode);
// IAC SB COM-PORT-OPTION command value IAC SE.
TBytes Command(uint8_t command, const TBytes& value);
TBytes BaudRateValue(uint32_t baud);
} // namespace rfc2217

// What the channel's settings dialog edits.
struct TRfc2217Settings {
    QString host;
    uint16_t port = 0;
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;   // parity code: 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0; // stop-bits code: 0 one, 1 one and a half, 2 two
};

class TRfc2217ClientInterface : public TSocketChannelCore,
                                public ISerialPortInterface,
                                public IRfc2217ClientInterface {
public:
    static constexpr char kProviderName[] = "RFC2217_CLIENT";
    // Unread data beyond this waits in the socket (a babbling line is not held in memory).
    static constexpr int32_t kInputLimit = 1 << 20;

    explicit TRfc2217ClientInterface(const TBytes& connectionString = TBytes());
    TRfc2217ClientInterface(const QDomElement& node, IInterface* parent);
    ~TRfc2217ClientInterface() override;

    bool GetActive() override;
    bool Open() override;
    bool Close(bool force) override;
    int32_t Write(const TBytes& data) override;
    void Read(TBytes& data) override;
    void ReadAtMost(TBytes& data, int32_t maxBytes) override;
    int32_t InputCount() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void GetConnectionString(TBytes& text) override;
    void SetConnectionString(const TBytes& text) override;
    void GetChannelName(TBytes& text) override;
    // Host, port and the line, through the dialog a user-interface library installed
    // (SetRfc2217DialogHook); without one there is none.
    bool ShowSettingsDialog() override;
    bool HasSettingsDialog() override;

    uint32_t GetBaudRate() override;
    // 0 raises ERangeError "Baud rate 0 is not valid".
    void SetBaudRate(uint32_t baud) override;
    uint8_t GetDataBits() override;
    // 5 to 8; others raise with the COM-port channel's message.
    void SetDataBits(uint8_t bits) override;
    bool GetRTS() override;
    void SetRTS(bool on) override;
    bool GetDTR() override;
    void SetDTR(bool on) override;
    // From the converter's last NOTIFY-MODEMSTATE; false before one came.
    bool GetCTS() override;
    bool GetDSR() override;
    uint8_t GetStopBits() override;
    void SetStopBits(uint8_t code) override;
    uint8_t GetParity() override;
    void SetParity(uint8_t code) override;
    // Kept for the interface; the converter has its own buffers.
    int32_t GetOutBufSize() override { return outBufSize_; }
    void SetOutBufSize(int32_t size) override { outBufSize_ = size; }
    int32_t GetInBufSize() override { return inBufSize_; }
    void SetInBufSize(int32_t size) override { inBufSize_ = size; }

protected:
    void* GetInterface(const TGUID& iid) override;

private:
    enum TNegotiation : uint8_t { Idle, Waiting, Accepted, Refused };

    void AttachSocketEvents();
    void SocketConnect();
    void SocketRead();
    void SocketDisconnect();

    // Takes what the socket holds through the Telnet reader (data into input_, commands
    // handled); line-state changes are fired after the reader's lock is left.
    void Pump();
    void HandleEvent(const telnet::TEvent& e, QList<std::pair<int32_t, bool>>& lineChanges);
    void HandleComPort(const TBytes& payload, QList<std::pair<int32_t, bool>>& lineChanges);
    void SendLineSettings();
    // Why Open failed when the connection went during the negotiation.
    QString NegotiationLost() const;
    // Sends Telnet bytes as one unit; false when the socket did not take them all.
    bool SendRaw(const TBytes& bytes);
    void SendCommand(uint8_t command, const TBytes& value);
    bool LineReady() const { return lineReady_.load(); }
    TSerialLine Line() const;

    std::atomic<bool> FConnecting{false};
    std::atomic<bool> sendBinary_{false};
    std::atomic<bool> lineReady_{false}; // negotiated and acknowledged: the channel is open
    std::atomic<bool> openedFired_{false};

    mutable std::mutex lineMu_;
    TSerialLine line_;

    // The receiving side: reader, options, unread data, answers awaited. One lock.
    std::recursive_mutex readMu_;
    telnet::TReader reader_;
    telnet::TOptions options_;
    TBytes input_;
    TNegotiation negotiation_ = Idle;
    uint8_t acksAwaited_ = 0; // bits of the four line settings not yet answered
    TSerialLine asked_;
    uint8_t modemState_ = 0;

    std::mutex sendMu_;
    std::atomic<int32_t> outBufSize_{0};
    std::atomic<int32_t> inBufSize_{0};
};

// The kind's descriptor: "RFC2217_CLIENT", the chooser's "TCP Client (RFC 2217)", element
// "RFC2217".
extern const TChannelClass kRfc2217ClientKind;
// Creates the channel as the factory does.
IPtr<ICommunicationInterface> CreateRfc2217ClientChannel(const TBytes& connectionString);

// The settings dialog, installed by the user-interface library: shows current and hands what
// the user confirms to apply (which raises with the reason for a value it refuses); true when
// the user confirmed.
using TRfc2217Apply = std::function<void(const TRfc2217Settings&)>;
using TRfc2217DialogHook = std::function<bool(const TRfc2217Settings& current, const TRfc2217Apply& apply)>;
void SetRfc2217DialogHook(TRfc2217DialogHook hook);

} // namespace vkr
