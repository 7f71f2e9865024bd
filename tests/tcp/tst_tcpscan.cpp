// A whole scan over TCP, against the simulated converter (vkrbus-sim on a loopback port) and
// through a real serial-to-Ethernet converter (ser2net, raw TCP on loopback, in front of a socat
// pseudo-terminal pair with vkrbus-sim on the far end). ctest runs each row as its own entry
// (`wholeScan:sim`, `wholeScan:ser2net`), side by side.

#include "support/tToolProcess.h"
#include "tcp/tTcpScan.h"
#include "tools/vkrscan/uScanReport.h"

#include <QtTest>

#include <memory>

using namespace vkr;
using namespace vkr::sim;

class TstTcpScan : public QObject {
    Q_OBJECT
private slots:
    void wholeScan_data() {
        QTest::addColumn<bool>("throughSer2net");
        QTest::newRow("sim") << false;
        QTest::newRow("ser2net") << true;
    }
    void wholeScan() {
        QFETCH(bool, throughSer2net);
        const QStringList busArgs{"--delay", "5"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        vkrtest::TSimServer sim;
        vkrtest::TSer2netChain chain;
        QByteArray cs;
        if (throughSer2net) {
            QVERIFY2(chain.Start(busArgs), chain.Failure());
            cs = chain.ConnectionString();
        } else {
            QVERIFY2(sim.Start(busArgs), sim.Failure());
            cs = sim.ConnectionString();
        }
        vkrtest::TTcpScan scan;
        QVERIFY(scan.Run(cs, true, true));
        QVERIFY(scan.ended);
        vkrtest::CompareWholeScan(scan.messages, scan.lockedMessages, cfg);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(cli::SummaryText(SummaryOf(scan.messages).Total()), QString("Found 12 modules."));
        QCOMPARE(scan.opened, 1);
        QCOMPARE(scan.closed, 1); // the scan closes the channel at its end
        QVERIFY(scan.closedOnThisThread);
        QVERIFY(!scan.activeAfter);
    }
};

QTEST_GUILESS_MAIN(TstTcpScan)
#include "tst_tcpscan.moc"
