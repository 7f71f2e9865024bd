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

#include "support/tLoopback.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

extern char** environ;

namespace vkrtest {

inline QString SimPath() {
    return QStringLiteral(VKRBUS_SIM_PATH);
}

// A child program with its stdout and stderr read through pipes. Started with posix_spawn (no
// fork of this possibly multi-threaded test, which also keeps ThreadSanitizer builds working),
// through setpriv --pdeathsig, so the child also ends when the test dies without cleaning up
// (a crash, a sanitizer's abort, ctest's timeout kill). Start it from the test's main thread:
// the signal follows the end of the thread that started it.
class TProcess {
public:
    TProcess() = default;
    ~TProcess() {
        Stop();
        for (int& fd : fds_)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // env: NAME=VALUE entries put over this process's environment. stdoutFd: a descriptor that
    // becomes the program's standard output instead of the pipe (Output() stays empty).
    bool Start(const QString& program, const QStringList& args, const QStringList& env = {},
               int stdoutFd = -1) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        if (::pipe2(err, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, stdoutFd >= 0 ? stdoutFd : out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        QList<QByteArray> argv;
        if (parentDeathSignal_ && QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable())
            argv << "/usr/bin/setpriv"
                 << "--pdeathsig"
                 << "TERM"
                 << "--";
        argv << QFile::encodeName(program);
        for (const QString& a : args)
            argv << a.toLocal8Bit();
        std::vector<char*> av;
        for (QByteArray& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        QList<QByteArray> envs;
        QStringList names;
        for (const QString& e : env)
            names << e.section('=', 0, 0);
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!names.contains(QString::fromLocal8Bit(entry.left(entry.indexOf('='))))) envs << entry;
        }
        for (const QString& e : env)
            envs << e.toLocal8Bit();
        std::vector<char*> ev;
        for (QByteArray& e : envs)
            ev.push_back(e.data());
        ev.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        fds_[0] = out[0];
        fds_[1] = err[0];
        for (int fd : fds_)
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        if (rc != 0) return false;
        pid_ = pid;
        return true;
    }

    // Ends the program by its pid: SIGTERM, and SIGKILL if it is still there after 5 s.
    void Stop() {
        if (!Running()) return;
        ::kill(pid_, SIGTERM);
        if (!WaitFinished(5000)) {
            ::kill(pid_, SIGKILL);
            WaitFinished(5000);
        }
    }
    bool Running() {
        Reap();
        return pid_ > 0 && !finished_;
    }
    qint64 Pid() const { return pid_; }
    // Off: the program is started directly, without setpriv (whose start would count in Usage).
    void SetParentDeathSignal(bool on) { parentDeathSignal_ = on; }
    // The resources the ended program used (CPU times, peak resident size), as wait4 reports them.
    const rusage& Usage() const { return usage_; }

    // Waits for the end, reading its output meanwhile. True when it ended.
    bool WaitFinished(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            Pump(0);
            if (Reap()) {
                Pump(0);
                return true;
            }
            if (t.elapsed() >= timeoutMs) return false;
            Pump(fds_[0] < 0 && fds_[1] < 0 ? 1 : 20); // both closed: it is about to end
        }
    }
    // Exit status; -1 when it ended by a signal (or has not ended).
    int ExitCode() const { return finished_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    // Waits until a whole stdout (or stderr) line matches re; the first capture group is returned.
    bool WaitLine(const QRegularExpression& re, QString& capture, int timeoutMs = 10000,
                  bool fromStderr = false) {
        QElapsedTimer t;
        t.start();
        const int k = fromStderr ? 1 : 0;
        for (;;) {
            int nl;
            while ((nl = buf_[k].indexOf('\n', scanned_[k])) >= 0) {
                const QString line = QString::fromLocal8Bit(buf_[k].mid(scanned_[k], nl - scanned_[k]));
                scanned_[k] = nl + 1;
                const auto m = re.match(line);
                if (m.hasMatch()) {
                    capture = m.captured(1);
                    return true;
                }
            }
            if (t.elapsed() >= timeoutMs) return false;
            if (!Pump(50) && !Running()) return false;
        }
    }
    QByteArray Output() {
        Pump(0);
        return buf_[0];
    }
    QByteArray Errors() {
        Pump(0);
        return buf_[1];
    }

private:
    // Reads what the pipes hold, waiting up to waitMs for something. True when bytes came.
    bool Pump(int waitMs) {
        pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (::poll(p, 2, waitMs) <= 0) return false;
        bool got = false;
        for (int k = 0; k < 2; ++k) {
            if (fds_[k] < 0) continue;
            char b[65536];
            ssize_t n;
            while ((n = ::read(fds_[k], b, sizeof b)) > 0) {
                buf_[k].append(b, int(n));
                got = true;
            }
            if (n == 0) ::close(std::exchange(fds_[k], -1)); // the program closed it
        }
        return got;
    }
    bool Reap() {
        if (pid_ <= 0) return false;
        if (finished_) return true;
        if (::wait4(pid_, &status_, WNOHANG, &usage_) == pid_) finished_ = true;
        return finished_;
    }

    pid_t pid_ = -1;
    bool parentDeathSignal_ = true;
    bool finished_ = false;
    rusage usage_{};
    int status_ = 0;
    int fds_[2] = {-1, -1};
    QByteArray buf_[2];
    int scanned_[2] = {0, 0};
};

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

    // accepter: the gensio stack in front of tcp, e.g. "telnet(rfc2217)," for an RFC 2217 converter.
    bool Start(const QStringList& busArgs, const QByteArray& accepter = {}) {
        if (!dir_.isValid()) return Fail("no temporary folder");
        const QString a = dir_.filePath("A"), b = dir_.filePath("B");
        line_ = a;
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
            f.write("%YAML 1.1\n---\nconnection: &bus\n  accepter: " + accepter + "tcp,127.0.0.1," +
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
    // The converter's side of the pseudo-terminal pair (the line ser2net sets).
    QString LinePath() const { return line_; }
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
    QString line_;
    QByteArray failure_, log_;
};

// A file of the folder with this text; its path, or empty when it could not be written.
inline QString WriteTextFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    return f.fileName();
}

} // namespace vkrtest
