/*
 * Runs a TCP client connection without blocking, on the Qt event loop of the thread that calls
 * Open. The public methods work on a Core shared under its lock; a TSocketPump on the opening
 * thread owns the descriptor and raises the handlers. Open turns the host into addresses, the pump
 * tries them in turn, and then Send and ReceiveText use the socket directly from the calling
 * thread. What Send cannot pass on waits in a queue for the pump. Every ending goes through
 * RetireLocked, which detaches the pump from the Core; the pump then closes the descriptor and
 * deletes itself.
 */
#include "platform/uClientSocket.h"

#include "platform/uConvert.h"
#include "platform/uExceptions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace vkr {

struct TAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;
};
using TAddresses = std::vector<TAddress>;

namespace {

bool IsTransient(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

} // namespace

class TSocketPump;

// Held by shared pointers from the socket, the pump and the resolving thread, so it outlives
// whichever of them goes first. Where both locks are needed, dispatch is taken before m; the
// opposite order could deadlock.
struct TClientSocket::Core {
    enum State { Closed, Resolving, Connecting, Connected };

    // Guards everything below; held only briefly, never while a handler runs.
    mutable std::mutex m;
    // Held while a handler runs, so destruction waits for a handler in progress.
    std::recursive_mutex dispatch;
    TClientSocket* owner = nullptr; // under dispatch

    State state = Closed;
    QByteArray host;
    int32_t port = 0;
    int fd = -1;                 // usable for I/O only while Connected
    TSocketPump* pump = nullptr; // the attempt or connection in progress
    // Lets a late name lookup see that its attempt is over: Open makes it 1, Close 2, the next
    // Open 3, and an answer carrying 1 is dropped.
    uint64_t generation = 0;     // changes with every Open and Close
    QByteArray out;              // accepted, not yet taken by the system
    int32_t outLimit = kDefaultOutputLimit;
    bool readArmed = false;  // a read event may be raised
    bool writeArmed = false; // the output queue waits for the socket
    int localPort = -1;
    int lastError = 0;

    // Ends the current attempt or connection's shared state. Returns whether it was connected.
    bool RetireLocked();

