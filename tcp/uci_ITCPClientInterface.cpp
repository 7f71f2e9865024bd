#include "tcp/uci_ITCPClientInterface.h"

#include "comm/uChannelUi.h"
#include "comm/uConnectionString.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

#include <cstring>
#include <netdb.h>

namespace vkr {

const TGUID& ITCPClientInterface::IID() {
    static const TGUID id{"{6B699CD5-BA76-420E-876E-C9F7B8903638}"};
    return id;
}

namespace {
// "host:port", an IPv6 address in brackets.
QString PeerText(const TBytes& host, int32_t port) {
    const QString h = BytesToText(host);
    const bool v6 = h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('['));
    return (v6 ? QStringLiteral("[%1]").arg(h) : h) + QStringLiteral(":%1").arg(port);
}
} // namespace

TTCPClientInterface::TTCPClientInterface(const TBytes& connectionString)
    : TSockClientCoreInterface("TTCPClientInterface", connectionString), FSocket(new TClientSocket) {
    AttachSocketEvents();
}

TTCPClientInterface::TTCPClientInterface(const QDomElement& node, IInterface* parent)
    : TSockClientCoreInterface("TTCPClientInterface", node, parent), FSocket(new TClientSocket) {
    AttachSocketEvents();
}

TTCPClientInterface::~TTCPClientInterface() {
    // No notification from a channel being destroyed: its handlers could take references to it.
    FSocket->OnConnecting = nullptr;
    FSocket->OnConnect = nullptr;
    FSocket->OnRead = nullptr;
    FSocket->OnDisconnect = nullptr;
    FSocket->OnError = nullptr;
    try {
        if (FSocket->Active()) FSocket->Close();
    } catch (const Exception&) {
        LogCaught(lcTcp(), "closing the socket of a channel being destroyed");
    }
    FSocket.reset();
}

void* TTCPClientInterface::GetInterface(const TGUID& iid) {
    if (iid == ITCPClientInterface::IID()) return static_cast<ITCPClientInterface*>(this);
    return TSockClientCoreInterface::GetInterface(iid);
}

void TTCPClientInterface::AttachSocketEvents() {
    FSocket->OnConnecting = [this] { SocketConnecting(); };
    FSocket->OnConnect = [this] { SocketConnect(); };
    FSocket->OnRead = [this] { SocketRead(); };
    FSocket->OnDisconnect = [this] { SocketDisconnect(); };
    FSocket->OnError = [this](TSocketErrorKind kind, int& code) { SocketError(kind, code); };
}

void TTCPClientInterface::SocketConnecting() {
    FConnection = FSocket.get();
}

void TTCPClientInterface::SocketConnect() {
    FConnecting = false;
    FireOpened();
}

void TTCPClientInterface::SocketRead() {
    FireDataReceived(nullptr);
}

void TTCPClientInterface::SocketDisconnect() {
    FConnection = nullptr;
    FConnecting = false;
    FireClosed();
}

void TTCPClientInterface::SocketError(TSocketErrorKind kind, int& errorCode) {
    FErrorKind = int(kind);
    FErrorCode = errorCode; // kept for the reason of a failed Open
    errorCode = 0;          // handled here: the outcome shows in Open's result or in the closed notification
    FConnecting = false;
}

QString TTCPClientInterface::OpenFailure(bool connected) {
    const QString peer = PeerText(FSocket->Host(), FSocket->Port());
    const int code = FErrorCode.load();
    const auto kind = TSocketErrorKind(FErrorKind.load());
    if (kind == TSocketErrorKind::Lookup) {
        if (FSocket->Host().isEmpty()) return QStringLiteral("No host is given");
        return QStringLiteral("Could not resolve the host %1: %2")
            .arg(BytesToText(FSocket->Host()), QString::fromLocal8Bit(gai_strerror(code)));
    }
    const QString system = code ? QString::fromLocal8Bit(std::strerror(code)) : QString();
    if (connected) {
        // Opened, then closed before Open returned: a peer that resets or hangs up at once.
        QString text = QStringLiteral("%1 closed the connection as soon as it was made").arg(peer);
        return system.isEmpty() ? text : text + QStringLiteral(": ") + system;
    }
    if (!system.isEmpty()) return QStringLiteral("Could not connect to %1: %2").arg(peer, system);
    return QStringLiteral("Could not connect to %1: no answer within %2 ms").arg(peer).arg(kOpenWaitMs);
}

bool TTCPClientInterface::GetActive() {
    return FSocket->Active();
}

