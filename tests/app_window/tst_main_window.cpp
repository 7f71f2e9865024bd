// The main window driven offscreen: a scan through a test provider whose channel is the
// instant simulated bus, so whole scans take seconds; message boxes are captured.

#include "app/Main.h"
#include "app/uMessageBox.h"
#include "app/uScanOptionsDialog.h"
#include "app/uVkrScanerThread.h"
#include "app/uWindowSettings.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uiNodedInterface.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uWxCI_All.h"
#include "settings_ui/uWxCfgFrame.h"
#include "support/tModal.h"
#include "support/tProgramUnderTest.h"
#include "support/tWindowScan.h"
#include "tools/simbus/uSimBusChannel.h"
#include "tools/simbus/uSimBusExpect.h"
#include "uVersion.h"

#include <QProgressBar>
#include <functional>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;

namespace {

// The bus the next test channel is built on. A test changes it before it clicks Start, and init()
// puts the default bus back for the test after it.
TBusConfig gBus = TBusConfig::DefaultBus();
bool gOpenFails = false;
QString gOpenFailure; // the reason a failing Open gives

// How the channel's Open waits before it succeeds: not at all, letting events run, in an
// event loop of its own, or holding the thread (events wait in the queue meanwhile).
enum class TOpenWait { None, Events, Loop, Blocking };
TOpenWait gOpenWait = TOpenWait::None;
// Twice the 300 ms after which actionDuringOpen fires its click or close, so that the action falls
// in the middle of the wait and not after it.
constexpr int kOpenWaitMs = 600;
// Raised once an Open is past its failure check and lowered when its wait is over. A value above 0
// after the click on Start would mean that the click returned with an Open still unfinished below
// it.
int gOpensOnStack = 0;
// Called as Open begins (input a user gives while Open runs).
std::function<void()> gDuringOpen;

// The connection string is ignored; the parameter is there because createTest constructs the
// channel from one. What the channel answers comes from gBus as it stands at construction, so the
// bus has to be set before Start is clicked.
class TTestChannel : public TInstantChannel {
public:
    explicit TTestChannel(const TBytes&) : TInstantChannel(gBus) {}
    ~TTestChannel() override {
        // A channel freed while its own Open is still running is the fault under test.
        if (opening_) qFatal("channel destroyed inside its Open");
    }
    // The order matters: the hook runs first and may still set gOpenFails, the failure check reads
    // it next, and the wait comes last. A failing Open therefore returns at once, whatever
    // gOpenWait says.
    bool Open() override {
        if (gDuringOpen) gDuringOpen();
        if (gOpenFails) {
            SetLastOpenError(gOpenFailure);
            return false;
        }
        // Set after the failure return, so a refused Open leaves the flag false and the channel
        // may be destroyed straight away. From here to the end of the wait, destroying it aborts
        // the test program.
        opening_ = true;
        ++gOpensOnStack;
        switch (gOpenWait) {
        case TOpenWait::None:
            break;
        case TOpenWait::Events: {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < kOpenWaitMs) {
                // Delivers a click or close while this Open is still on the stack, which is how
                // the window could come to free the channel inside its own call. The short sleep
                // keeps the loop from taking a whole core.
                QCoreApplication::processEvents();
                QThread::msleep(5);
            }
            break;
        }
        case TOpenWait::Loop: {
            QEventLoop loop;
            // The timer is bound to the local loop and is started before exec(), which would
            // otherwise have nothing to end it.
            QTimer::singleShot(kOpenWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
            break;
        }
        case TOpenWait::Blocking:
            // No event is handled here. A timer that falls due or a call that is queued meanwhile
            // is taken when control next reaches an event loop, after Open has returned.
            QThread::msleep(kOpenWaitMs);
            break;
        }
        // Both marks are taken back before the base class opens, so the guarded span is the wait
        // alone.
        --gOpensOnStack;
        opening_ = false;
        return TInstantChannel::Open();
    }

private:
    bool opening_ = false;
};

// The factory behind kTestClass: a channel asked for through the SIMTEST provider is built here as
// a TTestChannel.
IPtr<ICommunicationInterface> createTest(const TBytes& cs) {
    return ConstructChannel<TTestChannel>(cs);
}
const TChannelClass kTestClass{"TTestChannel", &createTest};

// The name has to match the one initTestCase gives to modules.Start, or the window finds no
// provider and Start does nothing, as unknownProviderDoesNothing shows.
const QString kSimTest = QStringLiteral("provider=SIMTEST");

using vkrtest::TWindowScan;

} // namespace

