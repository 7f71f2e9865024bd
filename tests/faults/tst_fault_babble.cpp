// A babbling line behind a real transport: the line sends without pause, far faster than any
// reply. Every TORNEX probe hears something and counts it as a module; what matters is that
// each exchange still ends (Query stops taking bytes at kQueryMaxReply), the scan completes
// and the program's memory stays bounded while megabytes stream past.

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "comm/uci_TCommunicationInterface.h"
#include "faults/uFaultSupport.h"
#include "support/tProgramUnderTest.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkr::faults;

namespace {

constexpr int kScanDeadlineMs = 240000;

TBusConfig BabblingBus() {
    TBusConfig c = TBusConfig::DefaultBus();
    c.babble = true;
    c.babbleText = TBytes(4096, '\xAA'); // about 4 MB/s: a probe's reply bound is reached in moments
    c.babbleIntervalMs = 1;
    return c;
}

} // namespace

class TstFaultBabble : public QObject {
    Q_OBJECT
    vkrtest::TProgramUnderTest program;
    QStringList& messages = program.messages;

private slots:
    void initTestCase() { program.Start(); }
    void cleanupTestCase() { program.Stop(); }

    void babblingLine_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TCP converter") << "tcp";
        QTest::newRow("pseudo-terminal") << "pty";
    }
    void babblingLine() {
        QFETCH(QString, kind);
        messages.clear();
        const TBusConfig cfg = BabblingBus();
        TBusEndpoint bus(kind, cfg, 84);
        QVERIFY(bus.Ok());
        TfMain w({"vkrscaner"});
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, BytesToText(bus.ConnectionString()));
        TWindowTap tap(w);
        const int64_t rssBefore = ResidentKiB();
        QElapsedTimer t;
        t.start();
        w.bScanClick();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));
        const qint64 took = t.elapsed();
        const int64_t peak = PeakResidentKiB();
        const int64_t streamed = bus.Sent();

        QCOMPARE(tap.Messages().last(), Progress(0));
        QCOMPARE(w.StatusText->text(), QString("searching finish"));
        QCOMPARE(FormatScan(ProgressOf(tap.Messages())),
                 FormatScan(ProgressOf(ExpectedScan(cfg, true, true))));
        // Every TORNEX probe heard the babble (any non-empty reply counts as a module).
        int tornexFinds = 0;
        for (const TScanMessage& m : FindsOf(tap.Messages()))
            if (m.lparam >= 1000) ++tornexFinds;
        QCOMPARE(tornexFinds, 254);
        QCOMPARE(w.Items->Count(), FindsOf(tap.Messages()).size());
        // Each probe ended at its reply bound, long before the time ceiling would have ended it
        // (254 x 3 s); the bounds are wide, the benchmark measures.
        QVERIFY2(took < 120000, qPrintable(QString::number(took)));
        // Many megabytes went past; the process grew by a small, fixed amount at most.
        QVERIFY2(streamed > 16 << 20, qPrintable(QString::number(streamed)));
        QVERIFY2(!kResidentBoundsHold || peak - rssBefore < 64 * 1024,
                 qPrintable(QString("before %1 KiB, peak %2 KiB, %3 bytes streamed")
                                .arg(rssBefore)
                                .arg(peak)
                                .arg(streamed)));
    }
};

QTEST_MAIN(TstFaultBabble)
#include "tst_fault_babble.moc"
