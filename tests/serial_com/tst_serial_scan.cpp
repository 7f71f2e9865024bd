// Whole scans over "provider=SERIAL_PORT;comport=N": the scanner thread drives the
// COM-port channel, whose port is the slave of a pseudo-terminal pair; the simulated
// bus answers behind the master, carried by a thread of the test.

#include "comm/uci_ProviderFactory.h"
#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"
#include "serial/uci_ISerialPortInterface.h"
#include "support/tPtyBus.h"
#include "support/tScanRecorder.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QtTest>

using namespace vkr;
using vkrtest::TPtyBus;
using namespace vkr::sim;
using vkrtest::TScanRecorder;

namespace {

constexpr int kScanDeadlineMs = 180000; // generous: a loaded 2-core machine
constexpr uint32_t kBaud = 115200;

IPtr<ICommunicationInterface> openChannel(int comNumber) {
    IPtr<ICommunicationInterface> ch;
    if (!CreateChannel("provider=SERIAL_PORT;comport=" + TBytes::number(comNumber) +
                           ";baudrate=" + TBytes::number(kBaud),
                       ch))
        return {};
    if (!ch->Open()) return {};
    return ch;
}

struct TClosedCount {
    int n = 0;
    void hit(ICommunicationInterface*) { ++n; }
};

} // namespace

class TstSerialScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(RegisterChannelKind(&kSerialPortKind)); }
    void cleanupTestCase() { UnregisterProvider(&kSerialPortKind); }

    void wholeScan() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TPtyBus line(cfg);
        line.pty.MapAs(80);
        auto ch = openChannel(80);
        QVERIFY(ch);
        const double charTime = ch->GetCharTime();
        QCOMPARE(charTime, 1000.0 / kBaud * 10);

        // A silent address waits the timeout plus (request + 5) character times.
        const TBytes probe = Tornex97Frame(0x02, 1, 0xF3);
        QVERIFY(!cfg.FindTornex(0x02));
        const int64_t silentFloor = TCommunicationInterface::FirstDeadlineSpan(75, probe.size(), charTime);
        QCOMPARE(silentFloor, 75 + 2); // ceil(13 * 0.0868)
        TBytes reply;
        uint32_t t0 = GetTickCount();
        ch->Query(probe, 75, reply,
                  [](const TBytes& r) -> int16_t { return int16_t(Tornex97CheckReply(r)); });
        QVERIFY(GetTickCount() - t0 >= silentFloor);
        QVERIFY(reply.isEmpty());
        QVERIFY(line.bus->WaitIdle(10000));
        line.bus->ResetStats();

        TVkrScaner s;
        TScanRecorder rec(s, ch);
        s.SetScanTornex(true);
        s.SetScanVkr(true);
        t0 = GetTickCount();
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        const uint32_t took = GetTickCount() - t0;

        vkrtest::CompareWholeScan(rec.Messages(), rec.LockedMessages(), cfg);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!ch->GetActive());
        // Every request reached the bus whole: nothing lost, nothing garbled on the line.
        const TBusStats st = line.bus->Stats();
        QCOMPARE(st.modemCommands, 1);
        QCOMPARE(st.tornexRequests, 254);
        QCOMPARE(st.vkrRequests, 61);
        QCOMPARE(st.badFrames + st.noiseBytes, 0);
        int silent = 0;
        for (int a = 0; a <= kTornexLastAddress; ++a)
            if (!cfg.FindTornex(uint8_t(a))) ++silent;
        QVERIFY2(took >= silent * silentFloor, qPrintable(QString::number(took)));
    }

    // The VKR probe on a line that echoes, over a real tty: the echo arrives first and is
    // not taken for the module's answer.
    void vkrProbeOnAnEchoingLine_data() {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<char>("address");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("type");
        QTest::newRow("echo, module") << true << 'B' << true << 3;
        QTest::newRow("echo, silent address") << true << 'C' << false << 255;
        QTest::newRow("no echo, module") << false << 'B' << true << 3;
        QTest::newRow("no echo, silent address") << false << 'C' << false << 255;
    }
    void vkrProbeOnAnEchoingLine() {
        QFETCH(bool, echo);
        QFETCH(char, address);
        QFETCH(bool, found);
        QFETCH(int, type);
        TBusConfig cfg = TBusConfig::DefaultBus();
        cfg.echo = echo;
        TPtyBus line(cfg);
        line.pty.MapAs(82);
        auto ch = openChannel(82);
        QVERIFY(ch);
        uint8_t t = 77;
        TBytes reply;
        QCOMPARE(VkrProbeReply(ch.get(), uint8_t(address), t, reply), found);
        QCOMPARE(int(t), type);
        QCOMPARE(reply.startsWith(TBytes("T") + address + '?'), echo);
        ch->Close(false);
    }

    // The far end goes away mid-scan: the channel reports closed (once) and the scan ends
    // at once as interrupted at the address being probed, keeping the finds made before.
    void farEndVanishingMidScan() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TPtyBus line(cfg);
        line.pty.MapAs(81);
        auto ch = openChannel(81);
        QVERIFY(ch);
        TClosedCount closed;
        ch->ClosedHandlers()->Add(BindMethod<&TClosedCount::hit>(&closed));
        TVkrScaner s;
        TScanRecorder rec(s, ch);
        rec.onMessage = [&](const TScanMessage& m) {
            if (m == Progress(1020)) line.Vanish();
        };
        s.SetScanTornex(true);
        s.SetScanVkr(true);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        const TScanSequence all = rec.Messages();
        QCOMPARE(FormatMessage(all.last()), FormatMessage(Interrupted(1)));
        QCOMPARE(int(s.Interruption().where), 1020);
        QCOMPARE(s.Interruption().found, 3); // the modem, 0x01, 0x10
        QVERIFY(!s.IsRunning());
        // The finds before the line went came; after it, nothing but the end.
        const TScanSequence want = ExpectedScan(cfg, true, true);
        QCOMPARE(FormatScan(all.mid(0, all.size() - 1)),
                 FormatScan(want.mid(0, want.indexOf(Progress(1020)) + 1)));
        QVERIFY(!ch->GetActive());
        QTRY_COMPARE_WITH_TIMEOUT(closed.n, 1, 10000);
        QVERIFY(!ch->Open());
        ch->ClosedHandlers()->Remove(BindMethod<&TClosedCount::hit>(&closed));
    }
};

QTEST_GUILESS_MAIN(TstSerialScan)
#include "tst_serial_scan.moc"
