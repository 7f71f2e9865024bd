// A scan through an RFC 2217 converter that starts a subnegotiation in the middle of the scan
// and never ends it: the scan stops as interrupted because the line does not go quiet, instead
// of completing with every address after it silent.

#include "tcp/tRfc2217Peer.h"
#include "tcp/tTcpScan.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include <QtTest>

using namespace vkr;
using namespace vkr::sim;

class TstRfc2217Scan : public QObject {
    Q_OBJECT
private slots:
    void endlessSubnegotiationMidScan() {
        vkrtest::TRfc2217Peer peer;
        peer.SetEndlessSubnegotiation(30); // after the modem test and a few TORNEX requests
        vkrtest::TTcpScan scan;
        scan.create = CreateRfc2217ClientChannel;
        QVERIFY(scan.Run(peer.ConnectionString(), true, true, 120000));
        QVERIFY(scan.ended);
        // As on a babbling line: the probes that heard the flood list what they heard (any
        // non-empty reply counts), then, after three in a row ran to the reply cap, the scan gives
        // up on the line. (The first probe that hears the flood may hear less than the cap.)
        // Before the subnegotiation began, nothing answered.
        const TScanSequence m = scan.messages;
        const QString all = FormatScan(m).join('|');
        QVERIFY2(m.size() >= 7, qPrintable(all));
        QCOMPARE(m.last(), Interrupted(2));
        const TScanSequence finds = FindsOf(m);
        QVERIFY2(finds.size() >= 3 && finds.size() <= 4, qPrintable(all));
        QVERIFY2(finds[0].lparam >= 1002, qPrintable(all)); // the flood began at 0x02
        for (qsizetype k = 0; k < finds.size(); ++k) {
            // Each flooded probe: its progress, then its find, one address after the other.
            const qsizetype at = m.size() - 1 - 2 * (finds.size() - k);
            QCOMPARE(FormatMessage(m[at]), FormatMessage(Progress(finds[0].lparam + k)));
            QCOMPARE(FormatMessage(m[at + 1]), FormatMessage(Found(7, finds[0].lparam + k)));
        }
    }
};

QTEST_GUILESS_MAIN(TstRfc2217Scan)
#include "tst_rfc2217scan.moc"