    // The lock is recursive because a handler may call Close, which fires another handler on the
    // same thread, or may destroy the socket. Call this without m held, as handlers use methods
    // that lock m. Once owner is null, events are dropped silently.
    template <class F> void Fire(F&& call) {
        std::lock_guard<std::recursive_mutex> g(dispatch);
        if (owner) call(*owner);
    }
};

// The pump and its requests are held by Core, a member of the public class: not in an
// anonymous namespace.

// What other threads ask the pump to do; guarded by the core's lock. Other threads never
// post Qt events: they set a request and wake the pump through its eventfd.
struct TRequests {
    // Requests made before the pump wakes add up in these flags and are taken together, so setting
    // one twice has the effect of once.
    bool finish = false;
    bool finishWasConnected = false;
    bool broken = false;
    TSocketErrorKind brokenKind = TSocketErrorKind::General;
    int brokenErr = 0;
    bool resolved = false;
    int rc = 0;
    TAddresses addrs;
    bool armRead = false;
    bool armWrite = false;
};

// Lives on the opening thread: owns the descriptor, its notifiers and the wake-up eventfd.
class TSocketPump : public QObject {
public:
    // Must run on the thread whose event loop is to serve the connection: the notifier belongs to
    // the thread that creates it.
    explicit TSocketPump(std::shared_ptr<TClientSocket::Core> core) : core_(std::move(core)) {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ >= 0) {
            wake_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
            QObject::connect(wake_, &QSocketNotifier::activated, this, [this] { OnWake(); });
        }
    }
    ~TSocketPump() override {
        CloseFd();
        delete wake_;
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // Called with the core's lock held, from any thread: records a request and wakes the pump.
    template <class F> void RequestLocked(F&& change) {
        // The change comes before the write, so a woken pump finds it. Several writes only raise
        // the eventfd's counter, which a single read clears.
        change(req_);
        const uint64_t one = 1;
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    }

    // Counts the pump's own calls in progress: it may delete itself only outside all of them.
    struct TBusy {
        // Every entry from the event loop or from Open holds one of these, so a handler that
        // closes the socket cannot delete the pump under the calls still on the stack.
        explicit TBusy(TSocketPump* p) : p_(p) { ++p_->busy_; }
        ~TBusy() { --p_->busy_; }
        TSocketPump* p_;
    };

    // Runs f later from this thread's event loop; used on the pump's own thread only.
    template <class F> void Post(F&& f) {
        // The pump is the context object, so a call still queued when the pump is deleted is
        // discarded by Qt.
        QMetaObject::invokeMethod(
            this,
            [this, f = std::forward<F>(f)]() mutable {
                TBusy b(this);
                f();
            },
            Qt::QueuedConnection);
    }

    // True once Close, a newer Open or a failure has detached this pump. Ask again after each
    // handler, since a handler may do any of these.
    bool Retired() const {
        std::lock_guard<std::mutex> g(core_->m);
        return core_->pump != this;
    }

    void StartConnect(TAddresses addrs) {
        TBusy b(this);
        addrs_ = std::move(addrs);
        next_ = 0;
        FireNotify(&TClientSocket::OnConnecting);
        // The code passed in is reported only if no address gives an error of its own.
        if (!Retired()) TryNext(ECONNREFUSED);
    }

    void Resolved(int rc, TAddresses addrs) {
        TBusy b(this);
        if (Retired()) return;
        // A lookup that succeeds with no addresses is reported as an unknown name.
        if (rc != 0 || addrs.empty()) {
            Fail(TSocketErrorKind::Lookup, rc != 0 ? rc : EAI_NONAME);
            return;
        }
        {
            std::lock_guard<std::mutex> g(core_->m);
            core_->state = TClientSocket::Core::Connecting;
        }
        StartConnect(std::move(addrs));
    }

    // An attempt that cannot even start: closed at once, the error event follows from the loop.
    void Fail(TSocketErrorKind kind, int code) {
        TBusy b(this);
        {
            std::lock_guard<std::mutex> g(core_->m);
            // Whoever detached the pump has also arranged its end, so nothing more is done here.
            if (core_->pump != this) return;
            core_->RetireLocked();
        }
        CloseFd();
        // Posted, so that Open has returned before the error handler runs. The pump is already
        // detached by then, and deletes itself after the event.
        Post([this, kind, code] {
            FireError(kind, code);
            deleteLater();
        });
    }

    // Runs on this thread after the shared state was retired.
    void Finish(bool wasConnected, bool fireDisconnect) {
        {
            // This guard ends with the inner block, so the test below counts only callers further
            // up the stack. The pump may be gone when Finish returns: touch no member after it.
            TBusy b(this);
            CloseFd();
            if (wasConnected && fireDisconnect) FireNotify(&TClientSocket::OnDisconnect);
        }
        if (busy_ == 0)
            delete this;
        else
            deleteLater();
    }

private:
    void OnWake() {
        TBusy b(this);
        TRequests r;
        {
            // The counter is cleared before the requests are taken. A request arriving in between
            // is either taken now or leaves the counter raised for another wake; the other order
            // could lose it.
            uint64_t n;
            (void)!::read(wakeFd_, &n, sizeof n);
            std::lock_guard<std::mutex> g(core_->m);
            std::swap(r, req_);
            // Notifiers may be switched only on their own thread, so Send and ReceiveText ask for
            // it here. The armed flags are checked again because they may have changed since the
            // request.
            if (core_->pump == this) {
                if (r.armRead && core_->readArmed && rn_) rn_->setEnabled(true);
                if (r.armWrite && core_->writeArmed && wn_) wn_->setEnabled(true);
            }
        }
        if (r.resolved) Resolved(r.rc, std::move(r.addrs));
        // Send has already detached the pump when it asks for this, so the event is fired without
        // asking Retired.
        if (r.broken) FireError(r.brokenKind, r.brokenErr);
        if (r.finish) Finish(r.finishWasConnected, true); // last: the pump goes with it
    }

    void TryNext(int lastErr) {
        int err = lastErr;
        // next_ survives between calls, so when a pending connect fails later, CompleteConnect
        // continues with the following address.
        while (next_ < addrs_.size()) {
            const TAddress& a = addrs_[next_++];
            int s = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s < 0) {
                err = errno;
                continue;
            }
            int one = 1; // bus requests are a few bytes each: send them at once
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Success at once and a connect in progress are handled alike: the socket turning
            // writable leads to CompleteConnect.
            if (::connect(s, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 ||
                errno == EINPROGRESS) {
                fd_ = s;
                rn_ = new QSocketNotifier(s, QSocketNotifier::Read, this);
                // A new notifier starts enabled. Reading has to wait for the connection, while the
                // write notifier stays on to report the outcome of the connect.
                rn_->setEnabled(false);
                wn_ = new QSocketNotifier(s, QSocketNotifier::Write, this);
                QObject::connect(rn_, &QSocketNotifier::activated, this, [this] {
                    TBusy b(this);
                    OnReadable();
                });
                QObject::connect(wn_, &QSocketNotifier::activated, this, [this] {
                    TBusy b(this);
                    OnWritable();
                });
                return;
            }
            err = errno;
            ::close(s);
        }
        Fail(TSocketErrorKind::Connect, err);
    }

    // The notifiers go before the descriptor they watch is closed. Calling this again is harmless,
    // because the pointers and fd_ are reset.
    void CloseFd() {
        if (rn_) rn_->setEnabled(false);
        if (wn_) wn_->setEnabled(false);
        delete rn_;
        delete wn_;
        rn_ = wn_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void OnWritable() {
        // The first writable event marks the end of the connect attempt; later ones mean room for
        // queued output.
        if (!connected_) {
            CompleteConnect();
            return;
        }
        int err = 0;
        {
            std::lock_guard<std::mutex> g(core_->m);
            if (core_->pump != this) return;
            if (!core_->out.isEmpty()) {
                ssize_t r =
                    ::send(fd_, core_->out.constData(), core_->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (r > 0)
                    core_->out.remove(0, r);
                else if (r < 0 && !IsTransient(errno))
                    err = errno;
            }
            // A socket with room is writable all the time, so leaving the notifier on with an
            // empty queue would keep the event loop spinning.
            if (!err && core_->out.isEmpty()) {
                core_->writeArmed = false;
                wn_->setEnabled(false);
            }
        }
        // Called after the lock is released, because firing takes dispatch and then m.
        if (err) Broken(TSocketErrorKind::Send, err);
    }

    void CompleteConnect() {
        int err = 0;
        socklen_t l = sizeof err;
        // The result of a non-blocking connect is left in SO_ERROR; getpeername below confirms
        // that there really is a peer.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
        if (err == 0) {
            sockaddr_storage peer{};
            socklen_t pl = sizeof peer;
            if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
                err = errno == ENOTCONN ? ECONNREFUSED : errno;
        }
        if (err != 0) {
            CloseFd();
            TryNext(err);
            return;
        }
        sockaddr_storage local{};
        socklen_t ll = sizeof local;
        int lport = -1;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &ll) == 0) {
            if (local.ss_family == AF_INET)
                lport = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
            else if (local.ss_family == AF_INET6)
                lport = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        }
        {
            std::lock_guard<std::mutex> g(core_->m);
            // Another thread may have closed the socket since the checks. Its finish request is
            // then waiting and will clean up.
            if (core_->pump != this) return;
            connected_ = true;
            core_->state = TClientSocket::Core::Connected;
            core_->fd = fd_;
            core_->localPort = lport;
            core_->readArmed = true;
            core_->writeArmed = false;
            core_->out.clear();
            wn_->setEnabled(false);
            rn_->setEnabled(true);
        }
        FireNotify(&TClientSocket::OnConnect);
    }

    void OnReadable() {
        int n = 0;
        bool data = false, eof = false;
        int err = 0;
        {
            std::lock_guard<std::mutex> g(core_->m);
            if (core_->pump != this) return;
            if (::ioctl(fd_, FIONREAD, &n) == 0 && n > 0) {
                data = true;
            } else {
                char c;
                // No bytes waiting can mean end of stream, an error or a false alarm. Peeking
                // tells them apart without consuming data: 0 is the end, a transient error means
                // nothing to do.
                ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
                if (r > 0)
                    data = true;
                else if (r == 0)
                    eof = true;
                else if (!IsTransient(errno))
                    err = errno;
            }
            if (data) {
                // One OnRead per arming. The notifier stays off until ReceiveText arms it again;
                // otherwise unread data would raise the event over and over.
                core_->readArmed = false;
                rn_->setEnabled(false);
            }
        }
        if (data)
            FireNotify(&TClientSocket::OnRead);
        else if (eof)
            Shutdown();
        else if (err)
            Broken(TSocketErrorKind::Receive, err);
    }

    // The connection failed after it was made: error event, then closed with the disconnect event.
    void Broken(TSocketErrorKind kind, int err) {
        // If the pump was detached meanwhile, the error is no longer reported. The handler below
        // may close the socket too, which Shutdown notices for itself.
        if (Retired()) return;
        FireError(kind, err);
        Shutdown();
    }

    void Shutdown() {
        bool was;
        {
            std::lock_guard<std::mutex> g(core_->m);
            if (core_->pump != this) return;
            was = core_->RetireLocked();
        }
        Finish(was, true);
    }

    void FireNotify(TClientSocket::TNotify TClientSocket::*which) {
        core_->Fire([which](TClientSocket& s) {
            TClientSocket::TNotify h = s.*which; // a copy: the handler may replace or destroy the original
            if (h) h();
        });
    }

    void FireError(TSocketErrorKind kind, int code) {
        core_->Fire([this, kind, code](TClientSocket& s) {
            int c = code;
            TClientSocket::TErrorHandler h = s.OnError;
            if (h) h(kind, c);
            // Stored after the handler, so LastError still gives the former value inside it. It
            // goes through the Core, not s, because the handler may have destroyed the socket; the
            // caller's TBusy keeps the pump alive.
            std::lock_guard<std::mutex> g(core_->m);
            core_->lastError = c;
        });
    }

    std::shared_ptr<TClientSocket::Core> core_;
    TRequests req_; // under the core's lock
    int wakeFd_ = -1;
    QSocketNotifier* wake_ = nullptr;
    int busy_ = 0;
    TAddresses addrs_;
    size_t next_ = 0;
    int fd_ = -1;
    // Read and written on the pump's thread only, unlike the Core's state.
    bool connected_ = false;
    QSocketNotifier* rn_ = nullptr;
    QSocketNotifier* wn_ = nullptr;
};

namespace {

// Accepts address literals only, which need no lookup. Open has checked the port range, so the
// cast loses nothing.
bool ParseNumeric(const QByteArray& host, int port, TAddresses& out) {
    TAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    if (::inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        a.len = sizeof(sockaddr_in);
        out.push_back(a);
        return true;
    }
    QByteArray h = host;
    // An IPv6 address may come in brackets: "[::1]" is read as "::1".
    if (h.startsWith('[') && h.endsWith(']')) h = h.mid(1, h.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    if (::inet_pton(AF_INET6, h.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        a.len = sizeof(sockaddr_in6);
        out.push_back(a);
        return true;
    }
    return false;
}

// Blocks for as long as the lookup takes, and hands the getaddrinfo code back in rc. The stream
// hints keep an address from being listed once per socket type.
TAddresses Resolve(const QByteArray& host, int port, int& rc) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    const QByteArray service = QByteArray::number(port);
    rc = ::getaddrinfo(host.constData(), service.constData(), &hints, &res);
    TAddresses out;
    if (rc != 0) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TAddress a;
        std::memcpy(&a.addr, p->ai_addr, p->ai_addrlen);
        a.len = p->ai_addrlen;
        out.push_back(a);
    }
    ::freeaddrinfo(res);
    return out;
}

// The pump's thread is the one that called Open; only there may Finish run.
bool OnPumpThread(TSocketPump* p) {
    return p->thread() == QThread::currentThread();
}

} // namespace

// The caller holds m. The descriptor is shut down but not closed, since the pump owns it and its
// notifiers still watch it. The caller must save the pump pointer first and see that Finish
// follows, or the pump is never deleted.
bool TClientSocket::Core::RetireLocked() {
    const bool was = state == Connected;
    if (was && fd >= 0) {
        // What the socket takes now still goes out; the rest ends with the connection.
        if (!out.isEmpty()) ::send(fd, out.constData(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_RDWR);
    }
    pump = nullptr;
    state = Closed;
    fd = -1;
    out.clear();
    readArmed = writeArmed = false;
    localPort = -1;
    ++generation;
    return was;
}

TClientSocket::TClientSocket() : core_(std::make_shared<Core>()) {
    core_->owner = this;
}

TClientSocket::~TClientSocket() {
    {
        // Waits for a handler running on another thread; afterwards none can start. The Close that
        // follows therefore raises no OnDisconnect.
        std::lock_guard<std::recursive_mutex> g(core_->dispatch);
        core_->owner = nullptr;
    }
    Close();
}

QByteArray TClientSocket::Host() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->host;
}

void TClientSocket::SetHost(const QByteArray& host) {
    std::lock_guard<std::mutex> g(core_->m);
    // A change of letter case alone is accepted even while connected. During an attempt any host
    // is accepted, but takes effect at the next Open, which works on its own copy.
    if (AsciiUpper(host) == AsciiUpper(core_->host)) {
        core_->host = host;
        return;
    }
    if (core_->state == Core::Connected)
        throw EInvalidOperation(QStringLiteral("Can't change value while socket is active"));
    core_->host = host;
}

int32_t TClientSocket::Port() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->port;
}