bool TTCPClientInterface::Open() {
    // Also true for an Open further up the call stack that is still waiting.
    if (FSocket->Active() || FConnecting) {
        SetLastOpenError(FSocket->Active() ? QString()
                                           : QStringLiteral("The connection to %1 is still being made")
                                                 .arg(PeerText(FSocket->Host(), FSocket->Port())));
        return FSocket->Active();
    }
    SetLastOpenError({});
    FErrorKind = -1;
    FErrorCode = 0;
    bool result = false;
    bool connected = false;
    try {
        FConnecting = true;
        const uint32_t t0 = GetTickCount();
        FSocket->Open();
        while (FConnecting && !FSocket->Active() && TickAfter(t0 + kOpenWaitMs, GetTickCount())) {
            Sleep(10);
            ProcessSocketEvents(); // the socket's events arrive here
        }
        connected = FSocket->Active();
        // A peer that resets or hangs up right after accepting: its word is already here.
        if (connected) ProcessSocketEvents();
        result = FSocket->Active();
    } catch (const Exception& e) {
        SetLastOpenError(e.Message());
        result = false;
    } catch (...) {
        LogCaught(lcTcp(), "opening the connection");
        result = false;
    }
    FConnecting = false;
    if (!result && LastOpenError().isEmpty()) SetLastOpenError(OpenFailure(connected));
    return result;
}

bool TTCPClientInterface::Close(bool) {
    if (TClientSocket* c = FConnection.load()) c->Close();
    FSocket->Close();
    return !FSocket->Active();
}

int32_t TTCPClientInterface::Write(const TBytes& data) {
    const int32_t n = FSocket->Send(data);
    if (n > 0) Trace(kTraceSent, n == data.size() ? data : data.left(n));
    return n;
}

void TTCPClientInterface::Read(TBytes& data) {
    ReadAtMost(data, kReadChunkMax);
}

void TTCPClientInterface::ReadAtMost(TBytes& data, int32_t maxBytes) {
    TChannelLock lock(AsChannel());
    if (FConnection.load())
        data = FSocket->ReceiveText(maxBytes);
    else
        data.clear();
    if (!data.isEmpty()) Trace(kTraceReceived, data);
}

int32_t TTCPClientInterface::InputCount() {
    return FSocket->ReceiveLength();
}

void TTCPClientInterface::GetConnectionString(TBytes& text) {
    text = TBytes("provider=") + kProviderName + ";host=" + FSocket->Host() +
           ";port=" + TBytes::number(FSocket->Port());
}

void TTCPClientInterface::SetConnectionString(const TBytes& text) {
    TSockClientCoreInterface::SetConnectionString(text); // fires settings-changed
    const TConnectionEntries entries(text);
    bool active = GetActive();
    SetActive(false);
    TBytes value;
    if (entries.Value("host", value)) FSocket->SetHost(value);
    if (entries.Value("port", value)) {
        const int32_t port = StrToInt(value);
        if (port < 0 || port > 65535)
            throw ERangeError(
                QStringLiteral("'%1' is not a valid port number (0-65535)").arg(BytesToText(value)));
        FSocket->SetPort(port);
    }
    if (entries.Value("active", value)) active = IsActiveValue(value);
    SetActive(active);
    FireSettingsChanged();
}

void TTCPClientInterface::GetChannelName(TBytes& text) {
    text = "TCPC " + FSocket->Host() + ":" + TBytes::number(FSocket->Port());
}

bool TTCPClientInterface::SetLinkFlag(bool value) {
    TSockClientCoreInterface::SetLinkFlag(value);
    if (!value) Close(true);
    return value;
}

namespace {
THook<bool(const QString&, QString&, uint16_t&)> gTcpDialog;
} // namespace

void SetTcpDialogHook(TTcpDialogHook hook) {
    gTcpDialog.Set(std::move(hook));
}

bool TTCPClientInterface::HasSettingsDialog() {
    return gTcpDialog.IsSet();
}

bool TTCPClientInterface::ShowSettingsDialog() {
    const auto dialog = gTcpDialog.Get();
    QString host = BytesToText(FSocket->Host());
    uint16_t port = GetPort();
    if (!dialog || !dialog(QStringLiteral("Nastavení TCP"), host, port)) return false;
    FSocket->SetHost(TextToBytes(host));
    FSocket->SetPort(port);
    FireSettingsChanged();
    return true;
}

TBytes TTCPClientInterface::GetHost() {
    return FSocket->Host();
}

void TTCPClientInterface::SetHost(const TBytes& host) {
    FSocket->SetHost(host);
    FireSettingsChanged();
}

uint16_t TTCPClientInterface::GetPort() {
    return static_cast<uint16_t>(FSocket->Port());
}

void TTCPClientInterface::SetPort(uint16_t port) {
    FSocket->SetPort(port);
    FireSettingsChanged();
}

uint16_t TTCPClientInterface::GetLocalPort() {
    const int32_t p = FSocket->LocalPort();
    return p < 0 ? 0xFFFF : static_cast<uint16_t>(p);
}

IPtr<ICommunicationInterface> CreateTcpClientChannel(const TBytes& connectionString) {
    TTCPClientInterface* o = NewObject<TTCPClientInterface>(connectionString);
    return IPtr<ICommunicationInterface>(o->AsChannel());
}

namespace {
const TChannelClass kTcpClientClass{"TTCPClientInterface", &CreateTcpClientChannel};
}

bool RegisterTcpClientProvider() {
    return RegisterProvider(&kTcpClientClass, TTCPClientInterface::kProviderName);
}
bool UnregisterTcpClientProvider() {
    return UnregisterProvider(&kTcpClientClass);
}

} // namespace vkr
