#pragma once
// What the socket-client channels (TCP client, RFC 2217 client) share: the socket each
// owns, its host and port operations and keys, and Open's connect: the wait for its outcome
// and the reason of a connection that was not made.

#include "platform/uClientSocket.h"
#include "tcp/uci_ISockClientInterface.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vkr {

class TConnectionEntries;

class TSocketChannelCore : public TSockClientCoreInterface {
public:
    // How long Open waits for the connection.
    static constexpr uint32_t kOpenWaitMs = 1500;

    TBytes GetHost() override;
    void SetHost(const TBytes& host) override;
    uint16_t GetPort() override;
    void SetPort(uint16_t port) override;
    // 0xFFFF while there is no connection.
    uint16_t GetLocalPort() override;
    // Closes the channel when the link flag goes off.
    bool SetLinkFlag(bool value) override;

    // The socket, for tests and diagnostics (e.g. its output queue).
    TClientSocket& Socket() { return *FSocket; }

protected:
    TSocketChannelCore(const char* className, const TBytes& connectionString);
    TSocketChannelCore(const char* className, const QDomElement& node, IInterface* parent);
    ~TSocketChannelCore() override;

    // First in the concrete channel's destructor, while its members are whole: no
    // notification from a channel being destroyed (its handlers could take references to
    // it), the connection closed, the socket released.
    void ReleaseSocket();

    // The "host" and "port" keys; a port outside 0..65535 raises ERangeError.
    void ApplyHostPortKeys(const TConnectionEntries& keys);

    // Starts the connect and waits, letting the socket's events in (ProcessSocketEvents),
    // until the socket is active, ended() says the attempt is over, or kOpenWaitMs passed.
    // Forgets the error of an earlier attempt first.
    void ConnectAndWait(const std::function<bool()>& ended);
    // From the socket's error event: kept for ConnectFailure and marked handled (the outcome
    // shows in Open's result or in the closed notification).
    void KeepSocketError(TSocketErrorKind kind, int& errorCode);
    // An error event came since ConnectAndWait began.
    bool SocketFailed() const { return FSocketFailed.load(); }
    // The system's code of that error (0: none, or none given).
    int SocketErrorCode() const { return FSocketFailed.load() ? FErrorCode.load() : 0; }
    // The reason of a connect that failed; connected: the connection was made and then lost.
    QString ConnectFailure(bool connected) const;
    // "host:port", an IPv6 address in brackets.
    QString PeerText() const;

    std::unique_ptr<TClientSocket> FSocket;

private:
    std::atomic<bool> FSocketFailed{false};
    std::atomic<int> FErrorKind{-1}; // the last error event, for ConnectFailure
    std::atomic<int> FErrorCode{0};
};

} // namespace vkr