void TClientSocket::SetPort(int32_t port) {
    std::lock_guard<std::mutex> g(core_->m);
    if (port == core_->port) return;
    if (core_->state == Core::Connected)
        throw EInvalidOperation(QStringLiteral("Can't change value while socket is active"));
    core_->port = port;
}

bool TClientSocket::Active() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->state == Core::Connected;
}

bool TClientSocket::Connecting() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->state == Core::Resolving || core_->state == Core::Connecting;
}

void TClientSocket::Open() {
    std::unique_lock<std::mutex> l(core_->m);
    if (core_->state == Core::Connected) return;
    if (TSocketPump* old = core_->pump) { // an attempt still under way gives way to the new one
        // Finish raises no handler with these arguments, so it can run while m is held. The
        // abandoned attempt ends without any event.
        core_->RetireLocked();
        if (OnPumpThread(old))
            old->Finish(false, false);
        else
            old->RequestLocked([](TRequests& r) { r.finish = true; });
    }
    ++core_->generation;
    const uint64_t gen = core_->generation;
    auto* p = new TSocketPump(core_);
    core_->pump = p;
    core_->lastError = 0;
    const QByteArray host = core_->host;
    const int32_t port = core_->port;
    if (port < 0 || port > 65535) {
        core_->state = Core::Connecting;
        // Fail and StartConnect lock m themselves, so each path releases it before calling them.
        l.unlock();
        p->Fail(TSocketErrorKind::Connect, EINVAL);
        return;
    }
    TAddresses addrs;
    // The system's calls would take the name only up to a NUL: such a name is no name.
    if (host.contains('\0')) {
        core_->state = Core::Resolving;
        l.unlock();
        p->Fail(TSocketErrorKind::Lookup, EAI_NONAME);
        return;
    }
    if (ParseNumeric(host, port, addrs)) {
        core_->state = Core::Connecting;
        l.unlock();
        p->StartConnect(std::move(addrs));
        return;
    }
    core_->state = Core::Resolving;
    if (host.isEmpty()) {
        l.unlock();
        p->Fail(TSocketErrorKind::Lookup, EAI_NONAME);
        return;
    }
    l.unlock();
    // Name resolution blocks: it runs on its own thread and reports to the opening thread.
    std::thread([core = core_, gen, host, port] {
        int rc = 0;
        TAddresses found = Resolve(host, port, rc);
        std::lock_guard<std::mutex> g(core->m);
        // Only the attempt that asked for the name may use the answer. While m is held and the
        // pump is attached, it cannot be deleted, so the pointer is good for the request.
        if (core->generation != gen || !core->pump) return;
        core->pump->RequestLocked([&](TRequests& r) {
            r.resolved = true;
            r.rc = rc;
            r.addrs = std::move(found);
        });
    }).detach();
}

