// A simulated bus that answers at one line rate only: in process, and through vkrbus-sim's
// pseudo-terminal, whose master reports the rate the other side set.

#include "platform/uComPortTermios2.h"
#include "platform/uExceptions.h"
#include "protocols/uTornex97.h"
#include "support/tToolProcess.h"
#include "tools/simbus/uSimBus.h"

#include <QtTest>

#include <fcntl.h>
#include <mutex>
#include <termios.h>

using namespace vkr;
using namespace vkr::sim;

namespace {

const TBytes kRequest = Tornex97Frame(0x41, 1, 0xF3);

// What the bus sends back to one request, once it is quiet again.
TBytes Exchange(TSimBus& bus, const TBytes& request) {
    std::mutex m;
    TBytes got;
    bus.SetSink([&](const TBytes& b) {
        std::lock_guard<std::mutex> g(m);
        got += b;
    });
    bus.Write(request);
    bus.WaitIdle(5000);
    bus.SetSink({});
    return got;
}

// Reads from fd until want bytes came or waitMs passed since the last byte.
TBytes ReadFor(int fd, int want, int waitMs) {
    TBytes got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) break;
        char b[256];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, int(n));
    }
    return got;
}

} // namespace

class TstLineRate : public QObject {
    Q_OBJECT
private slots:
    void inProcess_data() {
        QTest::addColumn<int>("busRate");  // the config's lineRate
        QTest::addColumn<int>("lineRate"); // what the host reports (0: nothing reported)
        QTest::addColumn<bool>("answers");
        QTest::newRow("matching rate") << 38400 << 38400 << true;
        QTest::newRow("another rate") << 38400 << 9600 << false;
        QTest::newRow("no rate reported") << 38400 << 0 << false;
        QTest::newRow("any rate without the option") << 0 << 1200 << true;
    }
    void inProcess() {
        QFETCH(int, busRate);
        QFETCH(int, lineRate);
        QFETCH(bool, answers);
        TBusConfig c = TBusConfig::Empty();
        c.AddTornex(0x41, "Brexo IO16");
        c.echo = true;
        c.replyDelayMs = 0;
        c.lineRate = busRate;
        TSimBus bus(c);
        bus.SetLineRate(uint32_t(lineRate));
        const TBytes reply = TSimBus::TornexReply(0x41, 1, 0xF3, "Brexo IO16");
        // The echo is the line's own: it comes at any rate.
        QCOMPARE(Exchange(bus, kRequest), answers ? kRequest + reply : kRequest);
        QCOMPARE(bus.Stats().tornexRequests, answers ? 1 : 0);
        QCOMPARE(bus.Stats().noiseBytes, answers ? 0 : int(kRequest.size()));
    }

    // A request begun at one rate and finished after the rate changed is lost, and the next
    // one at the right rate is answered.
    void rateChangeMidRequest() {
        TBusConfig c = TBusConfig::Empty();
        c.AddTornex(0x41, "x");
        c.replyDelayMs = 0;
        c.lineRate = 19200;
        TSimBus bus(c);
        bus.SetLineRate(19200);
        bus.Write(kRequest.left(3));
        bus.SetLineRate(9600);
        QCOMPARE(Exchange(bus, kRequest.mid(3)), TBytes());
        bus.SetLineRate(19200);
        QCOMPARE(Exchange(bus, kRequest), TSimBus::TornexReply(0x41, 1, 0xF3, "x"));
        QCOMPARE(bus.Stats().tornexRequests, 1);
    }

    void option() {
        const TBusConfig c = TBusConfig::FromArgs({"--line-rate", "250000"});
        QCOMPARE(c.lineRate, 250000);
        QCOMPARE(TBusConfig::FromArgs(c.ToArgs()).lineRate, 250000);
        QVERIFY(!TBusConfig::DefaultBus().ToArgs().contains("--line-rate"));
        QVERIFY(TBusConfig::HelpText().contains("--line-rate BAUD"));
        try {
            TBusConfig::FromArgs({"--line-rate=0"});
            QFAIL("0 accepted");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("option --line-rate: '0' is not a number from 1 to 12000000"));
        }
    }

    // vkrbus-sim --pty: the rate the scanner's side sets decides, standard or not.
    void behindPseudoTerminal_data() {
        QTest::addColumn<int>("busRate");
        QTest::addColumn<int>("setRate");
        QTest::addColumn<bool>("answers");
        QTest::newRow("another rate") << 38400 << 9600 << false;
        QTest::newRow("the bus's rate") << 38400 << 38400 << true;
        QTest::newRow("a rate outside the standard list") << 250000 << 250000 << true;
    }
    void behindPseudoTerminal() {
        QFETCH(int, busRate);
        QFETCH(int, setRate);
        QFETCH(bool, answers);
        vkrtest::TSimServer sim;
        QVERIFY2(sim.Start({"--empty", "--tornex", "0x41:Brexo IO16", "--delay", "0", "--line-rate",
                            QString::number(busRate)},
                           {"--no-tcp", "--pty"}),
                 sim.Failure());
        const int fd =
            ::open(QFile::encodeName(sim.Pty()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios t{};
        QCOMPARE(::tcgetattr(fd, &t), 0);
        ::cfmakeraw(&t);
        QCOMPARE(::tcsetattr(fd, TCSANOW, &t), 0);
        QCOMPARE(detail::SetTermiosSpeed(fd, uint32_t(setRate)), 0);
        QCOMPARE(::write(fd, kRequest.constData(), size_t(kRequest.size())), ssize_t(kRequest.size()));
        const TBytes reply = TSimBus::TornexReply(0x41, 1, 0xF3, "Brexo IO16");
        // Silence is judged after a wait far beyond the bus's reply delay.
        QCOMPARE(ReadFor(fd, int(reply.size()), answers ? 10000 : 500), answers ? reply : TBytes());
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TstLineRate)
#include "tst_line_rate.moc"
