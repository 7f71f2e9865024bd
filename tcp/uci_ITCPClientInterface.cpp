/*
 * Implements a channel on top of FSocket: calls go down to the socket, and its events come back
 * through handlers attached at construction, which keep FConnection and FConnecting up to date and
 * raise the channel's own events. Open raises FConnecting and waits until the connect, error or
 * disconnect handler lowers it. FConnection is set from the start of an attempt until the
 * disconnect. Host and port live in the socket, where the connection string, the settings dialog
 * and the channel name find them.
 */
#include "tcp/uci_ITCPClientInterface.h"

#include "comm/uChannelUi.h"
#include "comm/uConnectionString.h"
#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

namespace vkr {

const TGUID& ITCPClientInterface::IID() {
    static const TGUID id{"{6B699CD5-BA76-420E-876E-C9F7B8903638}"};
    return id;
}

TTCPClientInterface::TTCPClientInterface(const TBytes& connectionString)
    : TSocketChannelCore("TTCPClientInterface", connectionString) {
    AttachSocketEvents();
}

TTCPClientInterface::TTCPClientInterface(const QDomElement& node, IInterface* parent)
    : TSocketChannelCore("TTCPClientInterface", node, parent) {
    AttachSocketEvents();
}

TTCPClientInterface::~TTCPClientInterface() {
    // The handlers capture this and write FConnection and FConnecting, which are gone by the time
    // the base destructor runs, so the socket is released here.
    ReleaseSocket();
}

void* TTCPClientInterface::GetInterface(const TGUID& iid) {
    if (iid == ITCPClientInterface::IID()) return static_cast<ITCPClientInterface*>(this);
    return TSocketChannelCore::GetInterface(iid);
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
    // Both fields are reset before listeners hear of the close: with FConnecting still set, a
    // listener calling Open would be turned away.
    FConnection = nullptr;
    FConnecting = false;
    FireClosed();
}

void TTCPClientInterface::SocketError(TSocketErrorKind kind, int& errorCode) {
    KeepSocketError(kind, errorCode);
    FConnecting = false;
}

bool TTCPClientInterface::GetActive() {
    return FSocket->Active();
}

bool TTCPClientInterface::Open() {
    // Also true for an Open further up the call stack that is still waiting.
    if (FSocket->Active() || FConnecting) {
        SetLastOpenError(FSocket->Active()
                             ? QString()
                             : QStringLiteral("The connection to %1 is still being made").arg(PeerText()));
        return FSocket->Active();
    }
    // Emptied so that the isEmpty test at the end can tell whether this attempt left a text of its
    // own.
    SetLastOpenError({});
    bool result = false;
    bool connected = false;
    try {
        // Set before the attempt, because a handler may lower it while ConnectAndWait runs;
        // setting it afterwards would undo that.
        FConnecting = true;
        ConnectAndWait([this] { return !FConnecting; });
        // Kept apart from result: a peer that accepts and hangs up at once gives connected true
        // and result false, and ConnectFailure is told so.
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
    // After a timeout or an exception the flag may still be up, and later calls would be refused
    // at the top.
    FConnecting = false;
    if (!result && LastOpenError().isEmpty()) SetLastOpenError(ConnectFailure(connected));
    return result;
}

bool TTCPClientInterface::Close(bool) {
    // Loaded once into a local, since the disconnect handler may null FConnection between a test
    // and a second load.
    if (TClientSocket* c = FConnection.load()) c->Close();
    FSocket->Close();
    return !FSocket->Active();
}

int32_t TTCPClientInterface::Write(const TBytes& data) {
    const int32_t n = FSocket->Send(data);
    // Only the accepted part is traced: if 6 of 10 bytes are taken, those 6 are traced and 6 is
    // returned.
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
    TSocketChannelCore::SetConnectionString(text); // fires settings-changed
    const TConnectionEntries entries(text);
    // Read before closing, as this is the default when the text has no active entry: an open
    // channel given only host and port is reopened with them, while active=0 leaves it closed.
    bool active = GetActive();
    SetActive(false);
    ApplyHostPortKeys(entries);
    TBytes value;
    if (entries.Value("active", value)) active = IsActiveValue(value);
    SetActive(active);
    // The base call reported the change before host and port were applied; at this second event
    // the new values can be read.
    FireSettingsChanged();
}

void TTCPClientInterface::GetChannelName(TBytes& text) {
    text = "TCPC " + FSocket->Host() + ":" + TBytes::number(FSocket->Port());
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

IPtr<ICommunicationInterface> CreateTcpClientChannel(const TBytes& connectionString) {
    TTCPClientInterface* o = NewObject<TTCPClientInterface>(connectionString);
    return IPtr<ICommunicationInterface>(o->AsChannel());
}

const TChannelClass kTcpClientKind{.className = "TTCPClientInterface",
                                   .create = &CreateTcpClientChannel,
                                   .providerName = TTCPClientInterface::kProviderName,
                                   .caption = "TCP Client",
                                   .xmlKind = "TCP",
                                   .hasLineRate = false,
                                   .urlScheme = "socket",
                                   .urlRest = TChannelClass::TUrlRest::HostPort,
                                   .urlHelp = "a converter over raw TCP"};

} // namespace vkr