// The socket counts as closed on return, from any thread. OnDisconnect follows only if it was
// connected: inside this call on the opening thread, later from that thread's event loop
// otherwise.
void TClientSocket::Close() {
    TSocketPump* p;
    bool was;
    {
        std::lock_guard<std::mutex> g(core_->m);
        p = core_->pump;
        if (!p) return;
        was = core_->RetireLocked();
        if (!OnPumpThread(p)) {
            // Requested before m is released: afterwards the pump may already be gone.
            p->RequestLocked([was](TRequests& r) {
                r.finish = true;
                r.finishWasConnected = was;
            });
            return;
        }
    }
    p->Finish(was, true);
}

int32_t TClientSocket::Send(const QByteArray& data) {
    std::lock_guard<std::mutex> g(core_->m);
    if (core_->state != Core::Connected || core_->fd < 0 || data.isEmpty()) return 0;
    qsizetype taken = 0;
    // With output already queued, sending directly would overtake it, so new data then joins the
    // queue.
    if (core_->out.isEmpty()) {
        ssize_t r = ::send(core_->fd, data.constData(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0) {
            taken = r;
        } else if (!IsTransient(errno)) {
            // Broken connection: closed on the opening thread with the error and disconnect events.
            const int err = errno;
            TSocketPump* p = core_->pump;
            const bool was = core_->RetireLocked();
            p->RequestLocked([was, err](TRequests& r) {
                r.broken = true;
                r.brokenKind = TSocketErrorKind::Send;
                r.brokenErr = err;
                r.finish = true;
                r.finishWasConnected = was;
            });
            return 0;
        }
    }
    const qsizetype rest = data.size() - taken;
    // Never below zero, as the limit may have been lowered under what is queued. With limit 10, an
    // empty queue and 25 bytes of which the system takes 8, 10 are queued and 18 returned; the
    // last 7 are left to the caller.
    const qsizetype room = std::max<qsizetype>(0, core_->outLimit - core_->out.size());
    const qsizetype queued = std::min(rest, room);
    if (queued > 0) core_->out.append(data.constData() + taken, queued);
    if (!core_->out.isEmpty() && !core_->writeArmed) {
        core_->writeArmed = true;
        core_->pump->RequestLocked([](TRequests& r) { r.armWrite = true; });
    }
    return static_cast<int32_t>(taken + queued);
}

QByteArray TClientSocket::ReceiveText(int32_t maxBytes) {
    std::lock_guard<std::mutex> g(core_->m);
    QByteArray result;
    if (core_->state != Core::Connected || core_->fd < 0) return result;
    while (result.size() < maxBytes) {
        int n = 0;
        if (::ioctl(core_->fd, FIONREAD, &n) != 0 || n <= 0) break;
        n = int(std::min<qsizetype>(n, maxBytes - result.size()));
        const qsizetype at = result.size();
        result.resize(at + n);
        ssize_t r = ::recv(core_->fd, result.data() + at, n, MSG_DONTWAIT);
        if (r <= 0) {
            result.resize(at);
            break;
        }
        result.resize(at + r);
    }
    // Done even when nothing was read. An OnRead handler that never calls this method gets no
    // further read events, nor notice that the peer has closed.
    if (!core_->readArmed) {
        core_->readArmed = true;
        core_->pump->RequestLocked([](TRequests& r) { r.armRead = true; });
    }
    return result;
}

// Only looks: it does not arm the next read event.
int32_t TClientSocket::ReceiveLength() const {
    std::lock_guard<std::mutex> g(core_->m);
    if (core_->state != Core::Connected || core_->fd < 0) return 0;
    int n = 0;
    if (::ioctl(core_->fd, FIONREAD, &n) != 0) return 0;
    return n;
}

int32_t TClientSocket::PendingOutput() const {
    std::lock_guard<std::mutex> g(core_->m);
    // Counts the queue here, not what the system has taken but not yet delivered.
    return static_cast<int32_t>(core_->out.size());
}

void TClientSocket::SetOutputLimit(int32_t bytes) {
    std::lock_guard<std::mutex> g(core_->m);
    // A limit of 0 makes Send accept only what the system takes at once.
    core_->outLimit = std::max<int32_t>(0, bytes);
}

int32_t TClientSocket::OutputLimit() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->outLimit;
}

int32_t TClientSocket::LocalPort() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->localPort;
}

// Cleared by Open and kept after closing. After a failed lookup it is normally a getaddrinfo code,
// otherwise an errno value.
int TClientSocket::LastError() const {
    std::lock_guard<std::mutex> g(core_->m);
    return core_->lastError;
}

// Serves the calling thread's events, so handlers of sockets opened on this thread can run inside
// this call.
void ProcessSocketEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace vkr
