// Answers that come late: a converter whose answers arrive 90 ms after the request (a VPN or
// mobile link, past the 75 ms deadline), and a module that trickles its answer a byte at a
// time, slower than the gap that ends a reply. Each module is listed once, under its own
// address, over a TCP converter (which purges nothing) and a pseudo-terminal (which purges
// before each request).

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "support/tBusLines.h"
#include "support/tWindowScan.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

namespace {

constexpr int kScanDeadlineMs = 240000;

} // namespace

class TstFaultLate : public TWindowScanTest {
    Q_OBJECT
private slots:
    void lateAnswersUnderTheirOwnAddress_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("busArgs");
        QTest::addColumn<bool>("vkr");
        const QStringList slowLink{"--delay", "90"};
        // The default bus: its last TORNEX module (0xFD) answers during the first VKR probe.
        QTest::newRow("TCP, answers 90 ms late") << "tcp" << slowLink << true;
        QTest::newRow("pseudo-terminal, answers 90 ms late") << "pty" << slowLink << true;
        const QStringList trickle{"--empty",     "--tornex", "0x41:Brexo IO16", "--pieces", "1",
                                  "--piece-gap", "70"};
        QTest::newRow("TCP, a module trickling its answer") << "tcp" << trickle << false;
        QTest::newRow("pseudo-terminal, a module trickling its answer") << "pty" << trickle << false;
    }
    void lateAnswersUnderTheirOwnAddress() {
        QFETCH(QString, kind);
        QFETCH(QStringList, busArgs);
        QFETCH(bool, vkr);
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        TBusEndpoint bus(kind, cfg, 88);
        QVERIFY(bus.Ok());
        TWindowScan scan(BytesToText(bus.ConnectionString()));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        w.cbCheckVKR->setChecked(vkr);
        scan.Click();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));

        // A whole scan, every module once under its own address (a late one is reported
        // after the next address's progress, so only the set is compared).
        const TScanSequence want = ExpectedScan(cfg, true, vkr);
        QCOMPARE(tap.Messages().last(), Progress(0));
        QCOMPARE(FormatScan(ProgressOf(tap.Messages())), FormatScan(ProgressOf(want)));
        QCOMPARE(FormatScanSorted(FindsOf(tap.Messages())), FormatScanSorted(FindsOf(want)));
        QCOMPARE(FormatScanSorted(ListedFinds(w)), FormatScanSorted(FindsOf(want)));
        QCOMPARE(messages, QStringList{ShowSummaryText(int(FindsOf(want).size()))});
        QVERIFY(ScanerThread->LateAnswers().count > 0);
    }

private:
    static QString ShowSummaryText(int n) {
        return n == 1 ? QStringLiteral("One module found.") : QString::asprintf("Found %d modules.", n);
    }
};

QTEST_MAIN(TstFaultLate)
#include "tst_fault_late.moc"
