// A babbling line behind a real transport: the line sends without pause, far faster than any
// reply. Each probe's reply ends at its bound (the scan's reply cap), three such probes in a
// row end the scan as interrupted ("the line does not go quiet"), the program's memory stays
// bounded while megabytes stream past; and Stop during a probe that only the babble keeps
// going answers at once, not when the probe would have run out.

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uci_TCommunicationInterface.h"
#include "support/tBusLines.h"
#include "support/tWindowScan.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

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

class TstFaultBabble : public TWindowScanTest {
    Q_OBJECT
private slots:
    void babblingLine_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TCP converter") << "tcp";
        QTest::newRow("pseudo-terminal") << "pty";
    }
    void babblingLine() {
        QFETCH(QString, kind);
        const TBusConfig cfg = BabblingBus();
        TBusEndpoint bus(kind, cfg, 84);
        QVERIFY(bus.Ok());
        TWindowScan scan(BytesToText(bus.ConnectionString()));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        const int64_t rssBefore = ResidentKiB();
        scan.Click();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));
        // Keep the flood going a while after the scan: nothing may pile up meanwhile.
        QTest::qWait(1000);
        const int64_t peak = PeakResidentKiB();
        const int64_t streamed = bus.Sent();

        // Three probes heard only the babble (any non-empty reply counts, as always), then
        // the scan gave up on the line.
        QCOMPARE(FormatScan(tap.Messages()),
                 FormatScan({Progress(1000), Found(7, 1000), Progress(1001), Found(7, 1001), Progress(1002),
                             Found(7, 1002), Interrupted(2)}));
        QCOMPARE(w.StatusText->text(), QString("the line does not go quiet at address: 0x02"));
        QCOMPARE(messages, QStringList{"The line does not go quiet at address: 0x02.\n"
                                       "3 modules were found before it."});
        QCOMPARE(w.bScan->text(), QString("Start"));
        QCOMPARE(w.Items->Count(), 3);
        QVERIFY(!w.FChannel->GetActive());
        // Megabytes went past; the process grew by a small, fixed amount at most.
        QVERIFY2(streamed > 256 << 10, qPrintable(QString::number(streamed)));
        QVERIFY2(!kResidentBoundsHold || peak - rssBefore < 64 * 1024,
                 qPrintable(QString("before %1 KiB, peak %2 KiB, %3 bytes streamed")
                                .arg(rssBefore)
                                .arg(peak)
                                .arg(streamed)));
    }

    // A flooded channel holds far more than one read may take: Read takes at most
    // kReadChunkMax, a bounded Query no more than its cap, and the rest stays for later.
    void readsAreBounded_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TCP converter") << "tcp";
        QTest::newRow("pseudo-terminal") << "pty";
    }
    void readsAreBounded() {
        QFETCH(QString, kind);
        TBusConfig cfg = TBusConfig::Empty();
        cfg.babble = true;
        cfg.babbleText = TBytes(64 << 10, '\xAA');
        cfg.babbleIntervalMs = 1;
        TBusEndpoint bus(kind, cfg, 86);
        QVERIFY(bus.Ok());
        ICommunicationInterfacePtr ch;
        QVERIFY(CreateChannel(bus.ConnectionString(), ch));
        QVERIFY(ch->Open());
        QTRY_VERIFY2_WITH_TIMEOUT(ch->InputCount() > kReadChunkMax,
                                  qPrintable(QString::number(ch->InputCount())), 20000);
        TBytes data;
        ch->Read(data);
        QCOMPARE(data.size(), qsizetype(kReadChunkMax));
        QVERIFY(ch->InputCount() > 0);
        TQueryLimits limits;
        limits.maxReply = 256;
        TBytes reply;
        const TQueryEnd end = ch->QueryLimited("x", 75, reply, {}, limits);
        QCOMPARE(int(end), int(TQueryEnd::ReplyCap));
        QCOMPARE(reply.size(), qsizetype(256));
        ch->Close(false);
    }

    // 1200 baud on a pseudo-terminal, a line that sends a byte every 20 ms: the first probe
    // never goes quiet and would run on for seconds until its reply bound. Stop well past its
    // first deadline answers at once: the probe ends, the channel closes, the window says so.
    void stopDuringBabblingProbe() {
        TBusConfig cfg = TBusConfig::DefaultBus();
        cfg.modem = false;
        cfg.babble = true;
        cfg.babbleText = "\x55";
        cfg.babbleIntervalMs = 20;
        TPtyBusLine line(cfg, 85);
        QVERIFY(line.Ok());
        TWindowScan scan(BytesToText(line.ConnectionString(1200)));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        scan.Click();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        QTRY_VERIFY_WITH_TIMEOUT(tap.Messages().contains(Progress(1000)), 20000);
        // The probe's first deadline at 1200 baud is some 200 ms; its reply bound is 5 s away.
        QTest::qWait(800);
        QVERIFY(!tap.Messages().contains(Progress(1001)));
        QElapsedTimer t;
        t.start();
        scan.Click();
        const qint64 took = t.elapsed();
        QVERIFY2(took < 2000, qPrintable(QString("Stop took %1 ms").arg(took)));
        QCOMPARE(w.StatusText->text(), QString("seraching aborted by user"));
        QCOMPARE(w.bScan->text(), QString("Start"));
        QVERIFY(!w.FChannel->GetActive());
        QVERIFY(!ScanerThread->IsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(tap.Messages().size() >= 3, 10000); // -1, then the probe's find
        QCOMPARE(FormatScan(tap.Messages().mid(0, 2)), FormatScan({Progress(1000), Progress(-1)}));
    }
};

QTEST_MAIN(TstFaultBabble)
#include "tst_fault_babble.moc"
