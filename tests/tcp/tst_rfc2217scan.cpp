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
        // non-empty reply counts), three of them in a row, then the scan gives up on the line.
        // Before the subnegotiation began, nothing answered.
        const TScanSequence m = scan.messages;
        QVERIFY2(m.size() >= 7, qPrintable(FormatScan(m).join('|')));
        QCOMPARE(m.last(), Interrupted(2));
        const TScanSequence tail = m.mid(m.size() - 7, 6);
        for (int k = 0; k < 3; ++k) {
            const int64_t at = tail[2 * k].lparam;
            QCOMPARE(FormatMessage(tail[2 * k]), FormatMessage(Progress(at)));
            QCOMPARE(FormatMessage(tail[2 * k + 1]), FormatMessage(Found(7, at)));
        }
        QVERIFY2(tail[0].lparam >= 1002, qPrintable(FormatScan(m).join('|'))); // the flood began at 0x02
        QCOMPARE(FindsOf(m).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TstRfc2217Scan)
#include "tst_rfc2217scan.moc"
