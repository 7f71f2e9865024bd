// vkrbus-sim as a program: where it listens, what it answers over TCP and on its
// pseudo-terminal, its bus options, its log, the loopback rule and how it ends.

#include "platform_socket/tLoopbackPeer.h"
#include "tools_cli/tToolProcess.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

using vkrtest::TProcess;
using vkrtest::TSimServer;

namespace {

// A plain TCP client with blocking calls and timeouts.
class TClient {
public:
    explicit TClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const QByteArray& b) { return ::send(fd_, b.constData(), b.size(), MSG_NOSIGNAL) == b.size(); }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Reads from fd until want bytes came or timeoutMs passed.
QByteArray ReadFor(int fd, qsizetype want, int timeoutMs = 10000) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < want && t.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, int(n));
    }
    return got;
}

} // namespace

class TstVkrbusSim : public QObject {
    Q_OBJECT
private slots:
    void tcpAnswersEachConnectionOnItsOwnBus() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        QVERIFY(sim.Port() != 0);
        TClient a(sim.Port()), b(sim.Port());
        QVERIFY(a.Connected() && b.Connected());
        QVERIFY(a.Send("T"));
        QVERIFY(b.Send("AT\r")); // b's request does not disturb a's half-sent one
        QCOMPARE(ReadFor(b.Fd(), 6), QByteArray("\r\nOK\r\n"));
        QVERIFY(a.Send("A?"));
        QCOMPARE(ReadFor(a.Fd(), 12), QByteArray("RAVKR+021.5\r"));
    }

    void busOptionsAndLog() {
        TSimServer sim;
        QVERIFY2(sim.Start({"--empty", "--vkr", "B:NDW", "--echo", "--log"}), sim.Failure());
        TClient c(sim.Port());
        QVERIFY(c.Connected());
        QVERIFY(c.Send("TB?"));
        QCOMPARE(ReadFor(c.Fd(), 15), QByteArray("TB?RBNDW+021.5\r"));
        QVERIFY(c.Send("AT\r"));
        QCOMPARE(ReadFor(c.Fd(), 3), QByteArray("AT\r"));
        QCOMPARE(ReadFor(c.Fd(), 1, 300), QByteArray()); // the echo only: no modem on this bus
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("\\] rx 3: (54 42 3F \\|TB\\?\\|)$"), cap, 10000,
                                       true));
        QVERIFY(sim.Process().WaitLine(QRegularExpression("\\] rx 3: (41 54 0D \\|AT\\.\\|)$"), cap, 10000,
                                       true));
    }

    void pseudoTerminal() {
        TSimServer sim;
        QVERIFY2(sim.Start({}, {"--no-tcp", "--pty"}), sim.Failure());
        QVERIFY(sim.Pty().startsWith("/dev/pts/"));
        const int fd = ::open(sim.Pty().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        QCOMPARE(::write(fd, "Tz?", 3), ssize_t(3));
        QCOMPARE(ReadFor(fd, 12), QByteArray("RzLXF+021.5\r"));
        ::close(fd);
        // The line stays served when its user goes: a second user gets answers too.
        const int again = ::open(sim.Pty().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(again >= 0);
        QCOMPARE(::write(again, "AT\r", 3), ssize_t(3));
        QCOMPARE(ReadFor(again, 6), QByteArray("\r\nOK\r\n"));
        ::close(again);
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("non-loopback address")
            << QStringList{"--listen", "192.0.2.1:10001"} << 2
            << "refusing to listen on the non-loopback address 192.0.2.1:10001";
        QTest::newRow("any address") << QStringList{"--listen", "0.0.0.0:0"} << 2
                                     << "refusing to listen on the non-loopback address 0.0.0.0:0";
        QTest::newRow("bad port") << QStringList{"--listen", "127.0.0.1:70000"} << 2
                                  << "'70000' is not a port number";
        QTest::newRow("host name") << QStringList{"--listen", "example.org:1"} << 2
                                   << "'example.org' is not a numeric address";
        QTest::newRow("bad bus option") << QStringList{"--delay", "soon"} << 2 << "--delay";
        QTest::newRow("nothing to serve") << QStringList{"--no-tcp"} << 2 << "nothing to serve";
        QTest::newRow("missing tty") << QStringList{"--no-tcp", "--tty", "/nonexistent/tty"} << 1
                                     << "cannot open /nonexistent/tty";
    }
    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        TProcess p;
        QVERIFY(p.Start(vkrtest::SimPath(), args));
        QVERIFY(p.WaitFinished(10000));
        QCOMPARE(p.ExitCode(), status);
        QVERIFY(p.Output().isEmpty()); // it never said it listens
        QVERIFY2(QString::fromLocal8Bit(p.Errors()).contains(message), p.Errors().constData());
    }

    void busyPort() {
        vkrtest::TLoopbackPeer taken;
        TProcess p;
        QVERIFY(p.Start(vkrtest::SimPath(), {"--listen", "127.0.0.1:" + QString::number(taken.Port())}));
        QVERIFY(p.WaitFinished(10000));
        QCOMPARE(p.ExitCode(), 1);
        QVERIFY(p.Errors().contains("cannot listen on 127.0.0.1:" + QByteArray::number(taken.Port())));
    }

    void endsOnSigterm() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        TClient c(sim.Port());
        QVERIFY(c.Connected());
        QVERIFY(c.Send("AT\r"));
        QCOMPARE(ReadFor(c.Fd(), 6), QByteArray("\r\nOK\r\n")); // served, not just queued
        ::kill(pid_t(sim.Process().Pid()), SIGTERM);
        QVERIFY(sim.Process().WaitFinished(10000));
        QCOMPARE(sim.Process().ExitCode(), 0); // ended normally, not by the signal
        char ch;
        QCOMPARE(::recv(c.Fd(), &ch, 1, 0), ssize_t(0)); // its connections were closed
    }
};

QTEST_GUILESS_MAIN(TstVkrbusSim)
#include "tst_vkrbus_sim.moc"
