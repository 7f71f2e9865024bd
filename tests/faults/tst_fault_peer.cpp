// The far side of a real transport fails while the window scans: the converter drops the TCP
// connection, the pseudo-terminal's far end goes away (the device is unplugged), the FTDI
// adapter is detached (its handle answers status 4); and a converter that accepts and never
// answers. The scan runs out and ends, the finds made before the fault stay in the list.

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "comm/uci_TCommunicationInterface.h"
#include "faults/uFaultSupport.h"
#include "protocols/uTornex97.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tProgramUnderTest.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkr::faults;

namespace {

constexpr int kScanDeadlineMs = 240000; // generous: a loaded 2-core machine
const QByteArray kAdapter = "FT1A2B3C";

// One far side of each kind, made for one test and gone with it.
struct TFarSide {
    std::unique_ptr<TTcpBusServer> server;
    std::unique_ptr<TPtyBusLine> pty;
    TBytes cs;
    std::function<void()> fail;

    TFarSide(const QString& kind, const TBusConfig& cfg) {
        if (kind == "tcp") {
            server = std::make_unique<TTcpBusServer>(cfg);
            cs = server->ConnectionString();
            fail = [this] { server->CloseAll(); };
        } else if (kind == "pty") {
            pty = std::make_unique<TPtyBusLine>(cfg, 82);
            cs = pty->ConnectionString();
            fail = [this] { pty->Unplug(); };
        } else {
            FakeFtdi("reset");
            FakeFtdi(QByteArray("bus " + kAdapter + " " + BusOptionLine(cfg)).constData());
            cs = "provider=FTD_USB;serial_number=" + kAdapter + ";baudrate=115200";
            fail = [] { FakeFtdi(QByteArray("detach " + kAdapter).constData()); };
        }
    }
};

// Counts a channel's closed notifications (they may come from a reader thread).
struct TClosedCount {
    std::atomic<int> n{0};
    void Hit(ICommunicationInterface*) { ++n; }
};

} // namespace

class TstFaultPeer : public QObject {
    Q_OBJECT
    vkrtest::TProgramUnderTest program;
    QStringList& messages = program.messages;

private slots:
    void initTestCase() {
        program.Start();
        QVERIFY(IsFtdiLibraryLoaded());
    }
    void cleanupTestCase() { program.Stop(); }
    void init() { messages.clear(); }

    void farSideGoesAwayMidScan_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("TCP converter drops the connection") << "tcp";
        QTest::newRow("pseudo-terminal far end closed") << "pty";
        QTest::newRow("FTDI adapter detached") << "ftdi";
    }
    // The fault comes right after the finds at 0x01 and 0x10: every later probe meets a
    // closed channel, so the rest of both sweeps runs out quickly and the scan completes.
    void farSideGoesAwayMidScan() {
        QFETCH(QString, kind);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TFarSide far(kind, cfg);
        TfMain w({"vkrscaner"});
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, BytesToText(far.cs));
        TWindowTap tap(w);
        TClosedCount closed;
        int closedBeforeVkr = -1;
        const TScanMessage faultAt = Progress(1000 + 0x11);
        tap.before = [&](const TScanMessage& m) {
            if (m == faultAt) far.fail();
            if (m == Progress(1)) closedBeforeVkr = closed.n.load();
        };
        w.bScanClick();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        w.FChannel->ClosedHandlers()->Add(BindMethod<&TClosedCount::Hit>(&closed));
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));
        // The channel noticed the loss itself, during the TORNEX sweep, and said so once.
        QCOMPARE(closedBeforeVkr, 1);
        QCOMPARE(closed.n.load(), 1);
        w.FChannel->ClosedHandlers()->Remove(BindMethod<&TClosedCount::Hit>(&closed));

        const TScanSequence want = ExpectedScan(cfg, true, true);
        const TScanSequence findsBefore = FindsOf(want.mid(0, want.indexOf(faultAt)));
        QCOMPARE(findsBefore.size(), 3); // the modem, 0x01, 0x10
        QCOMPARE(FormatScan(FindsOf(tap.Messages())), FormatScan(findsBefore));
        QCOMPARE(FormatScan(ListedFinds(w)), FormatScan(findsBefore));
        // Every address was still stepped through, and the scan completed.
        QCOMPARE(FormatScan(ProgressOf(tap.Messages())), FormatScan(ProgressOf(want)));
        QCOMPARE(w.StatusText->text(), QString("searching finish"));
        QCOMPARE(w.bScan->text(), QString("Start"));
        QCOMPARE(messages, QStringList{"Found 3 modules."});
        QVERIFY(!w.FChannel->GetActive());
        if (kind == "ftdi") {
            QVERIFY(FakeFtdi(QByteArray("opened " + kAdapter).constData()) != 1); // -1: gone from the list
            QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        }
        // The window can start again; the channel that lost its far side does not open.
        messages.clear();
        w.bScanClick();
        if (kind == "tcp") { // the converter still listens: a new connection, a new bus
            QVERIFY(tap.WaitEnd(kScanDeadlineMs, 2));
            QCOMPARE(messages, QStringList{"Found 3 modules."});
        } else {
            QCOMPARE(messages.size(), 1); // with the reason as its second line
            QVERIFY2(messages[0].startsWith(TfMain::kCannotOpen + "\n"), qPrintable(messages[0]));
            QCOMPARE(w.bScan->text(), QString("Start"));
            QVERIFY(!ScanerThread->IsRunning());
        }
    }

    // A converter that accepts and never answers: every probe waits its deadline and no more;
    // the scan ends on its own with nothing found. The bounds are wide on purpose: this is
    // about ending, the benchmark measures the timing.
    void peerThatNeverAnswers() {
        TTcpBusServer server(TBusConfig::DefaultBus(), /*answer*/ false);
        TfMain w({"vkrscaner"});
        w.FCfgFrame = new TFixedFrame(w.pTop, w.FCsNode, BytesToText(server.ConnectionString()));
        w.cbCheckVKR->setChecked(false);
        TWindowTap tap(w);
        QElapsedTimer t;
        t.start();
        w.bScanClick();
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));
        const qint64 took = t.elapsed();

        QCOMPARE(FormatScan(tap.Messages()),
                 FormatScan(ProgressOf(ExpectedScan(TBusConfig::Empty(), true, false))));
        QCOMPARE(messages, QStringList{"No modules founded."});
        QCOMPARE(w.Items->Count(), 0);
        // Every request went out; nothing came back.
        const qsizetype frame = Tornex97Frame(0, 1, 0xF3).size();
        QTRY_COMPARE_WITH_TIMEOUT(server.Received(), int64_t(3 + 254 * frame), 10000);
        const int64_t floor = 100 + 254 * TCommunicationInterface::FirstDeadlineSpan(75, frame, 0.0);
        QVERIFY2(took >= floor - 254, qPrintable(QString("%1 ms, floor %2 ms").arg(took).arg(floor)));
        QVERIFY2(took <= 3 * floor + 30000, qPrintable(QString("%1 ms, floor %2 ms").arg(took).arg(floor)));
    }
};

QTEST_MAIN(TstFaultPeer)
#include "tst_fault_peer.moc"
