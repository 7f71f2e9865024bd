/*
 * Receives trace datagrams on a Unix socket bound to a file path and turns each into one line of
 * text. Bind claims the path, replacing a leftover socket only after a probe shows that nobody
 * listens on it, and remembers the file's device and inode. Close uses that identity to remove
 * only the file Bind made. The caller reads from the descriptor itself and passes the bytes to the
 * formatter, which keeps no state; the first byte of a datagram is the direction, the rest is bus
 * data.
 */
#include "tools/vkrtrace/uTraceReceiver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vkr {

// Seconds and milliseconds come from the same reading of the clock, so a line cannot pair the old
// second with the new millisecond count.
TTraceClock TraceClockNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    TTraceClock t;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

// Bytes 01 41 0D give the time, then "-> 41 0D  |A.|". An empty datagram has no direction byte and
// gives an empty string, which the caller skips. originalSize is the length as sent, direction
// byte included.
std::string FormatTraceLine(const TTraceClock& time, std::string_view datagram, size_t originalSize) {
    if (datagram.empty()) return {};
    static const char kHex[] = "0123456789ABCDEF";
    const std::string_view data = datagram.substr(1);
    std::string line;
    // Each data byte takes four characters, three in the hex part and one in the text part; 32
    // covers the time, direction and separators.
    line.reserve(32 + data.size() * 4);

    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d ", time.hour, time.minute, time.second,
                  time.millisecond);
    line += head;
    const unsigned char dir = static_cast<unsigned char>(datagram[0]);
    if (dir == 1)
        line += "->";
    else if (dir == 2)
        line += "<-";
    else {
        // An unknown direction is shown by its value, so 1F prints as "?1F", and the data still
        // follows.
        line += '?';
        line += kHex[dir >> 4];
        line += kHex[dir & 15];
    }
    for (const char c : data) {
        // Plain char may be signed; without the cast a byte from 80 up would give a negative index
        // into kHex.
        const unsigned char b = static_cast<unsigned char>(c);
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    line += "  |";
    for (const char c : data) {
        const unsigned char b = static_cast<unsigned char>(c);
        line += (b >= 0x20 && b <= 0x7E) ? c : '.';
    }
    line += '|';
    // The direction byte is not counted as data: 150 bytes sent are reported as 149.
    if (originalSize > datagram.size()) {
        char tail[64];
        std::snprintf(tail, sizeof tail, " (cut, %zu bytes sent)", originalSize - 1);
        line += tail;
    }
    return line;
}

namespace {

// The path must leave room for its closing zero, hence >= in the size test. An embedded zero is
// refused because lstat and unlink would stop at it and act on another name than the one bound.
bool MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    if (path.empty() || path.size() >= sizeof(addr.sun_path) || path.find('\0') != std::string::npos)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

std::string Reason(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// 0: nobody listens (stale), 1: a live socket, -1: could not tell (err set).
int ProbeSocket(const sockaddr_un& addr, socklen_t len, int& err) {
    // Connecting a datagram socket sends nothing, so a live receiver sees no stray traffic from
    // the probe.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        err = errno;
        return -1;
    }
    int r;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0)
        r = 1;
    else if (errno == ECONNREFUSED)
        r = 0;
    else if (errno == EPROTOTYPE)
        r = 1; // a stream or seqpacket socket of some other program: in use
    else {
        err = errno;
        r = -1;
    }
    ::close(probe);
    return r;
}

} // namespace

// Drops any earlier binding first. The members change only once the new socket is bound; on
// failure the descriptor is closed, error holds the reason and the object stays closed.
bool TTraceReceiver::Bind(const std::string& path, std::string& error) {
    Close();
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(path, addr, len)) {
        error = "socket path is empty or too long: " + path;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Reason("socket", errno);
        return false;
    }
    auto bindOnce = [&]() -> int {
        // Owner-only (0600) from the moment the file exists: its mode comes from the umask.
        const mode_t oldMask = ::umask(0177);
        const int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
        const int err = r < 0 ? errno : 0;
        ::umask(oldMask);
        return err;
    };
    std::string failure;
    int err = bindOnce();
    // A socket file outlives the process that bound it, so this error alone does not tell a
    // running receiver from a leftover.
    if (err == EADDRINUSE) {
        struct stat st {};
        int probeErr = 0;
        // lstat does not follow links, so a symbolic link counts as not a socket and is left in
        // place.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
            failure = path + " exists and is not a socket; not replaced";
        } else {
            const int probe = ProbeSocket(addr, len, probeErr);
            if (probe == 1)
                failure = "another receiver is listening on " + path;
            else if (probe < 0)
                failure = Reason(("cannot check " + path).c_str(), probeErr);
            else if (::unlink(path.c_str()) < 0 && errno != ENOENT)
                failure = Reason(("cannot remove stale " + path).c_str(), errno);
            else
                err = bindOnce();
        }
    }
    // A refusal above leaves err set as well, so its more exact text takes precedence. A second
    // bind that fails is reported here and not tried again.
    if (failure.empty() && err != 0) failure = Reason(("bind " + path).c_str(), err);
    if (!failure.empty()) {
        ::close(fd);
        error = failure;
        return false;
    }
    struct stat st {};
    // Identifies the file just created, for the comparison in Close.
    if (::lstat(path.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    // More room in bytes; how many datagrams may wait is the system's own limit.
    const int rcvbuf = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    fd_ = fd;
    path_ = path;
    return true;
}

// Does nothing when already closed, so it may be called repeatedly.
void TTraceReceiver::Close() {
    if (fd_ < 0) return;
    struct stat st {};
    // If the path was meanwhile removed and bound by another receiver, the inode or device
    // normally differs and that file stays.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

} // namespace vkr
