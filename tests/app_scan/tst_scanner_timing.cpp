// Whole scans of a small simulated bus over real channels, link by link and timing by
// timing: a quick converter, a 200 ms link, a 9600-baud half-duplex wire behind the converter
// (a request sent while an answer is on the wire destroys both) with two slower modules, and
// a pseudo-terminal at a known rate; the default deadlines, raised ones and deadlines fitted
// to the line. Whatever the pair, the scan lists exactly the bus: every module once, under
// its own address. And the fitted timing's way back when the line shows it was too quick.

#include "app/uChannelKinds.h"
#include "comm/uci_ProviderFactory.h"
#include "support/tBusLines.h"
#include "support/tScanRecorder.h"

#include <QtTest>
#include <algorithm>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

namespace {

constexpr int kScanDeadlineMs = 240000; // generous: a loaded 2-core machine
constexpr int kFirst = 0, kLast = 11;
const QByteArray kVkrChars = "ABMz9";

// A modem, TORNEX modules at 0x01, 0x06 and 0x0B, VKR modules at "A", "M" and "9".
TBusConfig SmallBus() {
    return TBusConfig::FromArgs({"--empty", "--modem", "--tornex", "0x01:VKR-T01", "--tornex", "0x06:KORF",
                                 "--tornex", "0x0B", "--vkr", "A", "--vkr", "M:PZB", "--vkr", "9:GMJ"});
}

struct TScanRun {
    TScanSequence finds;
    TScanTimingReport timing;
    TScanLateAnswers late;
};

// One scan of the small bus's range over the endpoint, with the options' timing.
bool Scan(const TBusEndpoint& bus, TScanOptions o, TScanRun& run) {
    ICommunicationInterfacePtr ch;
    if (!CreateChannel(bus.ConnectionString(), ch) || !ch->Open()) return false;
    o.firstTornex = kFirst;
    o.lastTornex = kLast;
    o.vkrChars = kVkrChars;
    TVkrScaner s;
    s.SetOptions(o);
    TScanRecorder rec(s, ch);
    s.Start(ch);
    if (!rec.WaitEnd(kScanDeadlineMs)) return false;
    if (rec.Messages().isEmpty() || !(rec.Messages().last() == Progress(0))) return false;
    run.finds = FindsOf(rec.Messages());
    run.timing = s.TimingReport();
    run.late = s.LateAnswers();
    return true;
}

} // namespace

class TstScannerTiming : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { RegisterChannelKinds(); }
    void cleanupTestCase() { UnregisterChannelKinds(); }

    void exactOnEveryLink_data() {
        QTest::addColumn<QString>("kind"); // "tcp" or "pty"
        QTest::addColumn<QStringList>("link");
        QTest::addColumn<uint32_t>("baud");
        QTest::addColumn<QString>("timing");
        const QStringList quick{};
        const QStringList slowLink{"--latency", "200"};
        const QStringList wire{"--wire-rate", "9600", "--half-duplex"}; // 0x06 and "M" slower
        const struct {
            const char* name;
            const char* kind;
            QStringList link;
            uint32_t baud;
        } links[] = {{"quick converter", "tcp", quick, 0},
                     {"200 ms link", "tcp", slowLink, 0},
                     {"9600 half-duplex wire", "tcp", wire, 0},
                     {"pseudo-terminal at 9600", "pty", quick, 9600}};
        for (const auto& l : links)
            for (const char* t : {"default", "raised", "auto"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 timing").arg(l.name, t)))
                    << l.kind << l.link << l.baud << t;
    }
    void exactOnEveryLink() {
        QFETCH(QString, kind);
        QFETCH(QStringList, link);
        QFETCH(uint32_t, baud);
        QFETCH(QString, timing);
        TBusConfig cfg = SmallBus();
        const TBusConfig linkCfg = TBusConfig::FromArgs(QStringList{"--empty"} + link);
        cfg.latencyMs = linkCfg.latencyMs;
        cfg.wireRate = linkCfg.wireRate;
        cfg.halfDuplex = linkCfg.halfDuplex;
        for (auto& m : cfg.tornex)
            if (m.address == 0x06 && cfg.wireRate) m.delayMs = 15;
        for (auto& m : cfg.vkr)
            if (m.address == 'M' && cfg.wireRate) m.delayMs = 15;
        TBusEndpoint bus(kind, cfg, 71, baud ? baud : 115200);
        QVERIFY(bus.Ok());
        TScanOptions o;
        if (timing == "raised") {
            o.tornexTimeoutMs = 300;
            o.vkrWaitMs = 400;
        }
        o.autoTiming = timing == "auto";
        TScanRun run;
        QVERIFY(Scan(bus, o, run));
        const TScanSequence want = FindsOf(ExpectedScan(cfg, true, true, kFirst, kLast, kVkrChars));
        // Exactly the bus: nothing missing, nothing twice, nothing under another address.
        QCOMPARE(FormatScanSorted(run.finds), FormatScanSorted(want));
        QCOMPARE(run.finds.size(), want.size());
        QCOMPARE(run.timing.automatic, o.autoTiming);
    }

    // A module far slower than the others answers after the fitted deadline: its answer is
    // listed under its own address, the planned deadlines come back, and what was probed at
    // a shortened deadline since the last clean answer is asked again (nothing is listed
    // twice for it).
    void autoFallsBackOnALateAnswer() {
        TBusConfig cfg = SmallBus();
        for (auto& m : cfg.tornex)
            if (m.address == 0x06) m.delayMs = 120;
        TBusEndpoint bus("tcp", cfg, 72);
        QVERIFY(bus.Ok());
        TScanOptions o;
        o.autoTiming = true;
        TScanRun run;
        QVERIFY(Scan(bus, o, run));
        const TScanSequence want = FindsOf(ExpectedScan(cfg, true, true, kFirst, kLast, kVkrChars));
        QCOMPARE(FormatScanSorted(run.finds), FormatScanSorted(want));
        QCOMPARE(run.finds.size(), want.size());
        QVERIFY(run.late.count > 0);
        QVERIFY(run.timing.fellBack);
        QVERIFY2(run.timing.fellBackDuring > SweepProgress(TornexSweepKind(), 0x06),
                 qPrintable(QString::number(run.timing.fellBackDuring)));
        QVERIFY(run.timing.reasked > 0);
    }
};

QTEST_GUILESS_MAIN(TstScannerTiming)
#include "tst_scanner_timing.moc"