// Each test builds its own window in a TWindowScan, acts on its widgets and compares the status
// text, the list and the captured message boxes. The tests share the globals above and the message
// list, which init() resets, so a test does not depend on what ran before it.
class TstMainWindow : public QObject {
    Q_OBJECT
    vkrtest::TTestProviderModules modules;
    // A reference into modules, which therefore has to stay declared above it: members are
    // initialised in the order of declaration.
    QStringList& messages = modules.messages;

private slots:
    // The serial port kind is registered beside the test provider because some tests start from a
    // SERIAL_PORT connection string and expect the errors of the real kind.
    void initTestCase() {
        modules.Start(&kTestClass, "SIMTEST");
        RegisterChannelKind(&kSerialPortKind);
    }
    void cleanupTestCase() {
        UnregisterProvider(&kSerialPortKind);
        modules.Stop();
    }
    // Qt Test calls this before each test function and again before each data row. gOpenFailure
    // may keep its old text, since it is read only while gOpenFails is set.
    void init() {
        messages.clear();
        gBus = TBusConfig::DefaultBus();
        gOpenFails = false;
        gOpenWait = TOpenWait::None;
        gDuringOpen = {};
        QFile::remove(RememberedSettingsFile()); // each test's windows start as a first run does
    }

    // The options dialog's "auto" choice: what it shows, what it gives back, what the
    // remembered settings keep for the next start; Defaults switches it off.
    void autoTimingChoice_data() {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("auto") << true;
        QTest::newRow("fixed") << false;
    }
    void autoTimingChoice() {
        QFETCH(bool, automatic);
        TScanOptions o;
        o.autoTiming = automatic;
        TfScanOptions d(o);
        QCOMPARE(d.cbAutoTiming->isChecked(), automatic);
        // Moves the box away from the value the dialog was built with, so the next check proves
        // that Options() reads the box and does not hand back the options passed in.
        d.cbAutoTiming->setChecked(!automatic);
        QCOMPARE(d.Options().autoTiming, !automatic);
        d.cbAutoTiming->setChecked(automatic);
        // Saving and loading go through the settings file, which init() removed, so the value read
        // back can come only from this save. The connection is stored but no channel is opened for
        // it.
        TRememberedSettings r;
        r.connection = QStringLiteral("provider=TCP_CLIENT;host=127.0.0.1;port=1");
        r.options = d.Options();
        SaveRememberedSettings(r);
        TRememberedSettings back;
        QVERIFY(LoadRememberedSettings(back));
        QCOMPARE(back.options.autoTiming, automatic);
        // This has something to switch off in the "auto" row alone; in the "fixed" row the box is
        // already clear and has to stay so.
        d.bDefaults->click();
        QVERIFY(!d.Options().autoTiming); // not the default
    }

    void layoutAndConstraints() {
        TWindowScan t(kSimTest);
        QCOMPARE(t.w.windowTitle(), QString("VKR Scaner"));
        QCOMPARE(t.w.minimumWidth(), 550);
        QCOMPARE(t.w.maximumWidth(), 550);
        QCOMPARE(t.w.minimumHeight(), 230);
        t.w.show();
        // Asks for too much width and too little height. With minimum and maximum width both 550
        // and a minimum height of 230, 800 x 100 has to come out 550 wide and at least 230 high.
        t.w.resize(800, 100);
        QCOMPARE(t.w.width(), 550);
        QVERIFY(t.w.height() >= 230);
        QCOMPARE(t.w.bScan->text(), QString("Start"));
        QVERIFY(t.w.cbCheckQ97->isChecked() && t.w.cbCheckVKR->isChecked());
        QCOMPARE(t.w.cbCheckQ97->text(), QString("protocol TORNEX (q97)"));
        QCOMPARE(t.w.Items->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QString("komunikační protokol"));
        QVERIFY(!t.w.windowIcon().isNull());
    }

