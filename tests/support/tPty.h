#pragma once
// A pseudo-terminal pair made by the test: the port under test opens the slave
// (through VKRSCANER_COM<n>), the test plays the far end on the master.

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/uSync.h"

namespace vkrtest {

// Points COM n at a path that cannot exist. A freed pseudo-terminal number is soon
// handed to another test's pair, and a root process is not kept out by TIOCEXCL: a
// stale mapping would open, flush and read that other test's line. Unsetting the
// variable instead would fall back to a real device node.
inline void UnmapComPort(int n) {
    setenv(QByteArray("VKRSCANER_COM" + QByteArray::number(n)).constData(), "/nonexistent/vkrscaner-unmapped",
           1);
}

// Opens a pseudo-terminal pair for a bus line: both ends close-on-exec, the slave raw (no echo
// before the port under test sets the line itself). False when no pair could be made.
inline bool OpenRawPty(int& master, int& slave, QByteArray& path) {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    path = name;
    return true;
}

struct TPty {
    int master = -1;
    int slave = -1; // held so the pair outlives the port's close and reopen, and so
                    // its number is not reused while the test may still open the path
    QByteArray path;
    mutable QList<int> mapped;

    TPty() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t); // no echo before the port sets the line itself
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~TPty() {
        for (int n : mapped)
            UnmapComPort(n);
        CloseMaster();
        if (slave >= 0) ::close(slave);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    bool ok() const { return master >= 0; }
    // Maps COM n to this pair for the code under test.
    void MapAs(int n) const {
        mapped.append(n);
        setenv(QByteArray("VKRSCANER_COM" + QByteArray::number(n)).constData(), path.constData(), 1);
    }
    void CloseMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }

    void WriteAll(const QByteArray& d) const {
        qsizetype off = 0;
        while (off < d.size()) {
            const ssize_t n = ::write(master, d.constData() + off, size_t(d.size() - off));
            if (n > 0) {
                off += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }

    // Reads until count bytes came or timeoutMs passed without completing.
    QByteArray ReadExactly(qsizetype count, int timeoutMs = 10000) const {
        QByteArray out;
        const uint32_t t0 = vkr::GetTickCount();
        while (out.size() < count && vkr::GetTickCount() - t0 < uint32_t(timeoutMs)) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::read(master, buf, std::min<qsizetype>(sizeof buf, count - out.size()));
            if (n > 0) out.append(buf, n);
        }
        return out;
    }

    // Everything that arrives within ms (for checks that nothing came).
    QByteArray ReadFor(int ms) const {
        QByteArray out;
        const uint32_t t0 = vkr::GetTickCount();
        while (vkr::GetTickCount() - t0 < uint32_t(ms)) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) out.append(buf, n);
        }
        return out;
    }
};

} // namespace vkrtest
