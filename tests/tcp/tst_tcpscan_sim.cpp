// A whole scan over TCP against the simulated converter (vkrbus-sim on a loopback port).

#include "tcp/tTcpScan.h"
#include "tools/vkrscan/uScanReport.h"
#include "support/tToolProcess.h"

#include <QtTest>

using namespace vkr;
using namespace vkr::sim;

class TstTcpScanSim : public QObject {
    Q_OBJECT
private slots:
    void wholeScan() {
        // One argument list sets up both the started simulator and cfg, from which the expected
        // messages and summary are computed, so the two describe the same bus.
        const QStringList busArgs{"--delay", "5"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        vkrtest::TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        vkrtest::TTcpScan scan;
        QVERIFY(scan.Run(sim.ConnectionString(), true, true));
        QVERIFY(scan.ended);
        // Compared first because QCOMPARE leaves the slot on a mismatch, so the summary is only
        // worked out from messages that already match.
        QCOMPARE(FormatScan(scan.messages), FormatScan(ExpectedScan(cfg, true, true)));
        const TScanSummary sum = SummaryOf(scan.messages);
        QCOMPARE(sum, ExpectedSummary(cfg, true, true));
        QCOMPARE(cli::SummaryText(sum.Total()), QString("Found 12 modules."));
        QCOMPARE(scan.lockedMessages, 0);
        QCOMPARE(scan.opened, 1);
        QCOMPARE(scan.closed, 1); // the scan closes the channel at its end
        QVERIFY(scan.closedOnThisThread);
        QVERIFY(!scan.activeAfter);
    }
};

// A QCoreApplication is enough here, as the test creates no widgets.
QTEST_GUILESS_MAIN(TstTcpScanSim)
#include "tst_tcpscan_sim.moc"
