// Replies that trickle in one byte at a time over real transports (the converter sends each
// byte as a segment of its own, the pseudo-terminal gets each byte written alone): a TORNEX
// reply takes longer than the first deadline, so the exchange lives on the deadline that
// every new piece renews; a VKR answer is complete within the probe's wait. The scan must
// report exactly what the bus holds.

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "comm/uci_TCommunicationInterface.h"
#include "protocols/uTornex97.h"
#include "support/tBusLines.h"
#include "support/tWindowScan.h"

#include <QLabel>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

namespace {

constexpr int kScanDeadlineMs = 240000;

TBusConfig TricklingBus() {
    TBusConfig c = TBusConfig::DefaultBus();
    c.pieceSize = 1;
    c.pieceGapMs = 8; // 12 VKR characters: about 100 ms, inside the probe's 150 ms
    return c;
}

} // namespace

class TstFaultPieces : public TWindowScanTest {
    Q_OBJECT
private slots:
    void replyInOneBytePieces_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TCP converter") << "tcp";
        QTest::newRow("pseudo-terminal 115200 baud") << "pty";
    }
    void replyInOneBytePieces() {
        QFETCH(QString, kind);
        const TBusConfig cfg = TricklingBus();
        // The shortest TORNEX answer outlasts the first deadline: only the renewed one keeps
        // the exchange going.
        const TBytes shortest = TSimBus::TornexReply(0x80, 1, 0xF3, cfg.FindTornex(0x80)->data);
        QVERIFY(cfg.replyDelayMs + (shortest.size() - 1) * cfg.pieceGapMs >
                TCommunicationInterface::FirstDeadlineSpan(75, Tornex97Frame(0x80, 1, 0xF3).size(), 1.0));
        QVERIFY(cfg.pieceGapMs < TCommunicationInterface::ChunkDeadlineSpan(0.0));

        TBusEndpoint bus(kind, cfg, 85);
        QVERIFY(bus.Ok());
        TWindowScan scan(BytesToText(bus.ConnectionString()));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        scan.Click();
        QVERIFY2(tap.WaitEnd(kScanDeadlineMs), qPrintable(messages.join('|')));

        const TScanSequence want = ExpectedScan(cfg, true, true);
        QCOMPARE(FormatScan(tap.Messages()), FormatScan(want));
        QCOMPARE(FormatScan(ListedFinds(w)), FormatScan(FindsOf(want)));
        QCOMPARE(messages,
                 QStringList{QString("Found %1 modules.").arg(ExpectedSummary(cfg, true, true).Total())});
    }
};

QTEST_MAIN(TstFaultPieces)
#include "tst_fault_pieces.moc"
