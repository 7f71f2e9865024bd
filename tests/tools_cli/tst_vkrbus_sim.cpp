// vkrbus-sim as a program: where it listens, what it answers over TCP and on its
// pseudo-terminal, its bus options, its log, the loopback rule and how it ends.

#include "support/tLoopbackPeer.h"
#include "support/tProcFigures.h"
#include "support/tToolProcess.h"
#include "tools/simbus/uSimBus.h"

#include <QDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

using vkrtest::ProcStatusKiB;
using vkrtest::TProcess;
using vkrtest::TSimServer;

namespace {

#ifdef VKR_ASAN_BUILD
// The sanitizers' runtime needs descriptors and address space of its own (a pipe to probe
// memory, huge shadow mappings): limits on them test the runtime, not the program.
constexpr bool kLimitsTestable = false;
#else
constexpr bool kLimitsTestable = true;
#endif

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

// Sets a resource limit of the running program (util-linux prlimit), e.g. "--nofile=16".
bool Limit(qint64 pid, const QString& limit) {
    TProcess p;
    if (!p.Start("prlimit", {"--pid", QString::number(pid), limit})) return false;
    return p.WaitFinished(10000) && p.ExitCode() == 0;
}

int OpenDescriptors(qint64 pid) {
    return int(
        QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// True when the peer closed the connection (end of file) within timeoutMs.
bool ClosedByPeer(int fd, int timeoutMs = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char ch;
    return ::recv(fd, &ch, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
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

    // The wire behind the converter: two requests sent together are on it back to back, so
    // on a half-duplex pair the first answer meets the second request and both are lost.
    void wireBehindTheEndpoint_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("answer");
        const QStringList bus{"--empty", "--vkr", "A",           "--vkr", "B:NDW",
                              "--delay", "0",     "--wire-rate", "9600"};
        QTest::newRow("full duplex") << bus << QByteArray("RAVKR+021.5\rRBNDW+021.5\r");
        QTest::newRow("half duplex") << bus + QStringList{"--half-duplex"} << QByteArray();
        QTest::newRow("a slow module answers last")
            << QStringList{"--empty", "--vkr", "A", "--vkr", "B:NDW", "--vkr-delay", "A:50"}
            << QByteArray("RBNDW+021.5\rRAVKR+021.5\r");
    }
    void wireBehindTheEndpoint() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, answer);
        TSimServer sim;
        QVERIFY2(sim.Start(args), sim.Failure());
        TClient c(sim.Port());
        QVERIFY(c.Connected());
        QVERIFY(c.Send("TA?TB?"));
        // Nothing (a collision) is looked for a while; answers until they are all there.
        QCOMPARE(ReadFor(c.Fd(), std::max<qsizetype>(answer.size(), 1), answer.isEmpty() ? 300 : 10000),
                 answer);
        QVERIFY(c.Send("TA?")); // alone on the wire it is answered
        QCOMPARE(ReadFor(c.Fd(), 12), QByteArray("RAVKR+021.5\r"));
    }

    // The line is cut when the drop request arrives: closed there and then, no answer first,
    // with nothing else (no timer, no further traffic) needed to notice; the server stays.
    void dropClosesAtOnce_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("request");
        const QByteArray frame41 = vkr::sim::TSimBus::TornexReply(0x41, 1, 0xF3, {}); // a request's shape
        QTest::newRow("tornex") << QStringList{"--drop-at", "0x41", "--delay", "0"} << frame41;
        QTest::newRow("vkr") << QStringList{"--drop-at-vkr", "M", "--delay", "0"} << QByteArray("TM?");
        QTest::newRow("after a request not yet answered")
            << QStringList{"--drop-at-vkr", "M", "--delay", "0"} << QByteArray("TA?TM?");
    }
    void dropClosesAtOnce() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, request);
        TSimServer sim;
        QVERIFY2(sim.Start(args), sim.Failure());
        TClient c(sim.Port());
        QVERIFY(c.Connected());
        QVERIFY(c.Send(request));
        QVERIFY(ClosedByPeer(c.Fd()));
        char ch;
        QCOMPARE(::recv(c.Fd(), &ch, 1, 0), ssize_t(0)); // no answer came before the end
        TClient next(sim.Port());
        QVERIFY(next.Connected());
        QVERIFY(next.Send("AT\r"));
        QCOMPARE(ReadFor(next.Fd(), 6), QByteArray("\r\nOK\r\n"));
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

    // At most 64 connections at once: the 65th is accepted and closed with a line on stderr;
    // once one of the 64 goes, a new one is served.
    void connectionLimit() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<TClient>(sim.Port()));
            QVERIFY(clients.back()->Connected());
        }
        QVERIFY(clients.back()->Send("AT\r"));
        QCOMPARE(ReadFor(clients.back()->Fd(), 6), QByteArray("\r\nOK\r\n")); // all 64 are in
        TClient extra(sim.Port());
        QVERIFY(extra.Connected());
        QVERIFY(ClosedByPeer(extra.Fd()));
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("\\] (closed: 64 connections are served already)$"),
                                       cap, 10000, true));
        clients.front().reset();
        // A newcomer turned away sees the close (its read ends at once); one served answers.
        QByteArray answer;
        QElapsedTimer t;
        t.start();
        do {
            TClient next(sim.Port());
            QVERIFY(next.Send("AT\r"));
            answer = ReadFor(next.Fd(), 6, 2000);
        } while (answer.isEmpty() && t.elapsed() < 20000);
        QCOMPARE(answer, QByteArray("\r\nOK\r\n"));
    }

    // A client that sends without end keeps the program's memory level, and one that never
    // reads what its echoing bus sends back holds up nobody else.
    void memoryStaysLevelUnderFloods() {
        TSimServer sim;
        QVERIFY2(sim.Start({"--echo"}), sim.Failure());
        const qint64 pid = sim.Process().Pid();
        TClient flood(sim.Port());
        QVERIFY(flood.Connected());
        QVERIFY(flood.Send("AT\r"));
        QCOMPARE(ReadFor(flood.Fd(), 3 + 6), QByteArray("AT\r\r\nOK\r\n"));
        const int64_t before = ProcStatusKiB("VmRSS", pid);
        QVERIFY(before > 0);
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((uint32_t(i) * 7919u) >> 3); // frames, VKR requests and noise alike
        int sentMiB = 0;
        ::fcntl(flood.Fd(), F_SETFL, O_NONBLOCK);
        QElapsedTimer t;
        t.start();
        // Never reading the echo: the sending side fills up and blocks, the program drops.
        while (sentMiB < 48 && t.elapsed() < 60000) {
            qsizetype off = 0;
            while (off < chunk.size() && t.elapsed() < 60000) {
                const ssize_t n =
                    ::send(flood.Fd(), chunk.constData() + off, chunk.size() - off, MSG_NOSIGNAL);
                if (n > 0)
                    off += n;
                else
                    ::usleep(1000);
            }
            ++sentMiB;
        }
        QVERIFY(sentMiB >= 16);
        TClient other(sim.Port());
        QVERIFY(other.Send("AT\r"));
        QCOMPARE(ReadFor(other.Fd(), 3 + 6), QByteArray("AT\r\r\nOK\r\n"));
        const int64_t after = ProcStatusKiB("VmRSS", pid);
        // AddressSanitizer keeps freed memory in quarantine: the bound means nothing there.
        if (kResidentBoundsHold)
            QVERIFY2(after - before < 32 * 1024, qPrintable(QString("%1 -> %2 KiB").arg(before).arg(after)));
    }

    // Out of descriptors: accepting pauses (one line per pause) instead of spinning, and goes
    // on once descriptors are free again.
    void acceptBacksOffWithoutDescriptors() {
        if (!kLimitsTestable) QSKIP("descriptor limits are the sanitizer runtime's own business");
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        const qint64 pid = sim.Process().Pid();
        const int limit = OpenDescriptors(pid) + 2;
        QVERIFY(Limit(pid, QString("--nofile=%1:").arg(limit))); // the soft limit only
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < 6; ++i)
            clients.push_back(std::make_unique<TClient>(sim.Port())); // queued by the kernel all the same
        QString cap;
        QVERIFY(sim.Process().WaitLine(
            QRegularExpression("(cannot accept a connection: Too many open files)"), cap, 10000, true));
        QTest::qWait(1000);
        // 200 ms pauses: a handful of lines in a second, not thousands.
        QVERIFY(sim.Process().Errors().count("cannot accept") <= 12);
        QVERIFY(Limit(pid, "--nofile=1024:"));
        QVERIFY(clients.back()->Send("AT\r"));
        QCOMPARE(ReadFor(clients.back()->Fd(), 6, 20000), QByteArray("\r\nOK\r\n"));
    }

    // A connection whose bus cannot start (no room for its thread) is closed with the reason;
    // the program and the other connections go on.
    void busThatCannotStart() {
        if (!kLimitsTestable) QSKIP("address-space limits are the sanitizer runtime's own business");
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        const qint64 pid = sim.Process().Pid();
        TClient first(sim.Port());
        QVERIFY(first.Send("AT\r"));
        QCOMPARE(ReadFor(first.Fd(), 6), QByteArray("\r\nOK\r\n"));
        const int64_t size = ProcStatusKiB("VmSize", pid);
        QVERIFY(Limit(pid, QString("--as=%1").arg((size + 16 * 1024) * 1024)));
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < 8; ++i)
            clients.push_back(std::make_unique<TClient>(sim.Port()));
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("\\] (closed: its bus cannot start: .+)$"), cap,
                                       10000, true));
        QVERIFY(sim.Process().Running());
        QVERIFY(first.Send("AT\r"));
        QCOMPARE(ReadFor(first.Fd(), 6), QByteArray("\r\nOK\r\n"));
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
