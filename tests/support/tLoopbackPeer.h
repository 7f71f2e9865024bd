#pragma once
// A TCP peer on 127.0.0.1 with an ephemeral port, driven by plain blocking calls with
// timeouts, so a test controls exactly when bytes are accepted, read, written or closed.

#include <QByteArray>
#include <QElapsedTimer>

#include "support/tLoopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace vkrtest {

class TLoopbackPeer {
public:
    // backlog: pending connections the kernel completes before accept(); rcvbuf > 0 shrinks the
    // receive buffer of accepted connections (a peer that is slow to read).
    explicit TLoopbackPeer(int backlog = 8, int rcvbuf = 0) {
        lfd_ = ListenOnLoopback(backlog, port_, rcvbuf);
    }
    ~TLoopbackPeer() {
        for (int c : conns_)
            if (c >= 0) ::close(c);
        if (lfd_ >= 0) ::close(lfd_);
    }
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    uint16_t Port() const { return port_; }
    int ListenFd() const { return lfd_; }

    // Accepts one pending connection; it becomes the current one. False on timeout.
    bool Accept(int timeoutMs = 10000) {
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        sockaddr_in a{};
        socklen_t l = sizeof a;
        int c = ::accept4(lfd_, reinterpret_cast<sockaddr*>(&a), &l, SOCK_CLOEXEC);
        if (c < 0) return false;
        conns_.push_back(c);
        remotePort_ = ntohs(a.sin_port);
        return true;
    }
    int RemotePort() const { return remotePort_; }
    int Fd() const { return conns_.empty() ? -1 : conns_.back(); }

    bool Write(const QByteArray& data) {
        qsizetype done = 0;
        while (done < data.size()) {
            ssize_t r = ::send(Fd(), data.constData() + done, data.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += r;
        }
        return true;
    }

    // Reads until n bytes came, the connection ended or timeoutMs passed.
    QByteArray Read(qsizetype n, int timeoutMs = 10000) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < n) {
            const int left = timeoutMs - static_cast<int>(t.elapsed());
            if (left <= 0) break;
            pollfd p{Fd(), POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            char buf[65536];
            ssize_t r = ::recv(Fd(), buf, std::min<qsizetype>(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, r);
        }
        return got;
    }

    // True when the current connection was closed by the other side within timeoutMs.
    bool WaitForEof(int timeoutMs = 10000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const int left = timeoutMs - static_cast<int>(t.elapsed());
            if (left <= 0) return false;
            pollfd p{Fd(), POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            char buf[4096];
            ssize_t r = ::recv(Fd(), buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
    }

    void CloseConnection() {
        if (!conns_.empty() && conns_.back() >= 0) {
            ::close(conns_.back());
            conns_.back() = -1;
        }
    }
    // Sends a reset instead of an orderly close.
    void ResetConnection() {
        linger lg{1, 0};
        ::setsockopt(Fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        CloseConnection();
    }

private:
    int lfd_ = -1;
    uint16_t port_ = 0;
    int remotePort_ = -1;
    std::vector<int> conns_;
};

// A loopback port nobody listens on, kept reserved (bound, not listening) while the object lives.
class TRefusingPort {
public:
    TRefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
    }
    ~TRefusingPort() { ::close(fd_); }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback listener that completes no handshake: its one-place accept queue is filled by a
// connection of its own, so further connection attempts hang until Drain() accepts.
class TSilentPort {
public:
    TSilentPort() : peer_(0) {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(peer_.Port());
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~TSilentPort() { ::close(filler_); }
    uint16_t Port() const { return peer_.Port(); }
    // Accepts the filler, making room for the hanging attempt (the client retries its SYN).
    bool Drain() { return peer_.Accept(); }
    TLoopbackPeer& Peer() { return peer_; }

private:
    TLoopbackPeer peer_;
    int filler_ = -1;
};

} // namespace vkrtest