    void completedScanListsTheDefaultBus() {
        TWindowScan t(kSimTest);
        t.w.show();
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QCOMPARE(t.w.bScan->text(), QString("Stop"));
        QVERIFY(t.WaitIdle());
        QCOMPARE(t.w.bScan->text(), QString("Start"));
        QCOMPARE(t.w.StatusText->text(), QString("searching finish"));
        // The expected count is worked out from the same bus the channel simulates, so a change to
        // the default bus needs no new number here. The message and the list are both held to it.
        const int n = ExpectedSummary(gBus, true, true).Total();
        QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(n)});
        QCOMPARE(t.w.Items->Count(), n);
        // The six cells of one row as text, so that a whole row is compared at once and a failure
        // shows which cell differs.
        auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < 6; ++c)
                cells << t.w.Items->data(t.w.Items->index(r, c)).toString();
            return cells;
        };
        QCOMPARE(row(0), (QStringList{"0", "MODEM !!! (device answer at \"AT\")", "", "", "0x00", ""}));
        QCOMPARE(row(1), (QStringList{"1", "tornex VKR - temperature sensor", "TORNEX", "", "0x01", ""}));
        // The row is looked up by its address character, not by a fixed position, and mid(1) drops
        // the row number for the same reason. If no row has "z", zRow stays empty and the
        // comparison fails.
        QStringList zRow;
        for (int r = 0; r < n; ++r)
            if (row(r)[3] == "z") zRow = row(r);
        QCOMPARE(zRow.mid(1), (QStringList{"LXF - I/O module", "VKR", "z", "0x7A", ""}));
        QVERIFY(!t.w.ScanProgressBar->isVisible());
    }

    // With VKR unchecked and nothing but a modem on the bus, the single find is the modem itself.
    // It counts as a module, and a count of one has its own wording.
    void tornexOnlyScanAndModemOnlyBus() {
        gBus = TBusConfig::Empty();
        gBus.modem = true;
        TWindowScan t(kSimTest);
        t.w.cbCheckVKR->setChecked(false);
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QVERIFY(t.WaitIdle());
        QCOMPARE(t.w.StatusText->text(), QString("searching finish"));
        QCOMPARE(messages, QStringList{"One module found."});
    }

    // Both protocols are off, yet the click still starts a scan that ends with a summary; zero
    // finds give a third wording.
    void emptyBusSaysNoModules() {
        gBus = TBusConfig::Empty();
        TWindowScan t(kSimTest);
        t.w.cbCheckVKR->setChecked(false);
        t.w.cbCheckQ97->setChecked(false);
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QVERIFY(t.WaitIdle());
        QCOMPARE(messages, QStringList{"No modules founded."});
    }

    // The number carries the protocol and the place in the sweep. TORNEX addresses are offset by
    // 1000, so 1253 is address 253, shown as 0xFD. VKR places count from 1, with 1 for "A" and 61
    // for "9"; 62 is past the end and has to leave the label alone.
    void progressTexts_data() {
        QTest::addColumn<int>("lparam");
        QTest::addColumn<QString>("text");
        QTest::newRow("tornex 0") << 1000 << "searching tornex module at address: 0x00";
        QTest::newRow("tornex 10") << 1010 << "searching tornex module at address: 0x0A";
        QTest::newRow("tornex 253") << 1253 << "searching tornex module at address: 0xFD";
        QTest::newRow("vkr 1") << 1 << "searching VKR module at address: \"A\"";
        QTest::newRow("vkr 61") << 61 << "searching VKR module at address: \"9\"";
        QTest::newRow("62 changes nothing") << 62 << "before";
    }
    void progressTexts() {
        QFETCH(int, lparam);
        QFETCH(QString, text);
        TWindowScan t(kSimTest);
        // A known text put in first, so that the row for 62 can tell an untouched label from one
        // that was cleared or rewritten.
        t.w.StatusText->setText("before");
        // Called directly with no scan running, so the text depends on the number alone.
        t.w.WMScanProgress(lparam);
        QCOMPARE(t.w.StatusText->text(), text);
    }

    void startTwiceQuicklyStops() {
        TWindowScan t(kSimTest);
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        // Waits for a progress text from the scan, so the second click meets a scan that is under
        // way and not one still starting.
        QTRY_VERIFY_WITH_TIMEOUT(t.w.StatusText->text().startsWith("searching tornex"), 20000);
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        // Compared straight after the click, without waiting: the abort text and the button
        // caption have to be in place when the click handler returns.
        QCOMPARE(t.w.StatusText->text(), QString("seraching aborted by user"));
        QCOMPARE(t.w.bScan->text(), QString("Start"));
        QVERIFY(t.WaitIdle());
        QTest::qWait(300); // a summary would come now
        QVERIFY(messages.isEmpty());
        QVERIFY(!ScanerThread->IsRunning());
    }

    // The checks follow close() directly, so closing has to stop the scan and report the abort
    // before it returns, not at some later event.
    void closingTheWindowStopsTheScan() {
        TWindowScan t(kSimTest);
        t.w.show();
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(t.w.StatusText->text().startsWith("searching"), 20000);
        t.w.close();
        QCOMPARE(t.w.StatusText->text(),
                 QString("seraching aborted by user")); // -1 arrived before the window went
        QVERIFY(!ScanerThread->IsRunning());
    }

    // "Start" again, or closing the window, while the connection is being made. "late": the
    // input reaches the window one loop pass after it was read, as a real display's does when
    // Open's wait let no input through (posted in two steps as Open begins); a double-click on
    // a converter that answers at once is the same case.
    void actionDuringOpen_data() {
        QTest::addColumn<int>("wait");
        QTest::addColumn<bool>("close"); // false: a second click
        QTest::addColumn<bool>("late");
        QTest::addColumn<bool>("openFails");
        // Three ways for Open to wait, each crossed with a second click and with a closed window,
        // give six rows. The late rows below are listed singly because they need the hook in Open.
        const QList<QPair<const char*, TOpenWait>> waits{{"events run", TOpenWait::Events},
                                                         {"own loop", TOpenWait::Loop},
                                                         {"thread held", TOpenWait::Blocking}};
        for (const auto& [name, wait] : waits) {
            QTest::addRow("second click, %s", name) << int(wait) << false << false << false;
            QTest::addRow("window closed, %s", name) << int(wait) << true << false << false;
        }
        QTest::newRow("double-click, late, Open at once") << int(TOpenWait::None) << false << true << false;
        QTest::newRow("second click, late, thread held")
            << int(TOpenWait::Blocking) << false << true << false;
        QTest::newRow("window closed, late, thread held")
            << int(TOpenWait::Blocking) << true << true << false;
        // The hook sets gOpenFails just before Open reads it, so Open returns false at once and
        // the blocking wait named in this row is not reached. The close then arrives after a
        // failed Open, where a message box would otherwise be due.
        QTest::newRow("window closed, late, Open fails") << int(TOpenWait::Blocking) << true << true << true;
    }
    // Clicks Start, lets a second click or a close arrive around Open, and checks how that first
    // start ended. A plain second start then shows that nothing was left behind in the window.
    void actionDuringOpen() {
        QFETCH(int, wait);
        QFETCH(bool, close);
        QFETCH(bool, late);
        QFETCH(bool, openFails);
        gOpenWait = TOpenWait(wait);
        // A lone modem with VKR unchecked makes the outcome of a finished scan known beforehand:
        // one find, and "One module found."
        gBus = TBusConfig::Empty();
        gBus.modem = true;
        TWindowScan t(kSimTest);
        t.w.cbCheckVKR->setChecked(false);
        t.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));
        // Set by the action itself. Without it the test could pass although the click or close was
        // lost on the way.
        bool delivered = false;
        const auto act = [&] {
            delivered = true;
            if (close)
                t.w.close();
            else
                QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        };
        if (late) {
            // The action is queued from inside Open, through two queued calls, so the first pass
            // over the queue only posts it and the second carries it out. The hook refers to this
            // test's local variables.
            gDuringOpen = [&] {
                gOpenFails = openFails;
                QMetaObject::invokeMethod(
                    &t.w, [&] { QMetaObject::invokeMethod(&t.w, act, Qt::QueuedConnection); },
                    Qt::QueuedConnection);
            };
        } else {
            // Arrives while Open waits; with the thread held it is taken once Open is back.
            QTimer::singleShot(300, &t.w, act);
        }
        // Start runs inside this call, Open and its wait included, so the code below sees the
        // state after the start was carried through or given up.
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        // Dropped at once: the last click of the test opens a channel again and must not queue a
        // second action, and the hook must not outlive the locals it refers to.
        gDuringOpen = {};
        QCOMPARE(gOpensOnStack, 0);
        // Checked as soon as the click is back, so the input that came during Open has to be taken
        // before Start returns. Left in the queue, it would act later as a new click and stop the
        // scan just started.
        QVERIFY(delivered);
        if (close) {
            // The start goes no further: no scan, the channel closed again, no box over a
            // window the user closed.
            QVERIFY(!t.w.isVisible());
            QVERIFY(!ScanerThread->IsRunning());
            QCOMPARE(t.w.bScan->text(), QString("Start"));
            QVERIFY(t.w.FChannel && !t.w.FChannel->GetActive());
            // Gives a scan or message box that was merely queued the time to show itself before
            // its absence is checked.
            QTest::qWait(200);
            QVERIFY(messages.isEmpty());
        } else {
            // The second click was dropped, not kept to stop the scan it started.
            QCOMPARE(t.w.bScan->text(), QString("Stop"));
            QVERIFY(t.WaitIdle());
            QCOMPARE(t.w.StatusText->text(), QString("searching finish"));
            QCOMPARE(messages, QStringList{"One module found."});
        }
        // The next click starts a scan as usual.
        gOpenWait = TOpenWait::None;
        gOpenFails = false;
        messages.clear();
        // The rows that close the window hid it, but t still owns it, so it can be shown and used
        // again.
        t.w.show();
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QVERIFY(t.WaitIdle());
        QCOMPARE(messages, QStringList{"One module found."});
    }

    // The fixed text first; the channel's reason, when it gives one, as the second line.
    void channelThatCannotOpen_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("with a reason") << "COM9 (/dev/ttyUSB8) is busy: held by process 812 (ModemManager)"
                                       << "Could not open the selected Communication Interface\n"
                                          "COM9 (/dev/ttyUSB8) is busy: held by process 812 (ModemManager)";
        QTest::newRow("without one") << ""
                                     << "Could not open the selected Communication Interface";
    }
    void channelThatCannotOpen() {
        QFETCH(QString, reason);
        QFETCH(QString, text);
        TWindowScan t(kSimTest);
        // The row has to be gone afterwards: the list is emptied for a new scan even though Open
        // then fails. With an unknown provider or a refused host the start ends earlier and such a
        // row stays.
        t.w.Items->Add(7, 1, {}); // a find of an earlier scan
        gOpenFails = true;
        gOpenFailure = reason;
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QCOMPARE(messages, QStringList{text});
        QCOMPARE(t.w.Items->Count(), 0);
        QCOMPARE(t.w.bScan->text(), QString("Start"));
        QVERIFY(!ScanerThread->IsRunning());
    }

    // No channel comes from a provider that is not registered, and Start ends in silence: no
    // message, the old find kept, the button still on "Start".
    void unknownProviderDoesNothing() {
        TWindowScan t("provider=NOSUCH");
        t.w.Items->Add(7, 1, {});
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QVERIFY(messages.isEmpty());
        QCOMPARE(t.w.Items->Count(), 1);
        QCOMPARE(t.w.bScan->text(), QString("Start"));
    }

    // A .CSX file naming a COM port without a device: Start opens that port and says it
    // cannot, never another (the first listed could be the console).
    void absentComPortIsTheOneOpened() {
        QTemporaryDir dir;
        const QByteArray var = "VKRSCANER_COM200";
        // Points COM200 at a path in the temporary folder where nothing is created, so opening it
        // fails on any machine, whatever real ports that has.
        qputenv(var, (dir.path() + "/absent").toLocal8Bit());
        QFile f(dir.path() + "/absent.csx");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("provider=serial_port;comport=200;baudrate=9600");
        // Closed before the window is built, since the window reads the file as it starts and
        // buffered text might not be on disk yet.
        f.close();
        TWindowScan t(QStringList{"vkrscaner", f.fileName()});
        auto* chooser = qobject_cast<TfrWxCfgAll*>(t.w.FCfgFrame);
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("Serial Com"));
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        // Removed before the comparisons, because a failing one leaves the function at once and
        // the variable would stay set for the tests that follow.
        qunsetenv(var);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Could not open the selected Communication Interface"),
                 qPrintable(messages[0]));
        // The file writes the provider in small letters and the node holds it in capitals, so the
        // string has been through the settings frame. That comport is still 200 shows that the
        // frame did not swap the absent port for a listed one.
        QVERIFY(t.w.FCsNode.attribute("connectionstring").startsWith("provider=SERIAL_PORT;comport=200;"));
        QVERIFY(!ScanerThread->IsRunning());
    }

    // A .CSX first line with a NUL in the host: the frame shows it, Start refuses it with a
    // message and makes no channel (cut at the NUL it would connect to 127.0.0.1).
    void controlCharacterInTheHostIsRefused() {
        QTemporaryDir dir;
        QFile f(dir.path() + "/evil.csx");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The length is given because a plain C string would end at the NUL. It is 34 bytes up to
        // the address, 1 for the NUL, 13 for the rest of the host, 7 for the port and 2 for the
        // line end, 57 in all.
        f.write(QByteArray("provider=TCP_CLIENT;host=127.0.0.1\0.evil.example;port=9\r\n", 57));
        f.close();
        TWindowScan t(QStringList{"vkrscaner", f.fileName()});
        t.w.Items->Add(7, 1, {});
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QCOMPARE(messages, QStringList{"The value of \"host\" in the connection string holds the control "
                                       "character 0x00; the connection is not made."});
        // With no channel made and the old row still listed, the refusal is known to come before
        // Start touches either of them.
        QVERIFY(!t.w.FChannel);
        QCOMPARE(t.w.Items->Count(), 1);
        QCOMPARE(t.w.bScan->text(), QString("Start"));
    }

    // The port number is not a number, and the conversion error has to end as one message box. The
    // button is back on "Start", so the user can correct the value and try again.
    void badValueIsShownAndTheProgramGoesOn() {
        TWindowScan t("provider=SERIAL_PORT;comport=abc");
        QTest::mouseClick(t.w.bScan, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("'abc' is not a valid integer value"), qPrintable(messages[0]));
        QCOMPARE(t.w.bScan->text(), QString("Start"));
    }

    void csxStartUp_data() {
        QTest::addColumn<QStringList>("names");  // files created in a temporary folder
        QTest::addColumn<QStringList>("params"); // parameters after argument 0 ("@" = folder)
        QTest::addColumn<QString>("connection"); // what the CS element holds
        QTest::addColumn<QString>("message");
        QTest::newRow("first line only") << QStringList{"a.CSX"} << QStringList{"@/a.CSX"}
                                         << "provider=TCP_CLIENT;host=127.0.0.1;port=10001"
                                         << "";
        QTest::newRow("small letters") << QStringList{"a.csx"} << QStringList{"@/a.csx"}
                                       << "provider=TCP_CLIENT;host=127.0.0.1;port=10001"
                                       << "";
        // The name matches although .csx is not at its end, and the parameter before it, which
        // holds no .csx, is passed over.
        QTest::newRow(".csx in the middle") << QStringList{"a.csx.bak"} << QStringList{"-x", "@/a.csx.bak"}
                                            << "provider=TCP_CLIENT;host=127.0.0.1;port=10001"
                                            << "";
        // The order of the parameters decides, not that of the names or of the files' creation:
        // b.CSX is given first, so its serial number is the one expected.
        QTest::newRow("first of two") << QStringList{"a.CSX", "b.CSX"} << QStringList{"@/b.CSX", "@/a.CSX"}
                                      << "provider=FTD_USB;serial_number=B"
                                      << "";
        QTest::newRow("missing file") << QStringList{} << QStringList{"@/none.CSX"} << ""
                                      << "File \"@/none.CSX\" not found!";
    }
    void csxStartUp() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, params);
        QFETCH(QString, connection);
        QFETCH(QString, message);
        QTemporaryDir dir;
        for (const QString& n : names) {
            // Declared inside the loop, so each file is flushed and closed at the end of its pass,
            // before the window reads it.
            QFile f(dir.path() + "/" + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Both contents have a second line that must not be used, and they end their lines
            // differently. The expected strings hold no line end, so the carriage return in b.CSX
            // has to be dropped as well.
            f.write(n.startsWith("b")
                        ? "provider=FTD_USB;serial_number=B\r\nsecond line\r\n"
                        : "provider=TCP_CLIENT;host=127.0.0.1;port=10001\nprovider=SERIAL_PORT\n");
        }
        QStringList args{"vkrscaner"};
        // Taken by value because replace() changes the string in place, while the fetched list is
        // const.
        for (QString p : params)
            args << p.replace("@", dir.path());
        TWindowScan t(args);
        QCOMPARE(t.w.FCsNode.attribute("connectionstring"), connection);
        QCOMPARE(messages,
                 message.isEmpty() ? QStringList{} : QStringList{QString(message).replace("@", dir.path())});
        auto* chooser = qobject_cast<TfrWxCfgAll*>(t.w.FCfgFrame);
        QVERIFY(chooser);
        // A missing file leaves the connection empty, and the chooser then stands on "Serial Com".
        const QString want = connection.contains("TCP_CLIENT") ? "TCP Client"
                             : connection.contains("FTD_USB")  ? "FTD USB"
                                                               : "Serial Com";
        QCOMPARE(chooser->cbConnection->currentText(), want);
    }

    void unreadableCsxIsReportedAndTheWindowIsComplete() {
        if (geteuid() == 0) {
            // root reads any file; a folder named .CSX cannot be read by anyone.
        }
        QTemporaryDir dir;
        // Opening or reading a folder as a file fails for root too, so the test does not depend on
        // the user it runs under.
        QDir(dir.path()).mkdir("x.CSX");
        TWindowScan t(QStringList{"vkrscaner", dir.path() + "/x.CSX"});
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith(QString("File \"%1/x.CSX\" could not be read").arg(dir.path())));
        // The read fails while the window is being built; the frame has to exist all the same,
        // with an empty connection.
        QVERIFY(t.w.FCfgFrame);
        QCOMPARE(t.w.FCsNode.attribute("connectionstring"), QString());
    }

    void selectAllAndCopy() {
        TWindowScan t(kSimTest);
        t.w.show();
        // Four rows chosen for their addresses: 0 and 0x41 for the plain cases, 0x7F and 0x0A for
        // control characters. A raw 0x0A in the copied text would break its row in two.
        t.w.Items->Add(1, 0, {});
        t.w.Items->Add(10, 0x41, {});
        t.w.Items->Add(7, 0x7F, {});
        t.w.Items->Add(7, 0x0A, {});
        t.w.vst->setFocus();
        t.w.vst->setCurrentIndex(t.w.Items->index(1, 3)); // the view alone would copy this cell only
        QTest::keyClick(t.w.vst, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(t.w.vst->selectionModel()->selectedRows().size(), 4);
        QTest::keyClick(t.w.vst, Qt::Key_C, Qt::ControlModifier);
        // Control characters of the address column reach the clipboard as nothing.
        const QString copied = QApplication::clipboard()->text();
        // Six cells to a line, joined by five tabs. The first heading and the last column are
        // empty, which is why the heading line starts with a tab and each line ends with one.
        QCOMPARE(copied, QString("\tdevice\tprotocol\tADR ASCII\tADR HEX\t\n"
                                 "0\tMODEM !!! (device answer at \"AT\")\t\t\t0x00\t\n"
                                 "1\ttornex Brexo - I/O module board\tTORNEX\tA\t0x41\t\n"
                                 "2\ttornex device\tTORNEX\t\t0x7F\t\n"
                                 "3\ttornex device\tTORNEX\t\t0x0A\t\n"));
    }

    // Column 1 takes the width the others leave, and the user can still drag it.
    void deviceColumnTakesTheRest() {
        TWindowScan t(kSimTest);
        t.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));
        QHeaderView* h = t.w.vst->header();
        // The sum of the section widths; equal to the viewport's width, it means that the columns
        // fill the list with neither a gap nor an overflow.
        auto total = [&] {
            int sum = 0;
            for (int c = 0; c < h->count(); ++c)
                sum += h->sectionSize(c);
            return sum;
        };
        // Taken once the window is exposed, when the layout has given the list its real width, and
        // while there are too few rows for a scroll bar.
        const int room = t.w.vst->viewport()->width();
        QCOMPARE(h->sectionResizeMode(1), QHeaderView::Interactive);
        QCOMPARE(total(), room);
        QCOMPARE(h->sectionSize(0), 30);
        QCOMPARE(h->sectionSize(5), 100);
        // Another column made wider: "device" gives way.
        const int device = h->sectionSize(1);
        // Column 5 grows from 100 to 140, so "device" has to shrink by 40 for the total to stay
        // the same.
        h->resizeSection(5, 140);
        QCOMPARE(h->sectionSize(1), device - 40);
        QCOMPARE(total(), room);
        // The user drags "device" itself: it keeps the width given.
        h->resizeSection(1, 120);
        QCOMPARE(h->sectionSize(1), 120);
        // Rows enough for a scroll bar: the list narrows, "device" follows.
        h->resizeSection(5, 100);
        for (int i = 0; i < 200; ++i)
            t.w.Items->Add(7, uint8_t(i), {});
        // The scroll bar and the new column width come with later layout events, so these two
        // checks retry. The last one confirms that the viewport did get narrower and that there
        // was something to follow.
        QTRY_VERIFY(t.w.vst->verticalScrollBar()->isVisible());
        QTRY_COMPARE(total(), t.w.vst->viewport()->width());
        QVERIFY(t.w.vst->viewport()->width() < room);
    }

    void csxByteOrderMark_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("kind");
        // The three mark bytes are removed and the line is used as if they had not been there.
        // Left in, they would become part of the first key and the provider would not be
        // recognised.
        QTest::newRow("mark, then the line")
            << QByteArray("\xEF\xBB\xBFprovider=TCP_CLIENT;host=127.0.0.1;port=7\r\n")
            << "provider=TCP_CLIENT;host=127.0.0.1;port=7"
            << "TCP Client";
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << ""
                                   << "Serial Com";
        // An empty first line counts as the first line: the provider on the second one is not
        // used, and the chooser stays on "Serial Com".
        QTest::newRow("mark, empty first line") << QByteArray("\xEF\xBB\xBF\nprovider=FTD_USB") << ""
                                                << "Serial Com";
        QTest::newRow("no mark") << QByteArray("provider=FTD_USB;serial_number=A")
                                 << "provider=FTD_USB;serial_number=A"
                                 << "FTD USB";
        // Only a mark at the very start is one; the bytes elsewhere are data.
        QTest::newRow("second mark kept") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << "\u00EF\u00BB\u00BFx"
                                          << "Serial Com";
        // Two of the three bytes make no mark, so they stay. Each byte becomes the character of
        // the same number, 0xEF giving U+00EF, which shows that the line is not decoded as UTF-8.
        QTest::newRow("part of a mark kept") << QByteArray("\xEF\xBBx") << "\u00EF\u00BBx"
                                             << "Serial Com";
    }
    void csxByteOrderMark() {
        QFETCH(QByteArray, content);
        QFETCH(QString, connection);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QFile f(dir.path() + "/bom.csx");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        TWindowScan t(QStringList{"vkrscaner", f.fileName()});
        QVERIFY(messages.isEmpty());
        QCOMPARE(t.w.FCsNode.attribute("connectionstring"), connection);
        auto* chooser = qobject_cast<TfrWxCfgAll*>(t.w.FCfgFrame);
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), kind);
    }

    void rightClickShowsDodelatBeforeTheMenu() {
        TWindowScan t(kSimTest);
        t.w.show();
        t.w.Items->Add(7, 5, {});
        QVERIFY(QTest::qWaitForWindowExposed(&t.w));
        const QRect r = t.w.vst->visualRect(t.w.Items->index(0, 1));
        // Starts as true so that the check below also fails if the message box does not appear at
        // all.
        bool menuOpenAtMessage = true;
        // Replaces the usual recorder for one call, to look at the menu at the moment the message
        // is shown.
        SetMessageHandler([&](const QString& m) {
            messages << m;
            menuOpenAtMessage = t.w.PopupMenu1->isVisible();
        });
        // Raises the view's signal by name in place of a real right click, with the middle of row
        // 0 as the position. The handler runs inside this call, so the message is already recorded
        // on the next line.
        QMetaObject::invokeMethod(t.w.vst, "customContextMenuRequested", Q_ARG(QPoint, r.center()));
        // Puts the plain recorder back at once; the one above refers to local variables and must
        // not be called after this test has ended.
        SetMessageHandler([this](const QString& m) { messages << m; });
        QCOMPARE(messages, QStringList{"Dodelat"});
        QVERIFY(!menuOpenAtMessage);
        QTRY_VERIFY(t.w.PopupMenu1->isVisible());
        QCOMPARE(t.w.vst->selectionModel()->selectedRows().size(), 1);
        QStringList captions;
        for (QAction* a : t.w.PopupMenu1->actions())
            captions << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(captions, (QStringList{"Otevřít", "-", "Změnit adresu", "-", "Přepnout do protokolu VKR1",
                                        "Přepnout do protokolu TORNEX"}));
        t.w.PopupMenu1->hide();
        // Separators count as actions, so 4 and 5 are the two protocol entries. Their messages
        // differ in the first letter, which tells the two handlers apart.
        t.w.PopupMenu1->actions()[4]->trigger();
        t.w.PopupMenu1->actions()[5]->trigger();
        QCOMPARE(messages, (QStringList{"Dodelat", "dodelat", "Dodelat"}));
    }
};

// Creates the QApplication that the widgets and the clipboard need before it runs the tests.
QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
