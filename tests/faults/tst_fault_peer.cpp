// The far side of a real transport fails while the window scans: the converter drops the TCP
// connection, the pseudo-terminal's far end goes away (the device is unplugged), the FTDI
// adapter is detached (its handle answers status 4); and a converter that accepts and never
// answers. A lost connection ends the scan at once as interrupted, naming the address; the
// finds made before it stay in the list.

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "comm/uci_TCommunicationInterface.h"
#include "protocols/uTornex97.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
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

constexpr int kScanDeadlineMs = 240000; // generous: a loaded 2-core machine
const QByteArray kAdapter = "FT1A2B3C";

// One far side of each kind, made for one test and gone with it. The bus cuts its line itself
// at its drop address (TCP, pseudo-terminal); the FTDI adapter is detached by the test.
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

class TstFaultPeer : public TWindowScanTest {
    Q_OBJECT
private slots:
    void initTestCase() {
        program.Start();
        QVERIFY(IsFtdiLibraryLoaded());
    }

    void farSideGoesAwayMidScan_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("where"); // progress LParam of the probe the far side goes at
        QTest::addColumn<QString>("status");
        QTest::newRow("TCP converter drops the connection")
            << "tcp" << 1006 << "connection lost at address: 0x06";
        QTest::newRow("TCP, during the VKR sweep") << "tcp" << 13 << "connection lost at address: \"M\"";
        QTest::newRow("pseudo-terminal far end closed")
            << "pty" << 1006 << "connection lost at address: 0x06";
        QTest::newRow("FTDI adapter detached") << "ftdi" << 1006 << "connection lost at address: 0x06";
    }
    // The scan ends at once where the far side went, never as finished: the status bar says
    // where, one message box says so with the count found before, the list keeps the finds.
    void farSideGoesAwayMidScan() {
        QFETCH(QString, kind);
        QFETCH(int, where);
        QFETCH(QString, status);
        TBusConfig cfg = TBusConfig::DefaultBus();
        if (kind != "ftdi") {
            if (where >= 1000)
                cfg.dropAtTornex = where - 1000;
            else
                cfg.dropAtVkr = VkrAddressChars[where - 1];
        }
        TFarSide far(kind, cfg);
        TWindowScan scan(BytesToText(far.cs));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        TClosedCount closed;
        const TScanMessage faultAt = Progress(where);
        tap.before = [&](const TScanMessage& m) {
            if (kind == "ftdi" && m == faultAt) far.fail();
        };
        scan.Click();
        QVERIFY2(w.bScan->text() == "Stop", qPrintable(messages.join('|')));
        w.FChannel->ClosedHandlers()->Add(BindMethod<&TClosedCount::Hit>(&closed));
        QVERIFY(tap.WaitEnd(kScanDeadlineMs));
        QCOMPARE(closed.n.load(), 1);
        w.FChannel->ClosedHandlers()->Remove(BindMethod<&TClosedCount::Hit>(&closed));

        // Everything up to the probe the far side went at, then the end: no probe after it.
        const TScanSequence want = ExpectedScan(cfg, true, true);
        TScanSequence upTo = want.mid(0, want.indexOf(faultAt) + 1);
        const TScanSequence finds = FindsOf(upTo);
        upTo << Interrupted(1);
        QCOMPARE(FormatScan(tap.Messages()), FormatScan(upTo));
        QCOMPARE(FormatScan(ListedFinds(w)), FormatScan(finds));
        QCOMPARE(w.StatusText->text(), status);
        QCOMPARE(w.bScan->text(), QString("Start"));
        QString box = status;
        box[0] = box[0].toUpper();
        QCOMPARE(messages,
                 QStringList{box + QString(".\n%1 modules were found before it.").arg(finds.size())});
        QVERIFY(!w.FChannel->GetActive());
        QVERIFY(!ScanerThread->IsRunning());
        if (kind == "ftdi") {
            QVERIFY(FakeFtdi(QByteArray("opened " + kAdapter).constData()) != 1); // -1: gone from the list
            QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        }
        // The window can start again; the channel that lost its far side does not open.
        messages.clear();
        scan.Click();
        if (kind == "tcp") { // the converter still listens: a new connection, a new bus
            QVERIFY(tap.WaitEnd(kScanDeadlineMs, 2));
            QCOMPARE(w.StatusText->text(), status);
            QCOMPARE(messages.size(), 1);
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
        TWindowScan scan(BytesToText(server.ConnectionString()));
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        w.cbCheckVKR->setChecked(false);
        QElapsedTimer t;
        t.start();
        scan.Click();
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
