#pragma once
// Fixtures of the fault tests: the simulated bus behind a real descriptor (an accepted TCP
// connection on 127.0.0.1, the master of a pseudo-terminal the test creates), a loopback
// TCP server playing a serial-to-Ethernet converter.
//
// Every line and server stops its own threads and closes its own descriptors when it goes,
// also when a test fails half-way.

#include "app/uVkrScanerThread.h"
#include "platform/uSync.h"
#include "support/tLoopback.h"
#include "support/tProcFigures.h"
#include "support/tPty.h"
#include "tools/simbus/uSimBus.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

namespace vkrtest {

// The bus's options as one line that TBusConfig::FromString reads back (the stand-in
// D2XX library's "bus" command takes this form).
inline QByteArray BusOptionLine(const vkr::sim::TBusConfig& cfg) {
    QStringList words;
    for (const QString& a : cfg.ToArgs())
        words << QLatin1Char('"') + a + QLatin1Char('"');
    return words.join(QLatin1Char(' ')).toLatin1();
}

// ---- The bus behind a descriptor ---------------------------------------------------------

// Carries a simulated bus over a descriptor it owns: a thread hands what arrives to the bus
// (or only counts it when there is no bus: a peer that never answers), the bus's output is
// written without waiting. Bytes the descriptor cannot take at once are dropped, as a
// converter with a full buffer drops a babbling line; nothing here ever blocks on the far side.
class TBusLine {
public:
    TBusLine(int fd, bool socket, const vkr::sim::TBusConfig* config) : fd_(fd), socket_(socket) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (config) {
            bus_ = std::make_shared<vkr::sim::TSimBus>(*config);
            bus_->SetSink([this](const vkr::TBytes& b) { Send(b); });
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~TBusLine() { Stop(); }
    TBusLine(const TBusLine&) = delete;
    TBusLine& operator=(const TBusLine&) = delete;

    const std::shared_ptr<vkr::sim::TSimBus>& Bus() const { return bus_; }
    int64_t Received() const { return received_.load(); }
    int64_t Sent() const { return sent_.load(); }
    int64_t Dropped() const { return dropped_.load(); }
    // The far side closed or the descriptor failed: the thread has nothing more to do.
    bool Ended() const { return ended_.load(); }

    // The far end goes away: no more output, the descriptor is closed (the other side sees
    // end of file, a hang-up or a reset). Idempotent.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        if (bus_) bus_->SetSink({}); // waits for a delivery in progress
        std::lock_guard<std::mutex> g(fdMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void Send(const vkr::TBytes& b) {
        std::lock_guard<std::mutex> g(fdMutex_);
        if (fd_ < 0) return;
        qsizetype done = 0;
        while (done < b.size()) {
            const ssize_t n = socket_ ? ::send(fd_, b.constData() + done, size_t(b.size() - done),
                                               MSG_DONTWAIT | MSG_NOSIGNAL)
                                      : ::write(fd_, b.constData() + done, size_t(b.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break; // full (EAGAIN) or gone
        }
        sent_ += done;
        dropped_ += b.size() - done;
    }
    void Run() {
        char buf[65536];
        while (!stop_.load()) {
            if (bus_ && bus_->Dropped()) { // the bus cut the line: this side goes away
                std::lock_guard<std::mutex> g(fdMutex_);
                ::close(fd_);
                fd_ = -1;
                ended_.store(true);
                return;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                received_ += n;
                if (bus_) bus_->Write(vkr::TBytes(buf, n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (socket_) {
                    ended_.store(true);
                    return;
                }
                vkr::Sleep(5); // a pseudo-terminal whose slave nobody has open right now
            }
        }
    }

    int fd_;
    const bool socket_;
    std::shared_ptr<vkr::sim::TSimBus> bus_;
    std::mutex fdMutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int64_t> received_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<int64_t> dropped_{0};
    std::thread thread_;
};

// A serial-to-Ethernet converter on 127.0.0.1 (ephemeral port): each accepted connection is
// a line of its own with its own bus of `config`; with answer false the server accepts and
// reads, and never sends a byte. Connections the client closed are cleaned up on the way.
class TTcpBusServer {
public:
    explicit TTcpBusServer(const vkr::sim::TBusConfig& config, bool answer = true)
        : config_(config), answer_(answer) {
        lfd_ = ListenOnLoopback(64, port_);
        if (lfd_ < 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~TTcpBusServer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        CloseAll();
        if (lfd_ >= 0) ::close(lfd_);
    }
    TTcpBusServer(const TTcpBusServer&) = delete;
    TTcpBusServer& operator=(const TTcpBusServer&) = delete;

    uint16_t Port() const { return port_; }
    vkr::TBytes ConnectionString() const {
        return "provider=TCP_CLIENT;host=127.0.0.1;port=" + vkr::TBytes::number(port_);
    }
    int Accepted() const { return accepted_.load(); }
    // Bytes received on all connections so far.
    int64_t Received() const {
        std::lock_guard<std::mutex> g(m_);
        return receivedGone_ + std::accumulate(lines_.begin(), lines_.end(), int64_t(0),
                                               [](int64_t s, const auto& l) { return s + l->Received(); });
    }
    // Bytes sent on all connections so far (a closed one is reaped at once).
    int64_t Sent() const {
        std::lock_guard<std::mutex> g(m_);
        return sentGone_ + std::accumulate(lines_.begin(), lines_.end(), int64_t(0),
                                           [](int64_t s, const auto& l) { return s + l->Sent(); });
    }
    int OpenLines() const {
        std::lock_guard<std::mutex> g(m_);
        return int(lines_.size());
    }
    // The converter drops every connection at once (callable from any thread).
    void CloseAll() {
        std::list<TGone> gone;
        {
            std::lock_guard<std::mutex> g(m_);
            while (!lines_.empty())
                gone.push_back(takeLocked(lines_.begin()));
        }
        for (auto& l : gone)
            stopGone(l);
    }

private:
    void Run() {
        while (!stop_.load()) {
            Reap();
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // pieces go as pieces
            auto line = std::make_unique<TBusLine>(c, true, answer_ ? &config_ : nullptr);
            std::lock_guard<std::mutex> g(m_);
            lines_.push_back(std::move(line));
            ++accepted_;
        }
    }
    void Reap() {
        std::list<TGone> ended;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto it = lines_.begin(); it != lines_.end();)
                if ((*it)->Ended()) {
                    auto next = std::next(it);
                    ended.push_back(takeLocked(it));
                    it = next;
                } else {
                    ++it;
                }
        }
        for (auto& l : ended)
            stopGone(l);
    }

    // A connection taken out of the list keeps its counts in the totals: what it carried
    // so far at once (the totals never dip), what it carried until it stopped afterwards.
    struct TGone {
        std::unique_ptr<TBusLine> line;
        int64_t received, sent;
    };
    TGone takeLocked(std::list<std::unique_ptr<TBusLine>>::iterator it) {
        TGone gone{std::move(*it), 0, 0};
        lines_.erase(it);
        gone.received = gone.line->Received();
        gone.sent = gone.line->Sent();
        receivedGone_ += gone.received;
        sentGone_ += gone.sent;
        return gone;
    }
    void stopGone(TGone& gone) {
        gone.line->Stop();
        std::lock_guard<std::mutex> g(m_);
        receivedGone_ += gone.line->Received() - gone.received;
        sentGone_ += gone.line->Sent() - gone.sent;
    }

    const vkr::sim::TBusConfig config_;
    const bool answer_;
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex m_;
    std::list<std::unique_ptr<TBusLine>> lines_;
    int64_t receivedGone_ = 0;
    int64_t sentGone_ = 0;
    std::thread thread_;
};

// A pseudo-terminal pair made by the test, mapped as COM n: the port under test opens the
// slave through VKRSCANER_COM<n>, the bus answers behind the master. Unplug() is the device
// going away: the master is closed, and the node with it. The test's own hold on the slave
// stays to the end, so the number is not handed to another test's pair while a channel
// here may still try to open the path.
class TPtyBusLine {
public:
    TPtyBusLine(const vkr::sim::TBusConfig& config, int comNumber) : com_(comNumber) {
        int master = -1;
        if (!OpenRawPty(master, slave_, path_)) return;
        ::setenv(("VKRSCANER_COM" + QByteArray::number(com_)).constData(), path_.constData(), 1);
        line_ = std::make_unique<TBusLine>(master, false, &config);
    }
    ~TPtyBusLine() {
        Unplug();
        UnmapComPort(com_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool Ok() const { return line_ != nullptr; }
    TBusLine& Line() { return *line_; }
    vkr::TBytes ConnectionString(uint32_t baud = 115200) const {
        return "provider=SERIAL_PORT;comport=" + vkr::TBytes::number(com_) +
               ";baudrate=" + vkr::TBytes::number(baud);
    }
    void Unplug() {
        if (line_) line_->Stop();
    }

private:
    int com_;
    int slave_ = -1;
    QByteArray path_;
    std::unique_ptr<TBusLine> line_;
};

// The bus behind a TCP converter ("tcp") or behind a pseudo-terminal mapped as COM<com> ("pty").
class TBusEndpoint {
public:
    TBusEndpoint(const QString& kind, const vkr::sim::TBusConfig& config, int com, uint32_t baud = 115200) {
        if (kind == "tcp") {
            server_ = std::make_unique<TTcpBusServer>(config);
            cs_ = server_->ConnectionString();
        } else {
            pty_ = std::make_unique<TPtyBusLine>(config, com);
            if (pty_->Ok()) cs_ = pty_->ConnectionString(baud);
        }
    }
    bool Ok() const { return !cs_.isEmpty(); }
    const vkr::TBytes& ConnectionString() const { return cs_; }
    // Bytes the bus has put on the line so far.
    int64_t Sent() const { return server_ ? server_->Sent() : pty_->Line().Sent(); }

private:
    std::unique_ptr<TTcpBusServer> server_;
    std::unique_ptr<TPtyBusLine> pty_;
    vkr::TBytes cs_;
};

} // namespace vkrtest
