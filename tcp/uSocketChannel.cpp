/*
 * Wraps the one socket of a TCP client channel: host and port go straight through to it, the
 * connect is started and waited for in short steps while events are let in, and a failure becomes
 * readable text. The error event stores its kind and code while ConnectAndWait runs, and
 * ConnectFailure reads them afterwards, before the next attempt clears them.
 */
#include "tcp/uSocketChannel.h"

#include "comm/uConnectionString.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

#include <cstring>
#include <netdb.h>

namespace vkr {

TSocketChannelCore::TSocketChannelCore(const char* className, const TBytes& connectionString)
    : TSockClientCoreInterface(className, connectionString), FSocket(new TClientSocket) {}

TSocketChannelCore::TSocketChannelCore(const char* className, const QDomElement& node, IInterface* parent)
    : TSockClientCoreInterface(className, node, parent), FSocket(new TClientSocket) {}

TSocketChannelCore::~TSocketChannelCore() {
    ReleaseSocket();
}

// The handlers are cleared before Close so that no event raised by closing reaches an object half
// destroyed. A second call finds FSocket null and returns, which lets the base destructor repeat
// the call of a derived one. An Exception stops here, because one leaving a destructor would end
// the program.
void TSocketChannelCore::ReleaseSocket() {
    if (!FSocket) return;
    FSocket->OnConnecting = nullptr;
    FSocket->OnConnect = nullptr;
    FSocket->OnRead = nullptr;
    FSocket->OnDisconnect = nullptr;
    FSocket->OnError = nullptr;
    try {
        FSocket->Close();
    } catch (const Exception&) {
        LogCaught(lcTcp(), "closing the socket of a channel being destroyed");
    }
    FSocket.reset();
}

TBytes TSocketChannelCore::GetHost() {
    return FSocket->Host();
}

void TSocketChannelCore::SetHost(const TBytes& host) {
    FSocket->SetHost(host);
    FireSettingsChanged();
}

uint16_t TSocketChannelCore::GetPort() {
    return static_cast<uint16_t>(FSocket->Port());
}

void TSocketChannelCore::SetPort(uint16_t port) {
    FSocket->SetPort(port);
    FireSettingsChanged();
}

uint16_t TSocketChannelCore::GetLocalPort() {
    const int32_t p = FSocket->LocalPort();
    return p < 0 ? 0xFFFF : static_cast<uint16_t>(p);
}

bool TSocketChannelCore::SetLinkFlag(bool value) {
    TSockClientCoreInterface::SetLinkFlag(value);
    if (!value) Close(true);
    return value;
}

// An absent key leaves its value as it was. The range is checked on the int32_t, since 65536
// narrowed to 16 bits would pass as 0.
void TSocketChannelCore::ApplyHostPortKeys(const TConnectionEntries& keys) {
    TBytes v;
    if (keys.Value("host", v)) FSocket->SetHost(v);
    if (keys.Value("port", v)) {
        const int32_t port = StrToInt(v);
        if (port < 0 || port > 65535)
            throw ERangeError(
                QStringLiteral("'%1' is not a valid port number (0-65535)").arg(BytesToText(v)));
        FSocket->SetPort(port);
    }
}

void TSocketChannelCore::ConnectAndWait(const std::function<bool()>& ended) {
    FSocketFailed = false;
    FErrorKind = -1;
    FErrorCode = 0;
    const uint32_t t0 = GetTickCount();
    FSocket->Open();
    // The deadline is a tick value, for example 10000 + 1500 = 11500. The uint32_t sum can wrap
    // past zero, so it is compared through TickAfter and not with a plain less-than.
    while (!ended() && !FSocket->Active() && TickAfter(t0 + kOpenWaitMs, GetTickCount())) {
        Sleep(10);
        ProcessSocketEvents(); // the socket's events arrive here
    }
}

// FSocketFailed is set last, so whoever sees it true also finds the kind and code stored.
void TSocketChannelCore::KeepSocketError(TSocketErrorKind kind, int& errorCode) {
    FErrorKind = int(kind);
    FErrorCode = errorCode;
    errorCode = 0;
    FSocketFailed = true;
}

// Host "::1" with port 23 gives "[::1]:23"; without the brackets the port would read as part of
// the address.
QString TSocketChannelCore::PeerText() const {
    const QString h = BytesToText(FSocket->Host());
    const bool v6 = h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('['));
    return (v6 ? QStringLiteral("[%1]").arg(h) : h) + QStringLiteral(":%1").arg(FSocket->Port());
}

QString TSocketChannelCore::ConnectFailure(bool connected) const {
    const int code = FErrorCode.load();
    // A lookup error carries a getaddrinfo code, which needs gai_strerror; codes of the other
    // kinds go to strerror.
    if (TSocketErrorKind(FErrorKind.load()) == TSocketErrorKind::Lookup) {
        if (FSocket->Host().isEmpty()) return QStringLiteral("No host is given");
        return QStringLiteral("Could not resolve the host %1: %2")
            .arg(BytesToText(FSocket->Host()), QString::fromLocal8Bit(gai_strerror(code)));
    }
    const QString peer = PeerText();
    const QString system = code ? QString::fromLocal8Bit(std::strerror(code)) : QString();
    if (connected) {
        // Opened, then closed before Open returned: a peer that resets or hangs up at once.
        QString text = QStringLiteral("%1 closed the connection as soon as it was made").arg(peer);
        return system.isEmpty() ? text : text + QStringLiteral(": ") + system;
    }
    if (!system.isEmpty()) return QStringLiteral("Could not connect to %1: %2").arg(peer, system);
    return QStringLiteral("Could not connect to %1: no answer within %2 ms").arg(peer).arg(kOpenWaitMs);
}

} // namespace vkr
