/*
 * Implements a TCP client channel that negotiates Telnet and the RFC 2217 COM port option, so the
 * converter's serial line is set from here. Received bytes reach Pump from socket events, from
 * Open's wait loop and from the reading calls; the Telnet reader puts data into input_ and passes
 * commands to HandleEvent, which moves negotiation_ from Waiting to Accepted or Refused. Open
 * polls that state and sets lineReady_, without which the channel does not count as active. Write
 * escapes data on its way out. readMu_ guards the receiving state, lineMu_ the stored line and
 * sendMu_ the sending; where two are held, readMu_ is taken first.
 */
#include "tcp/uci_IRfc2217ClientInterface.h"

#include "comm/uChannelUi.h"
#include "comm/uConnectionString.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uComPort.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

#include <cerrno>
#include <cstring>

namespace vkr {

namespace {

// Open gives this text when an answer is a refusal or another value, when the wait runs out with
// the connection still up, and when something other than an Exception was caught.
const char kRfcRefusedReason[] = "the converter does not accept RFC 2217 line settings";

// Bits of the four line settings whose answers Open waits for.
enum : uint8_t { kAckBaud = 1, kAckDataSize = 2, kAckParity = 4, kAckStopSize = 8, kAckAll = 15 };

} // namespace

namespace rfc2217 {

// The wire counts parities from 1 because 0 there asks for the current setting: even, code 2, goes
// out as 3.
uint8_t ParityValue(uint8_t parityCode) {
    return static_cast<uint8_t>(parityCode + 1);
}

// The wire order differs from the code order, so adding 1 would not do: code 1 (one and a half)
// becomes 3, code 2 (two) stays 2. Any other code is sent as one stop bit.
uint8_t StopSizeValue(uint8_t stopBitsCode) {
    switch (stopBitsCode) {
    case kStopBitsOneAndHalf:
        return 3;
    case kStopBitsTwo:
        return 2;
    default:
        return 1;
    }
}

// The command byte leads the payload and passes through Subnegotiation with the value, so a value
// byte of 255 is doubled and cannot be taken for a Telnet command.
TBytes Command(uint8_t command, const TBytes& value) {
    return telnet::Subnegotiation(telnet::kOptComPort, TBytes(1, char(command)) + value);
}

// Always four bytes, highest first: 9600 is 0x2580 and gives 00 00 25 80. HandleComPort compares
// the converter's answer with this same form.
TBytes BaudRateValue(uint32_t baud) {
    TBytes v(4, '\0');
    v[0] = char(baud >> 24);
    v[1] = char(baud >> 16);
    v[2] = char(baud >> 8);
    v[3] = char(baud);
    return v;
}

} // namespace rfc2217

const TGUID& IRfc2217ClientInterface::IID() {
    static const TGUID id{"{548C60BF-6C0E-4566-AA8B-B03818DB37BA}"};
    return id;
}

TRfc2217ClientInterface::TRfc2217ClientInterface(const TBytes& connectionString)
    : TSocketChannelCore("TRfc2217ClientInterface", connectionString) {
    AttachSocketEvents();
}

TRfc2217ClientInterface::TRfc2217ClientInterface(const QDomElement& node, IInterface* parent)
    : TSocketChannelCore("TRfc2217ClientInterface", node, parent) {
    AttachSocketEvents();
}

// The socket's handlers capture this, so the socket is released here, while input_, the mutexes
// and the other members they use still exist; in a base destructor those would already be gone.
TRfc2217ClientInterface::~TRfc2217ClientInterface() {
    ReleaseSocket();
}

// The result is a void pointer, so the cast to the exact interface matters: with several bases
// each one can sit at another address inside the object.
void* TRfc2217ClientInterface::GetInterface(const TGUID& iid) {
    if (iid == IRfc2217ClientInterface::IID()) return static_cast<IRfc2217ClientInterface*>(this);
    if (iid == ISerialPortInterface::IID()) return static_cast<ISerialPortInterface*>(this);
    return TSocketChannelCore::GetInterface(iid);
}

// Shared by both constructors. The COM port option is allowed for this side only, while binary and
// suppress go-ahead are allowed both ways.
void TRfc2217ClientInterface::AttachSocketEvents() {
    using namespace telnet;
    options_.AllowUs(kOptComPort);
    options_.AllowUs(kOptBinary);
    options_.AllowUs(kOptSuppressGoAhead);
    options_.AllowHim(kOptBinary);
    options_.AllowHim(kOptSuppressGoAhead);
    SetCharTime(CharTimeOf(line_.baud)); // follows the rate from the start
    FSocket->OnConnect = [this] { SocketConnect(); };
    FSocket->OnRead = [this] { SocketRead(); };
    FSocket->OnDisconnect = [this] { SocketDisconnect(); };
    FSocket->OnError = [this](TSocketErrorKind kind, int& code) { KeepSocketError(kind, code); };
}

// Returns a copy, so callers work with settings that belong together and no longer hold lineMu_
// when they send or notify.
TSerialLine TRfc2217ClientInterface::Line() const {
    std::lock_guard<std::mutex> g(lineMu_);
    return line_;
}

// ---------------------------------------------------------------------------
// Socket events (on the opening thread)

void TRfc2217ClientInterface::SocketConnect() {
    using namespace telnet;
    bool comPortOn;
    {
        std::lock_guard<std::recursive_mutex> g(readMu_);
        // The requests are joined and sent in one call. An option that is already on adds no bytes
        // here.
        const TBytes ask = options_.RequestUs(kOptComPort) + options_.RequestUs(kOptBinary) +
                           options_.RequestHim(kOptBinary) + options_.RequestUs(kOptSuppressGoAhead) +
                           options_.RequestHim(kOptSuppressGoAhead);
        SendRaw(ask);
        comPortOn = options_.Us(kOptComPort) == TOptions::Yes;
        // If the option is already on, no answer may follow that would make HandleEvent send the
        // settings, so they are sent from here. The acksAwaited_ test keeps them from going out
        // twice.
        if (comPortOn && negotiation_ == Waiting && acksAwaited_ == 0) SendLineSettings();
    }
}

// Data that arrives during the negotiation stays in input_ without a notice, since LineReady is
// still false; Open calls this again once the channel is open. The event is fired with readMu_
// released.
void TRfc2217ClientInterface::SocketRead() {
    Pump();
    bool data;
    {
        std::lock_guard<std::recursive_mutex> g(readMu_);
        data = !input_.isEmpty();
    }
    if (data && LineReady()) FireDataReceived(nullptr);
}

void TRfc2217ClientInterface::SocketDisconnect() {
    lineReady_ = false;
    // The exchange pairs each closing notice with an earlier successful Open: a connection lost
    // during the negotiation fires nothing, and a second disconnect does not fire again.
    if (openedFired_.exchange(false)) FireClosed();
}

// ---------------------------------------------------------------------------
// The received stream

void TRfc2217ClientInterface::Pump() {
    // Collected under the lock and fired after it, so a listener never runs while this call holds
    // readMu_ and keeps other threads from reading.
    QList<std::pair<int32_t, bool>> lineChanges;
    {
        std::lock_guard<std::recursive_mutex> g(readMu_);
        // The limit is tested before reading, so input_ may end above it by what one read adds.
        // While it is full, Telnet commands behind the unread data wait in the socket too.
        if (input_.size() >= kInputLimit || FSocket->ReceiveLength() <= 0) return;
        const TBytes raw = FSocket->ReceiveText(kReadChunkMax);
        // HandleEvent runs inside Feed with readMu_ held; the mutex is recursive because
        // SendLineSettings, reached from there, locks it again.
        reader_.Feed(raw, input_, [&](const telnet::TEvent& e) { HandleEvent(e, lineChanges); });
    }
    for (const auto& c : lineChanges)
        FireLineStateChanged(c.first, c.second);
}

// Called for each command at its place in the stream. A negotiation is answered first, then the
// data modes are brought in line with the new option states, and only then is the COM port option
// judged.
void TRfc2217ClientInterface::HandleEvent(const telnet::TEvent& e,
                                          QList<std::pair<int32_t, bool>>& lineChanges) {
    using namespace telnet;
    if (e.kind == telnet::TEvent::Subnegotiation) {
        if (e.option == kOptComPort) HandleComPort(e.payload, lineChanges);
        return;
    }
    const TBytes reply = options_.Receive(e.verb, e.option);
    if (!reply.isEmpty()) SendRaw(reply);
    // Set right away, because the bytes that follow this command in the same read must already be
    // decoded in the new mode.
    reader_.SetBinary(options_.Him(kOptBinary) == TOptions::Yes);
    // An atomic copy of the option state, so Write can learn the mode without taking readMu_.
    sendBinary_ = options_.Us(kOptBinary) == TOptions::Yes;
    if (e.option != kOptComPort || negotiation_ != Waiting) return;
    const TOptions::TState s = options_.Us(kOptComPort);
    // WantYes falls through both branches and Open goes on waiting. A repeated agreement sends
    // nothing more while answers are still due.
    if (s == TOptions::Yes && acksAwaited_ == 0)
        SendLineSettings();
    else if (s == TOptions::No)
        negotiation_ = Refused;
}

// Handles the converter's messages: modem state at any time, and answers to the line settings
// while Open waits for them. Runs with readMu_ held.
void TRfc2217ClientInterface::HandleComPort(const TBytes& payload,
                                            QList<std::pair<int32_t, bool>>& lineChanges) {
    using namespace rfc2217;
    if (payload.isEmpty()) return;
    const uint8_t command = static_cast<uint8_t>(payload[0]);
    const TBytes value = payload.mid(1);
    if (command == kServerOffset + kNotifyModemState && value.size() >= 1) {
        const uint8_t now = static_cast<uint8_t>(value[0]);
        // The exclusive or leaves only the lines that differ: from 0x10 to 0x30 it gives 0x20, so
        // DSR alone is reported, as on.
        const uint8_t changed = now ^ modemState_;
        // Stored before the LineReady test, so a state sent during the negotiation is there for
        // GetCTS and GetDSR once the channel opens, though no change is reported for it.
        modemState_ = now;
        if (!LineReady()) return;
        // Carrier detect, CTS, DSR and ring under the COM-port channel's line numbers.
        const std::pair<uint8_t, int32_t> lines[] = {
            {0x80, kLineCarrierDetect}, {0x10, kLineCTS}, {0x20, kLineDSR}, {0x40, kLineRING}};
        for (const auto& [bit, line] : lines)
            if (changed & bit) lineChanges.append({line, (now & bit) != 0});
        return;
    }
    // Only the answers Open waits for are judged; those to settings changed later on the open
    // channel end here.
    if (negotiation_ != Waiting || acksAwaited_ == 0) return;
    uint8_t bit = 0;
    bool same = false;
    if (command == kServerOffset + kSetBaudRate && value.size() == 4) {
        bit = kAckBaud;
        same = value == BaudRateValue(asked_.baud);
    } else if (value.size() == 1) {
        const uint8_t v = static_cast<uint8_t>(value[0]);
        if (command == kServerOffset + kSetDataSize) {
            bit = kAckDataSize;
            same = v == asked_.dataBits;
        } else if (command == kServerOffset + kSetParity) {
            bit = kAckParity;
            same = v == ParityValue(asked_.parity);
        } else if (command == kServerOffset + kSetStopSize) {
            bit = kAckStopSize;
            same = v == StopSizeValue(asked_.stopBits);
        }
    }
    // Drops answers of another kind or length, such as those to DTR and RTS, and a second answer
    // to a setting already confirmed.
    if (!bit || !(acksAwaited_ & bit)) return;
    if (!same) {
        negotiation_ = Refused; // it set another value than the one asked for
        return;
    }
    // Starting from 15, the baud rate answer leaves 14, data bits 12, parity 8 and stop bits 0,
    // which accepts the line. The order of the answers does not matter.
    acksAwaited_ &= ~bit;
    if (acksAwaited_ == 0) negotiation_ = Accepted;
}

// ---------------------------------------------------------------------------
// Sending

bool TRfc2217ClientInterface::SendRaw(const TBytes& bytes) {
    if (bytes.isEmpty()) return true;
    // Shared with Write, so a Telnet command cannot land in the middle of a block of data.
    std::lock_guard<std::mutex> g(sendMu_);
    return FSocket->Send(bytes) == bytes.size();
}

void TRfc2217ClientInterface::SendCommand(uint8_t command, const TBytes& value) {
    SendRaw(rfc2217::Command(command, value));
}

void TRfc2217ClientInterface::SendLineSettings() {
    using namespace rfc2217;
    std::lock_guard<std::recursive_mutex> g(readMu_);
    // Keeps what is actually sent: a setter on another thread may change line_ before the answers
    // come, and they must be compared with the values asked for.
    asked_ = Line();
    acksAwaited_ = kAckAll;
    // All six commands leave in one send. DTR and RTS have no bit in acksAwaited_, so they cannot
    // hold up Open.
    SendRaw(Command(kSetBaudRate, BaudRateValue(asked_.baud)) +
            Command(kSetDataSize, TBytes(1, char(asked_.dataBits))) +
            Command(kSetParity, TBytes(1, char(ParityValue(asked_.parity)))) +
            Command(kSetStopSize, TBytes(1, char(StopSizeValue(asked_.stopBits)))) +
            Command(kSetControl, TBytes(1, char(asked_.dtr ? kControlDtrOn : kControlDtrOff))) +
            Command(kSetControl, TBytes(1, char(asked_.rts ? kControlRtsOn : kControlRtsOff))));
}

// ---------------------------------------------------------------------------
// Channel operations

bool TRfc2217ClientInterface::GetActive() {
    // Both are needed: the socket is up during the negotiation, before the line is accepted, and
    // can drop while lineReady_ is still set.
    return LineReady() && FSocket->Active();
}

// Connects, then waits for the negotiation on the calling thread. Exceptions inside the try block
// become the reason for LastOpenError, so the cleanup after it still runs.
bool TRfc2217ClientInterface::Open() {
    if (GetActive()) {
        SetLastOpenError({});
        return true;
    }
    if (FConnecting) { // an Open further up the call stack is still waiting
        SetLastOpenError(QStringLiteral("The connection to %1:%2 is still being made")
                             .arg(BytesToText(FSocket->Host()))
                             .arg(FSocket->Port()));
        return false;
    }
    SetLastOpenError({});
    QString reason;
    bool result = false;
    FConnecting = true;
    try {
        const TSerialLine line = Line();
        SetCharTime(CharTimeOf(line.baud));
        {
            // Clears what an earlier connection left, such as half a command or unread data. This
            // must come before connecting, because the line settings are sent only while
            // negotiation_ is Waiting.
            std::lock_guard<std::recursive_mutex> g(readMu_);
            reader_.Reset();
            options_.Reset();
            input_.clear();
            negotiation_ = Waiting;
            acksAwaited_ = 0;
            modemState_ = 0;
            sendBinary_ = false;
        }
        ConnectAndWait([this] { return SocketFailed(); });
        if (!FSocket->Active()) {
            reason = ConnectFailure(false);
        } else {
            const uint32_t t1 = GetTickCount();
            auto state = [this] {
                std::lock_guard<std::recursive_mutex> g(readMu_);
                return negotiation_;
            };
            // Ends on an answer, on a lost connection or kOpenWaitMs after the connect. The state
            // is read under the lock each time, as another thread may be pumping.
            while (FSocket->Active() && state() == Waiting && TickAfter(t1 + kOpenWaitMs, GetTickCount())) {
                Sleep(2);
                // Socket events come to the opening thread, which is busy in this loop, so it has
                // to dispatch them itself.
                ProcessSocketEvents();
                Pump();
            }
            if (FSocket->Active() && state() == Accepted) {
                lineReady_ = true;
                // A converter that refuses and then hangs up is still reported as refusing; only a
                // loss without a refusal is called a lost connection.
                result = true;
            } else if (!FSocket->Active() && state() != Refused) {
                reason = NegotiationLost();
            } else {
                reason = QString::fromLatin1(kRfcRefusedReason);
            }
        }
    } catch (const Exception& e) {
        reason = e.Message();
    } catch (...) {
        LogCaught(lcTcp(), "opening the RFC 2217 connection");
        reason = QString::fromLatin1(kRfcRefusedReason);
    }
    if (!result) {
        // Not left half-way: a converter that never answers must not become open later.
        lineReady_ = false;
        FSocket->Close();
        SetLastOpenError(reason);
    }
    // Cleared before the notices, so a listener that closes the channel and opens it again is not
    // turned away as still connecting.
    FConnecting = false;
    if (result) {
        // Set before FireOpened, so a disconnect caused by a listener still gets its closing
        // notice.
        openedFired_ = true;
        FireOpened();
        SocketRead(); // data that came with the answers
    }
    return result;
}

// The converter hung up before it answered the line settings: that says nothing about RFC 2217.
QString TRfc2217ClientInterface::NegotiationLost() const {
    // A reset has its own wording; for other causes the system's text is added only when the code
    // is not 0.
    const int code = SocketErrorCode();
    if (code == ECONNRESET)
        return QStringLiteral("%1 reset the connection during the RFC 2217 negotiation").arg(PeerText());
    QString text = QStringLiteral("%1 closed the connection during the RFC 2217 negotiation").arg(PeerText());
    if (code) text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    return text;
}

bool TRfc2217ClientInterface::Close(bool) {
    // Cleared first, so calls on other threads find the channel inactive before the socket is
    // closed.
    lineReady_ = false;
    FSocket->Close();
    return !FSocket->Active();
}

// Returns how many bytes of data were taken, not how many went out after escaping. It can be fewer
// than given, or 0, and the caller has to offer the rest again.
int32_t TRfc2217ClientInterface::Write(const TBytes& data) {
    if (data.isEmpty() || !GetActive()) return 0;
    // Read once, so the escaping and the count below use the same mode even if the option changes
    // meanwhile.
    const bool binary = sendBinary_;
    qsizetype taken = 0;
    {
        // Held from measuring the room to the send, so SendRaw on another thread cannot use up the
        // room in between.
        std::lock_guard<std::mutex> g(sendMu_);
        // Only whole escaped bytes go out: a doubled IAC cut in two would start a command.
        const qsizetype room = std::max<qsizetype>(0, FSocket->OutputLimit() - FSocket->PendingOutput());
        TBytes escaped = telnet::EscapeData(data, binary);
        if (escaped.size() > room) {
            // Counts how many source bytes fit once escaped. With room for 3 and the data 'A',
            // 255, 'B', the first two need 1 + 2 bytes, 'B' no longer fits, and taken is 2.
            qsizetype len = 0;
            taken = 0;
            while (taken < data.size()) {
                const uint8_t c = static_cast<uint8_t>(data[taken]);
                // Must agree with EscapeData on which bytes double, or the cut would fall inside a
                // pair.
                const qsizetype w = (c == telnet::IAC || (c == '\r' && !binary)) ? 2 : 1;
                if (len + w > room) break;
                len += w;
                ++taken;
            }
            escaped.truncate(len);
        } else {
            taken = data.size();
        }
        // Reached with no room at all, or with room for 1 when the first byte needs 2.
        if (escaped.isEmpty()) return 0;
        if (FSocket->Send(escaped) != escaped.size()) return 0;
    }
    Trace(kTraceSent, taken == data.size() ? data : data.left(taken));
    return static_cast<int32_t>(taken);
}

// One call gives at most kReadChunkMax bytes; the rest stays for the next.
void TRfc2217ClientInterface::Read(TBytes& data) {
    ReadAtMost(data, kReadChunkMax);
}

void TRfc2217ClientInterface::ReadAtMost(TBytes& data, int32_t maxBytes) {
    // The channel's lock is taken before readMu_, and code that needs both must keep this order.
    TChannelLock lock(AsChannel());
    data.clear();
    if (!GetActive()) return;
    Pump();
    {
        std::lock_guard<std::recursive_mutex> g(readMu_);
        if (input_.size() <= maxBytes) {
            // The whole buffer is handed over without copying, and input_ receives the vector
            // cleared above, so it is left empty.
            data.swap(input_);
        } else {
            data = input_.left(maxBytes);
            input_.remove(0, maxBytes);
        }
    }
    if (!data.isEmpty()) Trace(kTraceReceived, data);
}

// Pumps first, so bytes still in the socket are counted; this means that asking for the count can
// also fire line-state notices.
int32_t TRfc2217ClientInterface::InputCount() {
    if (!GetActive()) return 0;
    Pump();
    std::lock_guard<std::recursive_mutex> g(readMu_);
    return static_cast<int32_t>(input_.size());
}

void TRfc2217ClientInterface::PurgeInput() {
    if (!GetActive()) return;
    Pump(); // commands in what already came are still handled
    {
        std::lock_guard<std::recursive_mutex> g(readMu_);
        input_.clear();
    }
    // Sent after the local input is dropped. Bytes already on their way from the converter still
    // arrive as data.
    SendCommand(rfc2217::kPurgeData, TBytes(1, char(rfc2217::kPurgeReceive)));
}

// Concerns the converter's buffer alone; output still pending in the socket is not withdrawn.
void TRfc2217ClientInterface::PurgeOutput() {
    if (!GetActive()) return;
    SendCommand(rfc2217::kPurgeData, TBytes(1, char(rfc2217::kPurgeTransmit)));
}

void TRfc2217ClientInterface::GetConnectionString(TBytes& text) {
    text = TBytes("provider=") + kProviderName + ";host=" + FSocket->Host() +
           ";port=" + TBytes::number(FSocket->Port()) + ";" + SerialKeysText(Line());
}

// The channel is closed while the keys are applied, so the setters just store values and the new
// Open sends them together. If a key is refused with an exception, the reopening is not reached.
void TRfc2217ClientInterface::SetConnectionString(const TBytes& text) {
    TSocketChannelCore::SetConnectionString(text); // fires settings-changed
    const TConnectionEntries keys(text);
    // Remembered before closing: without an "active" key the channel returns to the state it had.
    bool active = GetActive();
    SetActive(false);
    ApplyHostPortKeys(keys);
    ApplySerialKeys(*this, keys); // read as the COM-port channel reads them
    TBytes v;
    if (keys.Value("active", v)) active = IsActiveValue(v);
    SetActive(active);
    FireSettingsChanged();
}

void TRfc2217ClientInterface::GetChannelName(TBytes& text) {
    text = "RFC2217 " + FSocket->Host() + ":" + TBytes::number(FSocket->Port());
}

namespace {
THook<bool(const TRfc2217Settings&, const TRfc2217Apply&)> gRfc2217Dialog;
} // namespace

void SetRfc2217DialogHook(TRfc2217DialogHook hook) {
    gRfc2217Dialog.Set(std::move(hook));
}

bool TRfc2217ClientInterface::HasSettingsDialog() {
    return gRfc2217Dialog.IsSet();
}

bool TRfc2217ClientInterface::ShowSettingsDialog() {
    // Works on its own copy, so replacing the hook while the dialog is open does not affect this
    // call.
    const auto dialog = gRfc2217Dialog.Get();
    if (!dialog) return false;
    TRfc2217Settings s;
    s.host = BytesToText(FSocket->Host());
    s.port = GetPort();
    const TSerialLine l = Line();
    s.baudRate = l.baud;
    s.dataBits = l.dataBits;
    s.parity = l.parity;
    s.stopBits = l.stopBits;
    // The setters may raise out of this function into the dialog; values applied before the
    // refused one stay in force.
    const bool ok = dialog(s, [this](const TRfc2217Settings& n) {
        // Host and port first: on an open channel a new one raises before the line changes.
        FSocket->SetHost(TextToBytes(n.host));
        FSocket->SetPort(n.port);
        SetBaudRate(n.baudRate);
        SetDataBits(n.dataBits);
        SetParity(n.parity);
        SetStopBits(n.stopBits);
    });
    // Host and port are set on the socket directly, not through a setter here that notifies, so
    // the change is announced once more at the end.
    if (ok) FireSettingsChanged();
    return ok;
}

// ---------------------------------------------------------------------------
// Line settings: stored, and sent at once on an open channel

uint32_t TRfc2217ClientInterface::GetBaudRate() {
    return Line().baud;
}

void TRfc2217ClientInterface::SetBaudRate(uint32_t baud) {
    // Computed before anything is stored, so a refused rate leaves the old one in place.
    const double ct = CharTimeOf(baud); // 0 is refused here
    {
        // The lock covers the assignment alone. lineMu_ is not recursive, and a settings-changed
        // listener that asks for the baud rate would deadlock if it were still held.
        std::lock_guard<std::mutex> g(lineMu_);
        line_.baud = baud;
    }
    SetCharTime(ct);
    if (GetActive()) SendCommand(rfc2217::kSetBaudRate, rfc2217::BaudRateValue(baud));
    FireSettingsChanged();
}

uint8_t TRfc2217ClientInterface::GetDataBits() {
    return Line().dataBits;
}

void TRfc2217ClientInterface::SetDataBits(uint8_t bits) {
    if (bits < 5 || bits > 8) throw ERangeError(DataBitsRefusal(bits));
    {
        std::lock_guard<std::mutex> g(lineMu_);
        line_.dataBits = bits;
    }
    if (GetActive()) SendCommand(rfc2217::kSetDataSize, TBytes(1, char(bits)));
    FireSettingsChanged();
}

uint8_t TRfc2217ClientInterface::GetStopBits() {
    return Line().stopBits;
}

void TRfc2217ClientInterface::SetStopBits(uint8_t code) {
    // Codes 0 to 2 pass. The code is what gets stored; its wire value is made only for sending.
    if (code > kStopBitsTwo) throw ERangeError();
    {
        std::lock_guard<std::mutex> g(lineMu_);
        line_.stopBits = code;
    }
    if (GetActive()) SendCommand(rfc2217::kSetStopSize, TBytes(1, char(rfc2217::StopSizeValue(code))));
    FireSettingsChanged();
}

uint8_t TRfc2217ClientInterface::GetParity() {
    return Line().parity;
}

void TRfc2217ClientInterface::SetParity(uint8_t code) {
    if (code > kParitySpace) throw ERangeError();
    {
        std::lock_guard<std::mutex> g(lineMu_);
        line_.parity = code;
    }
    if (GetActive()) SendCommand(rfc2217::kSetParity, TBytes(1, char(rfc2217::ParityValue(code))));
    FireSettingsChanged();
}

bool TRfc2217ClientInterface::GetDTR() {
    return Line().dtr;
}

// Unlike the setters above, this one does not fire settings-changed. On a closed channel the state
// is kept and goes out with the line settings at the next Open.
void TRfc2217ClientInterface::SetDTR(bool on) {
    {
        std::lock_guard<std::mutex> g(lineMu_);
        line_.dtr = on;
    }
    if (GetActive())
        SendCommand(rfc2217::kSetControl,
                    TBytes(1, char(on ? rfc2217::kControlDtrOn : rfc2217::kControlDtrOff)));
}

bool TRfc2217ClientInterface::GetRTS() {
    return Line().rts;
}

// Uses the same command as DTR; the value byte alone tells which line is meant and whether it goes
// on or off.
void TRfc2217ClientInterface::SetRTS(bool on) {
    {
        std::lock_guard<std::mutex> g(lineMu_);
        line_.rts = on;
    }
    if (GetActive())
        SendCommand(rfc2217::kSetControl,
                    TBytes(1, char(on ? rfc2217::kControlRtsOn : rfc2217::kControlRtsOff)));
}

// Does not pump, so the answer is as recent as the last message read. The GetActive test matters
// because modemState_ outlives a connection and is cleared only by the next Open.
bool TRfc2217ClientInterface::GetCTS() {
    std::lock_guard<std::recursive_mutex> g(readMu_);
    return GetActive() && (modemState_ & 0x10);
}

bool TRfc2217ClientInterface::GetDSR() {
    std::lock_guard<std::recursive_mutex> g(readMu_);
    return GetActive() && (modemState_ & 0x20);
}

// ---------------------------------------------------------------------------
// Registration

IPtr<ICommunicationInterface> CreateRfc2217ClientChannel(const TBytes& connectionString) {
    return ConstructChannel<TRfc2217ClientInterface>(connectionString);
}

// The class name is the same text both constructors pass to the base, and the provider name is the
// one GetConnectionString writes, so they have to be changed together.
const TChannelClass kRfc2217ClientKind{.className = "TRfc2217ClientInterface",
                                       .create = &CreateRfc2217ClientChannel,
                                       .providerName = TRfc2217ClientInterface::kProviderName,
                                       .caption = "TCP Client (RFC 2217)",
                                       .xmlKind = "RFC2217",
                                       .hasLineRate = true,
                                       .urlScheme = "rfc2217",
                                       .urlRest = TChannelClass::TUrlRest::HostPort,
                                       .urlHelp = "a converter over RFC 2217"};

} // namespace vkr
