#pragma once
// Test side of the trace socket: a receiver bound in a private runtime folder.

#include "comm/uTraceSwitch.h"
#include "tools/vkrtrace/uTraceReceiver.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <poll.h>
#include <sys/socket.h>

namespace vkrtest {

// Points XDG_RUNTIME_DIR at a fresh folder for its lifetime (VKRSCANER_TRACE_SOCKET, which
// would come first, unset) and puts the old values back.
class TRuntimeDir {
public:
    TRuntimeDir()
        : hadOld_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), old_(qgetenv("XDG_RUNTIME_DIR")),
          hadSocket_(qEnvironmentVariableIsSet("VKRSCANER_TRACE_SOCKET")),
          oldSocket_(qgetenv("VKRSCANER_TRACE_SOCKET")) {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
        qunsetenv("VKRSCANER_TRACE_SOCKET");
    }
    ~TRuntimeDir() {
        if (hadOld_)
            qputenv("XDG_RUNTIME_DIR", old_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        if (hadSocket_) qputenv("VKRSCANER_TRACE_SOCKET", oldSocket_);
    }
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    std::string socketPath() const {
        return (dir_.path() + QLatin1Char('/') + vkr::kTraceSocketName).toStdString();
    }

private:
    QTemporaryDir dir_;
    bool hadOld_;
    QByteArray old_;
    bool hadSocket_;
    QByteArray oldSocket_;
};

// Waits up to timeoutMs for one datagram on fd. False when none came.
inline bool ReceiveDatagram(int fd, QByteArray& out, int timeoutMs = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    QByteArray buf(static_cast<qsizetype>(vkr::kTraceReceiveBuffer), '\0');
    const ssize_t n = ::recv(fd, buf.data(), static_cast<size_t>(buf.size()), MSG_DONTWAIT);
    if (n < 0) return false;
    buf.truncate(n);
    out = buf;
    return true;
}

// True when nothing is waiting on fd.
inline bool NothingWaiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

} // namespace vkrtest
