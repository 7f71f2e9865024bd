#pragma once
// A converter of the test's own on 127.0.0.1: accepts one connection and speaks Telnet with
// the COM port option on a thread of its own, as told. It records the client's negotiations,
// its COM port commands and the data bytes (IAC doubling undone); the test sends raw bytes
// to the client with Send. Its Telnet parsing is written apart from the channel's.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>

#include "support/tLoopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vkrtest {

class TRfc2217Peer {
public:
    enum TMode {
        Agree,         // DO COM-PORT-OPTION, binary both ways, answers every setting as asked
        RefuseOption,  // DONT COM-PORT-OPTION
        NoAnswers,     // agrees to the option, never answers a setting
        OtherBaud,     // answers SET-BAUDRATE with 9600 whatever was asked
        NoBinary,      // refuses binary both ways, otherwise as Agree
        CloseAtOption, // closes the connection when asked for the option
        ResetAtOption  // resets it (RST) when asked for the option
    };
    struct TCommand {
        uint8_t code;
        QByteArray value;
    };

    explicit TRfc2217Peer(TMode mode = Agree) : mode_(mode) {
        lfd_ = ListenOnLoopback(4, port_);
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~TRfc2217Peer() {
        stop_ = true;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(lfd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    TRfc2217Peer(const TRfc2217Peer&) = delete;
    TRfc2217Peer& operator=(const TRfc2217Peer&) = delete;

    uint16_t Port() const { return port_; }
    QByteArray ConnectionString(const QByteArray& more = {}) const {
        return "provider=RFC2217_CLIENT;host=127.0.0.1;port=" + QByteArray::number(port_) + more;
    }

    // Raw bytes to the client, as they are (the test escapes what it means as data).
    bool Send(const QByteArray& raw) {
        std::lock_guard<std::mutex> g(sendMu_);
        const int fd = fd_.load();
        qsizetype done = 0;
        while (fd >= 0 && done < raw.size()) {
            const ssize_t r = ::send(fd, raw.constData() + done, raw.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += r;
        }
        return fd >= 0;
    }
    // Once `after` data bytes have come, starts a COM port subnegotiation and never ends it:
    // its payload flows on until the client goes.
    void SetEndlessSubnegotiation(qsizetype after) { endlessAfter_ = after; }
    // Answers each data byte string that arrives complete with reply (raw bytes).
    void SetReply(const QByteArray& request, const QByteArray& rawReply) {
        std::lock_guard<std::mutex> g(mu_);
        request_ = request;
        reply_ = rawReply;
    }

    QByteArray Data() const {
        std::lock_guard<std::mutex> g(mu_);
        return data_;
    }
    QList<TCommand> Commands() const {
        std::lock_guard<std::mutex> g(mu_);
        return commands_;
    }
    // WILL/WONT/DO/DONT pairs from the client, as (verb, option).
    QList<QPair<int, int>> Negotiations() const {
        std::lock_guard<std::mutex> g(mu_);
        return negotiations_;
    }
    bool Connected() const { return fd_.load() >= 0; }
    bool ClosedByClient() const { return closedByClient_; }
    void ClearRecords() {
        std::lock_guard<std::mutex> g(mu_);
        data_.clear();
        commands_.clear();
    }

    // Waits until pred() holds under the records' lock.
    template <class P> bool WaitFor(P pred, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> l(mu_);
        return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return pred(); });
    }
    bool WaitCommands(int n, int timeoutMs = 10000) {
        return WaitFor([&] { return commands_.size() >= n; }, timeoutMs);
    }
    bool WaitData(qsizetype n, int timeoutMs = 10000) {
        return WaitFor([&] { return data_.size() >= n; }, timeoutMs);
    }

    static QByteArray Sb(uint8_t code, const QByteArray& value) {
        QByteArray v = value;
        v.replace("\xff", "\xff\xff");
        return QByteArray("\xff\xfa\x2c", 3) + char(code) + v + QByteArray("\xff\xf0", 2);
    }

private:
    void Reply(const QByteArray& b) { Send(b); }

    void Run() {
        pollfd p[2] = {{lfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stop_) {
            if (::poll(p, 2, 200) <= 0) continue;
            if (p[1].revents) return;
            if (p[0].revents & POLLIN) break;
        }
        if (stop_) return;
        const int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        fd_ = c;
        // What a converter says first, before it has heard anything.
        if (mode_ != NoBinary) Reply(QByteArray("\xff\xfd\x00\xff\xfb\x00", 6)); // DO BINARY, WILL BINARY
        pollfd q[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stop_) {
            if (endless_) Send(QByteArray(512, 'x')); // a payload, never IAC SE
            if (::poll(q, 2, endless_ ? 2 : 200) <= 0) continue;
            if (q[1].revents) return;
            char buf[4096];
            const ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0) {
                closedByClient_ = true;
                std::lock_guard<std::mutex> g(sendMu_);
                fd_ = -1;
                ::close(c);
                changed_.notify_all();
                return;
            }
            for (ssize_t i = 0; i < r; ++i)
                if (!Byte(uint8_t(buf[i]))) {
                    std::lock_guard<std::mutex> g(sendMu_);
                    fd_ = -1;
                    ::close(c);
                    return;
                }
            changed_.notify_all();
        }
    }

    // One received byte through the parser; false closes the connection.
    bool Byte(uint8_t b) {
        switch (st_) {
        case 0: // data
            if (b == 0xff)
                st_ = 1;
            else
                DataByte(b);
            return true;
        case 1: // after IAC
            if (b == 0xff) {
                DataByte(b);
                st_ = 0;
            } else if (b >= 251 && b <= 254) {
                verb_ = b;
                st_ = 2;
            } else if (b == 0xfa) {
                sb_.clear();
                st_ = 3;
            } else {
                st_ = 0;
            }
            return true;
        case 2: // option of a negotiation
            st_ = 0;
            return Negotiation(verb_, b);
        case 3: // subnegotiation
            if (b == 0xff)
                st_ = 4;
            else
                sb_.append(char(b));
            return true;
        case 4:
            if (b == 0xff) {
                sb_.append(char(b));
                st_ = 3;
                return true;
            }
            st_ = 0;
            if (b == 0xf0 && sb_.size() >= 2 && uint8_t(sb_[0]) == 44) Command(uint8_t(sb_[1]), sb_.mid(2));
            return true;
        }
        return true;
    }

    bool Negotiation(uint8_t verb, uint8_t opt) {
        {
            std::lock_guard<std::mutex> g(mu_);
            negotiations_.append({verb, opt});
        }
        if (verb == 251 && opt == 44) { // WILL COM-PORT-OPTION
            if (mode_ == CloseAtOption) return false;
            if (mode_ == ResetAtOption) {
                const linger reset{1, 0}; // closing now sends RST
                ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                return false;
            }
            Reply(QByteArray("\xff", 1) + char(mode_ == RefuseOption ? 254 : 253) + char(44));
        } else if (verb == 251 && opt == 0) { // WILL BINARY: asked before, or refused
            if (mode_ == NoBinary) Reply(QByteArray("\xff\xfe\x00", 3));
        } else if (verb == 253 && opt == 0) { // DO BINARY
            if (mode_ == NoBinary) Reply(QByteArray("\xff\xfc\x00", 3));
        } else if (verb == 251 && opt == 3) {
            Reply(QByteArray("\xff\xfd\x03", 3));
        } else if (verb == 253 && opt == 3) {
            Reply(QByteArray("\xff\xfb\x03", 3));
        }
        return true;
    }

    void Command(uint8_t code, const QByteArray& value) {
        {
            std::lock_guard<std::mutex> g(mu_);
            commands_.append({code, value});
        }
        if (code == 12) { // PURGE-DATA
            Reply(Sb(112, value));
            return;
        }
        if (code < 1 || code > 5 || mode_ == NoAnswers) return;
        QByteArray v = value;
        if (code == 1 && mode_ == OtherBaud) v = QByteArray("\x00\x00\x25\x80", 4);
        Reply(Sb(uint8_t(100 + code), v));
    }

    void DataByte(uint8_t b) {
        QByteArray reply;
        {
            std::lock_guard<std::mutex> g(mu_);
            data_.append(char(b));
            pending_.append(char(b));
            if (endlessAfter_ > 0 && data_.size() >= endlessAfter_ && !endless_) {
                endless_ = true;
                reply = QByteArray("\xff\xfa\x2c\x0a", 4); // IAC SB COM-PORT SIGNATURE ...
            }
            if (!request_.isEmpty() && pending_.endsWith(request_)) {
                pending_.clear();
                reply = reply_;
            }
        }
        if (!reply.isEmpty()) Reply(reply);
    }
    std::atomic<qsizetype> endlessAfter_{0};
    std::atomic<bool> endless_{false};

    const TMode mode_;
    int lfd_ = -1;
    std::atomic<int> fd_{-1};
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closedByClient_{false};
    std::thread thread_;
    std::mutex sendMu_;

    mutable std::mutex mu_;
    std::condition_variable changed_;
    QByteArray data_, pending_, request_, reply_;
    QList<TCommand> commands_;
    QList<QPair<int, int>> negotiations_;

    int st_ = 0;
    uint8_t verb_ = 0;
    QByteArray sb_;
};

} // namespace vkrtest
