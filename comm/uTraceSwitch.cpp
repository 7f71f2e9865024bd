#include "comm/uTraceSwitch.h"

#include <QtGlobal>

#include <atomic>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vkr {

namespace {

bool IsTrimmed(QChar c) {
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

char AsciiUpperChar(QChar c) {
    const ushort u = c.unicode();
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
    return u < 0x80 ? static_cast<char>(u) : '\0';
}

// One unbound datagram socket for the whole process, made on the first piece and
// kept to the end: sendto on one descriptor from several threads is safe, and
// each datagram is delivered whole or not at all.
std::atomic<int> gTraceSocket{-1};
std::mutex gTraceSocketLock;

int TraceSocket() {
    int fd = gTraceSocket.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    std::lock_guard<std::mutex> g(gTraceSocketLock);
    fd = gTraceSocket.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            // Room for a burst of pieces while the receiver is busy printing.
            const int sndbuf = 1 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
            gTraceSocket.store(fd, std::memory_order_release);
        }
    }
    return fd;
}

void TraceCopyDataRoutine(void*, ICommunicationInterface* channel, const TBytes& data, uint8_t direction) {
    SendTraceCopyData(channel, data, direction);
}

} // namespace

TBytes TraceSocketPath() {
    // qgetenv is guarded against qputenv from other threads; getenv is not.
    const TBytes dir = qgetenv("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || dir[0] != '/') return {};
    TBytes path = dir;
    if (!path.endsWith('/')) path += '/';
    path += kTraceSocketName;
    if (path.size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) || path.contains('\0'))
        return {};
    return path;
}

bool IsTraceSwitch(const QString& arg) {
    qsizetype b = 0, e = arg.size();
    while (b < e && IsTrimmed(arg[b]))
        ++b;
    while (e > b && IsTrimmed(arg[e - 1]))
        --e;
    if (b < e && (arg[b] == u'/' || arg[b] == u'-')) ++b;
    if (e - b != 3) return false;
    return AsciiUpperChar(arg[b]) == 'D' && AsciiUpperChar(arg[b + 1]) == 'S' &&
           AsciiUpperChar(arg[b + 2]) == 'T';
}

bool ApplyTraceSwitch(const QStringList& args) {
    for (const QString& a : args)
        if (IsTraceSwitch(a)) {
            SetTraceHook(TraceCopyDataHook());
            return true;
        }
    return false;
}

bool ApplyTraceSwitch(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        if (argv[i]) args.append(QString::fromLocal8Bit(argv[i]));
    return ApplyTraceSwitch(args);
}

void SendTraceCopyData(ICommunicationInterface* channel, const TBytes& data, uint8_t direction) {
    (void)channel;
    if (data.isEmpty()) return;
    const TBytes path = TraceSocketPath();
    if (path.isEmpty()) return;
    const int fd = TraceSocket();
    if (fd < 0) return;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    TBytes datagram;
    for (qsizetype pos = 0; pos < data.size(); pos += kTraceMaxChunk) {
        const qsizetype n = qMin<qsizetype>(kTraceMaxChunk, data.size() - pos);
        datagram.resize(n + 1);
        datagram[0] = static_cast<char>(direction);
        std::memcpy(datagram.data() + 1, data.constData() + pos, static_cast<size_t>(n));
        // No receiver (ENOENT, ECONNREFUSED) or a full queue (EAGAIN): the piece is lost.
        if (::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()),
                     MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addrLen) < 0)
            return;
    }
}

TTraceHook TraceCopyDataHook() {
    return TTraceHook{&TraceCopyDataRoutine, nullptr};
}

} // namespace vkr
