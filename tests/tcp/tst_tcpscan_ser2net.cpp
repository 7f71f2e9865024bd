// A whole scan through a real serial-to-Ethernet converter: ser2net (raw TCP on loopback) in
// front of a socat pseudo-terminal pair, vkrbus-sim on the far end.

#include "tcp/tTcpScan.h"
#include "tools/vkrscan/uScanReport.h"
#include "support/tToolProcess.h"

#include <QtTest>

using namespace vkr;
using namespace vkr::sim;

class TstTcpScanSer2net : public QObject {
    Q_OBJECT
private slots:
    void wholeScanThroughSer2net() {
        const QStringList busArgs{"--delay", "5"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        vkrtest::TSer2netChain chain;
        QVERIFY2(chain.Start(busArgs), chain.Failure());
        vkrtest::TTcpScan scan;
        QVERIFY(scan.Run(chain.ConnectionString(), true, true));
        QVERIFY(scan.ended);
        QCOMPARE(FormatScan(scan.messages), FormatScan(ExpectedScan(cfg, true, true)));
        const TScanSummary sum = SummaryOf(scan.messages);
        QCOMPARE(sum, ExpectedSummary(cfg, true, true));
        QCOMPARE(cli::SummaryText(sum.Total()), QString("Found 12 modules."));
        QCOMPARE(scan.lockedMessages, 0);
        QCOMPARE(scan.closed, 1);
        QVERIFY(!scan.activeAfter);
    }
};

QTEST_GUILESS_MAIN(TstTcpScanSer2net)
#include "tst_tcpscan_ser2net.moc"
