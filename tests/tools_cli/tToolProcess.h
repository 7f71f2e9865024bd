#pragma once
// Programs a test starts: each is stopped by its own pid (SIGTERM, then SIGKILL) when its
// object goes, also when the test fails half-way.
//
//   TSimServer sim;                        // vkrbus-sim on 127.0.0.1, ephemeral port
//   QVERIFY2(sim.Start({"--delay", "5"}), sim.Failure());
//   TSer2netChain chain;                   // ser2net -> socat pty pair -> vkrbus-sim
//   QVERIFY2(chain.Start({}), chain.Failure());
//
// VKRBUS_SIM_PATH and VKRSCAN_PATH are set by the test's build.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace vkrtest {

inline QString SimPath() {
    return QStringLiteral(VKRBUS_SIM_PATH);
}

class TProcess {
public:
    TProcess() { p_.setProcessChannelMode(QProcess::SeparateChannels); }
    ~TProcess() { Stop(); }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Start(const QString& program, const QStringList& args) {
        p_.start(program, args);
        return p_.waitForStarted(10000);
    }
    // Ends the program by its pid: SIGTERM, and SIGKILL if it is still there after 5 s.
    void Stop() {
        if (p_.state() == QProcess::NotRunning) return;
        const qint64 pid = p_.processId();
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
        if (!p_.waitForFinished(5000)) {
            if (pid > 0) ::kill(pid_t(pid), SIGKILL);
            p_.waitForFinished(5000);
        }
    }
    bool Running() const { return p_.state() != QProcess::NotRunning; }
    qint64 Pid() const { return p_.processId(); }

    // Waits until a whole stdout (or stderr) line matches re; the first capture group is returned.
    bool WaitLine(const QRegularExpression& re, QString& capture, int timeoutMs = 10000,
                  bool fromStderr = false) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            QByteArray& buf = fromStderr ? err_ : out_;
            buf += fromStderr ? p_.readAllStandardError() : p_.readAllStandardOutput();
            int nl;
            while ((nl = buf.indexOf('\n', scanned(fromStderr))) >= 0) {
                const QString line =
                    QString::fromLocal8Bit(buf.mid(scanned(fromStderr), nl - scanned(fromStderr)));
                scanned(fromStderr) = nl + 1;
                const auto m = re.match(line);
                if (m.hasMatch()) {
                    capture = m.captured(1);
                    return true;
                }
            }
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || (p_.state() == QProcess::NotRunning && !p_.bytesAvailable())) return false;
            p_.waitForReadyRead(std::min(left, 100));
        }
    }
    QByteArray Output() {
        out_ += p_.readAllStandardOutput();
        return out_;
    }
    QByteArray Errors() {
        err_ += p_.readAllStandardError();
        return err_;
    }
    QProcess& Process() { return p_; }

private:
    int& scanned(bool e) { return e ? errScanned_ : outScanned_; }
    QProcess p_;
    QByteArray out_, err_;
    int outScanned_ = 0, errScanned_ = 0;
};

// A loopback port free right now (bound once and released).
inline uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something accepts TCP connections on 127.0.0.1:port.
inline bool WaitForListener(uint16_t port, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        ::usleep(50 * 1000);
    }
    return false;
}

// vkrbus-sim with a TCP server on an ephemeral loopback port (plus whatever args add).
class TSimServer {
public:
    bool Start(const QStringList& busArgs, const QStringList& endpointArgs = {"--listen", "127.0.0.1:0"}) {
        if (!proc_.Start(SimPath(), endpointArgs + busArgs)) return Fail("vkrbus-sim did not start");
        QString cap;
        if (endpointArgs.contains("--listen")) {
            if (!proc_.WaitLine(QRegularExpression("^listening on tcp 127\\.0\\.0\\.1:(\\d+)$"), cap))
                return Fail("vkrbus-sim printed no TCP port");
            port_ = uint16_t(cap.toUInt());
        }
        if (endpointArgs.contains("--pty")) {
            if (!proc_.WaitLine(QRegularExpression("^listening on pty (\\S+)$"), cap))
                return Fail("vkrbus-sim printed no pseudo-terminal");
            pty_ = cap;
        }
        if (endpointArgs.contains("--tty")) {
            if (!proc_.WaitLine(QRegularExpression("^listening on tty (.+)$"), cap))
                return Fail("vkrbus-sim did not take the tty");
        }
        return true;
    }
    uint16_t Port() const { return port_; }
    QString Pty() const { return pty_; }
    QByteArray ConnectionString() const {
        return "provider=TCP_CLIENT;host=127.0.0.1;port=" + QByteArray::number(port_);
    }
    const char* Failure() const { return failure_.constData(); }
    TProcess& Process() { return proc_; }

private:
    bool Fail(const char* what) {
        failure_ = QByteArray(what) + ": " + proc_.Errors();
        return false;
    }
    TProcess proc_;
    uint16_t port_ = 0;
    QString pty_;
    QByteArray failure_;
};

// A real converter in the path: ser2net (raw TCP on a loopback port) on one end of a socat
// pseudo-terminal pair, vkrbus-sim on the other end.
class TSer2netChain {
public:
    ~TSer2netChain() { // the converter first, the line last
        ser2net_.reset();
        sim_.Process().Stop();
        socat_.Stop();
    }

    bool Start(const QStringList& busArgs) {
        if (!dir_.isValid()) return Fail("no temporary folder");
        const QString a = dir_.filePath("A"), b = dir_.filePath("B");
        if (!socat_.Start("socat", {"-d", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}))
            return Fail("socat did not start");
        QString cap;
        if (!socat_.WaitLine(QRegularExpression("(starting data transfer loop)"), cap, 10000, true))
            return Fail("socat made no pseudo-terminal pair", socat_.Errors());
        if (!sim_.Start(busArgs, {"--no-tcp", "--tty", b})) return Fail(sim_.Failure());
        // The port is picked free and handed over; if someone takes it meanwhile, try another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            const QString cfg = dir_.filePath("ser2net.yaml");
            QFile f(cfg);
            if (!f.open(QIODevice::WriteOnly)) return Fail("cannot write the ser2net configuration");
            f.write("%YAML 1.1\n---\nconnection: &bus\n  accepter: tcp,127.0.0.1," +
                    QByteArray::number(port_) + "\n  connector: serialdev," + a.toLocal8Bit() +
                    ",9600n81,local\n  options:\n    kickolduser: true\n");
            f.close();
            ser2net_ = std::make_unique<TProcess>();
            if (!ser2net_->Start("ser2net", {"-n", "-d", "-c", cfg})) return Fail("ser2net did not start");
            if (WaitForListener(port_, 10000)) return true;
            log_ += ser2net_->Errors() + ser2net_->Output();
            ser2net_.reset();
        }
        return Fail("ser2net did not listen", log_);
    }
    uint16_t Port() const { return port_; }
    QByteArray ConnectionString() const {
        return "provider=TCP_CLIENT;host=127.0.0.1;port=" + QByteArray::number(port_);
    }
    const char* Failure() const { return failure_.constData(); }

private:
    bool Fail(const char* what, const QByteArray& more = {}) {
        failure_ = QByteArray(what) + (more.isEmpty() ? QByteArray() : ": " + more);
        return false;
    }
    QTemporaryDir dir_;
    TProcess socat_;
    TSimServer sim_;
    std::unique_ptr<TProcess> ser2net_;
    uint16_t port_ = 0;
    QByteArray failure_, log_;
};

} // namespace vkrtest
