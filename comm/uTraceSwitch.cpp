#include "comm/uTraceSwitch.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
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

// The sending socket, connected to the receiver's socket once its owner was checked, and
// kept while sending works; shared by every thread that traces. Each datagram is delivered
// whole or not at all.
struct TTraceSender {
    std::mutex lock;
    int fd = -1;
    TBytes connectedTo; // empty: not connected
};

TTraceSender& Sender() {
    static TTraceSender s;
    return s;
}

bool MakeAddress(const TBytes& path, sockaddr_un& addr, socklen_t& len) {
    if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof addr.sun_path) || path.contains('\0'))
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// Connects the sending socket to path, but only to a socket of this user: one that another
// user put there (a shared folder, a name given in the environment) gets nothing.
bool ConnectSender(TTraceSender& s, const TBytes& path) {
    s.connectedTo.clear();
    if (s.fd >= 0) ::close(std::exchange(s.fd, -1));
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(path, addr, len) || !CheckTraceSocketFolder(path, false, nullptr)) return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    s.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return false;
    // Room for a burst of pieces while the receiver is busy printing.
    const int sndbuf = 1 << 20;
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(std::exchange(s.fd, -1));
        return false;
    }
    s.connectedTo = path;
    return true;
}

void TraceCopyDataRoutine(void*, ICommunicationInterface* channel, const TBytes& data, uint8_t direction) {
    SendTraceCopyData(channel, data, direction);
}

} // namespace

TBytes TraceFallbackFolder() {
    return "/tmp/vkrscaner-" + TBytes::number(static_cast<qulonglong>(::geteuid()));
}

TBytes TraceSocketPath(QString* error) {
    // qgetenv is guarded against qputenv from other threads; getenv is not.
    TBytes path = qgetenv("VKRSCANER_TRACE_SOCKET");
    if (path.isEmpty()) {
        const TBytes dir = qgetenv("XDG_RUNTIME_DIR");
        path = !dir.isEmpty() && dir[0] == '/' ? dir : TraceFallbackFolder();
        if (!path.endsWith('/')) path += '/';
        path += kTraceSocketName;
    }
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(path, addr, len)) {
        if (error)
            *error =
                QStringLiteral("the trace socket path %1 does not fit a socket address (at most %2 bytes)")
                    .arg(QString::fromLocal8Bit(path))
                    .arg(sizeof addr.sun_path - 1);
        return {};
    }
    return path;
}

bool CheckTraceSocketFolder(const TBytes& socketPath, bool create, QString* error) {
    const TBytes folder = TraceFallbackFolder();
    if (!socketPath.startsWith(folder + '/')) return true;
    return CheckPrivateFolder(folder, create, error);
}

bool CheckPrivateFolder(const TBytes& folder, bool create, QString* error) {
    if (create && ::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1: %2")
                         .arg(QString::fromLocal8Bit(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) {
        if (error) *error = QStringLiteral("the folder %1 is missing").arg(QString::fromLocal8Bit(folder));
        return false;
    }
    // Not followed if it is a link, and nobody else may reach into it: another user could
    // otherwise put a socket there, or read the traffic.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
        if (error)
            *error =
                QStringLiteral("%1 is not a folder of mode 0700 owned by user %2; the trace does not use it")
                    .arg(QString::fromLocal8Bit(folder))
                    .arg(::geteuid());
        return false;
    }
    return true;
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

    TTraceSender& s = Sender();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.connectedTo != path && !ConnectSender(s, path)) return;
    TBytes datagram;
    for (qsizetype pos = 0; pos < data.size(); pos += kTraceMaxChunk) {
        const qsizetype n = qMin<qsizetype>(kTraceMaxChunk, data.size() - pos);
        datagram.resize(n + 1);
        datagram[0] = static_cast<char>(direction);
        std::memcpy(datagram.data() + 1, data.constData() + pos, static_cast<size_t>(n));
        auto sendOnce = [&] {
            return ::send(s.fd, datagram.constData(), static_cast<size_t>(datagram.size()),
                          MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
        };
        if (sendOnce()) continue;
        // A full queue (EAGAIN): the piece is lost. The receiver gone (ECONNREFUSED; perhaps a
        // new one bound in its place): connect again, checked, and try once more.
        if (errno == EAGAIN || errno == EWOULDBLOCK || !ConnectSender(s, path) || !sendOnce()) return;
    }
}

TTraceHook TraceCopyDataHook() {
    return TTraceHook{&TraceCopyDataRoutine, nullptr};
}

} // namespace vkr
