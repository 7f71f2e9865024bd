// The window commissioning a bus with vkrscan's code: the saved list is byte for byte what
// vkrscan prints for the same bus, a .CSX file opens into the chooser and is written back, a
// baud-rate sweep over a pseudo-terminal finds the one rate the bus answers at, and a plan
// check marks the missing, extra and changed modules as vkrscan's --expect reports them.

#include "app/Main.h"
#include "app/uFoundModuleList.h"
#include "app/uVkrScanerThread.h"
#include "app/uWindowCommission.h"
#include "settings_ui/uWxCI_All.h"
#include "support/tCommissionBus.h"
#include "support/tModal.h"
#include "support/tToolProcess.h"
#include "support/tWindowScan.h"
#include "tools/simbus/uSimBusConfig.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TSimServer;
using vkrtest::TWindowScan;
using vkrtest::TWindowScanTest;

namespace {

const QString kScan = QStringLiteral(VKRSCAN_PATH);

// Each window scans with vkrscan's quick options (kQuickScan).
const QStringList& kQuick = vkrtest::kQuickScan;
TScanOptions QuickOptions() {
    return vkrtest::QuickScanOptions();
}
constexpr int kScanDeadlineMs = 120000;

TBusConfig Bus() {
    return vkrtest::CommissionBus();
}
constexpr int kBusModules = 5;

vkrtest::TScanRun RunScan(const QStringList& args, const QStringList& env = {}) {
    return vkrtest::RunProgram(kScan, args, env, kScanDeadlineMs);
}

// The bus at 38400 baud only, as COM250 for the window and for vkrscan.
using TPtyBus = vkrtest::TCommissionPtyBus;

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    return vkrtest::WriteTextFile(dir, name, text);
}

QByteArray ReadFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

QString Cell(const TfMain& w, int row, int column) {
    return w.Items->data(w.Items->index(row, column)).toString();
}

// The background the list paints behind a row: a point of its first column right of any text.
QColor RowBackground(TfMain& w, int row) {
    const QRect cell = w.vst->visualRect(w.Items->index(row, 0));
    return w.vst->viewport()->grab().toImage().pixelColor(cell.right() - 2, cell.center().y());
}

} // namespace

class TstWindowCommission : public TWindowScanTest {
    Q_OBJECT
private slots:
    void fileFormatFromTheName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("json");
        QTest::newRow("csv") << "bus.csv" << false;
        QTest::newRow("json") << "bus.json" << true;
        QTest::newRow("json upper case") << "BUS.JSON" << true;
        QTest::newRow("no extension") << "bus" << false;
        QTest::newRow("json in the folder only") << "x.json/bus.txt" << false;
    }
    void fileFormatFromTheName() {
        QFETCH(QString, name);
        QFETCH(bool, json);
        QCOMPARE(TWindowCommission::FormatOfFileName(name) == cli::TFormat::Json, json);
    }

    // The window's saved list and vkrscan's output for the same bus, byte for byte.
    // A garbled reply is listed with its check's verdict; the fitted timing says how it went.
    void saveListAsVkrscanPrints_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("garbled");
        QTest::addColumn<bool>("autoTiming");
        QTest::newRow("csv") << "csv" << false << false;
        QTest::newRow("json") << "json" << false << false;
        QTest::newRow("csv, a garbled reply") << "csv" << true << false;
        QTest::newRow("json, a garbled reply") << "json" << true << false;
        QTest::newRow("json, timing auto") << "json" << false << true;
    }
    void saveListAsVkrscanPrints() {
        QFETCH(QString, format);
        QFETCH(bool, garbled);
        QFETCH(bool, autoTiming);
        TBusConfig cfg = Bus();
        if (garbled) cfg.AddTornex(0x09, "KORF 1.0", true);
        TSimServer sim;
        QVERIFY2(sim.Start(cfg.ToArgs()), sim.Failure());
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        TWindowScan scan(cs);
        scan.w.FScanOptions = QuickOptions();
        scan.w.FScanOptions.autoTiming = autoTiming;
        scan.Click();
        QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
        QVERIFY(scan.WaitIdle());
        QCOMPARE(scan.w.Items->Count(), kBusModules + int(garbled));
        if (garbled) QVERIFY(scan.w.Items->Item(2).Check != 0);

        QTemporaryDir dir;
        const QString file = dir.filePath("bus." + format);
        QString error;
        QVERIFY2(scan.w.Commission->SaveList(file, error), qPrintable(error));
        const QStringList timing = autoTiming ? QStringList{"--timeout", "auto"} : QStringList();
        const auto r = RunScan(QStringList{"--format", format} + kQuick + timing + QStringList{cs});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(ReadFile(file), r.out);
        if (garbled) QVERIFY2(r.out.contains("bad_"), r.out.constData());
        if (autoTiming) QVERIFY2(r.out.contains("\"timing\": {\"mode\": \"auto\""), r.out.constData());
    }

    // File > Save list… asks for the name; without an extension it takes the chosen type's.
    void saveListFromTheMenu() {
        TWindowScan scan(QString("provider=TCP_CLIENT;host=127.0.0.1;port=9"));
        TfMain& w = scan.w;
        w.Items->Add(dtTornexDevice, 5, {});
        QVERIFY(w.actSaveList->isEnabled());
        QTemporaryDir dir;
        vkrtest::WhenModalShown<QFileDialog>([&](QFileDialog* d) {
            d->selectNameFilter("JSON (*.json)");
            d->selectFile(dir.filePath("list"));
            QMetaObject::invokeMethod(d, "accept"); // a slot of QDialog, protected in QFileDialog
        });
        w.actSaveList->trigger();
        QCOMPARE(messages, QStringList());
        QCOMPARE(ReadFile(dir.filePath("list.json")), w.Commission->ListReport(cli::TFormat::Json));
        QVERIFY(ReadFile(dir.filePath("list.json")).contains("\"adr_hex\": \"0x05\""));
    }

    // A bare name that becomes an existing file's name with the extension: asked about before
    // that file is replaced; No keeps it.
    void saveListFromTheMenuAsksBeforeReplacing() {
        TWindowScan scan(QString("provider=TCP_CLIENT;host=127.0.0.1;port=9"));
        TfMain& w = scan.w;
        w.Items->Add(dtTornexDevice, 5, {});
        QTemporaryDir dir;
        const QString file = WriteFile(dir, "list.json", "keep");
        bool asked = false;
        vkrtest::WhenModalShown<QFileDialog>([&](QFileDialog* d) {
            d->selectNameFilter("JSON (*.json)");
            d->selectFile(dir.filePath("list"));
            vkrtest::WhenModalShown<QMessageBox>(
                [&](QMessageBox* box) {
                    asked = true;
                    box->button(QMessageBox::No)->click();
                },
                5000);
            QMetaObject::invokeMethod(d, "accept");
            if (d->isVisible()) d->reject(); // the name asked about again: given up
        });
        w.actSaveList->trigger();
        QVERIFY(asked);
        QCOMPARE(ReadFile(file), QByteArray("keep"));
    }

    // A .CSX file's connection reaches the chooser and the next scan; saved, it reads back.
    void connectionFileOpensAndSaves() {
        TSimServer sim;
        QVERIFY2(sim.Start(Bus().ToArgs()), sim.Failure());
        QTemporaryDir dir;
        const QString csx = WriteFile(dir, "bus.CSX", sim.ConnectionString() + "\r\nsecond line\r\n");
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfMain& w = scan.w;
        QVERIFY(w.Commission->OpenConnection(csx));
        auto* chooser = qobject_cast<TfrWxCfgAll*>(w.FCfgFrame);
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("TCP Client"));
        QCOMPARE(chooser->parentWidget(), w.pTop);

        scan.Click();
        QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
        QVERIFY(scan.WaitIdle());
        QCOMPARE(w.Items->Count(), kBusModules);
        QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(kBusModules)});

        const QString saved = dir.filePath("saved.CSX");
        QVERIFY(w.Commission->SaveConnection(saved));
        QCOMPARE(ReadFile(saved), sim.ConnectionString() + "\r\n");
        QVERIFY(w.Commission->OpenConnection(saved));
        QCOMPARE(w.FCsNode.attribute("connectionstring"), QString::fromLatin1(sim.ConnectionString()));
    }

    void connectionFileFailures() {
        QTemporaryDir dir;
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        const QString before = scan.w.FCsNode.attribute("connectionstring");
        const QString absent = dir.filePath("absent.CSX");
        QVERIFY(!scan.w.Commission->OpenConnection(absent));
        QVERIFY(!scan.w.Commission->OpenConnection(dir.path()));
        QCOMPARE(messages,
                 (QStringList{QString("File \"%1\" not found!").arg(absent),
                              QString("File \"%1\" could not be read: it is a folder").arg(dir.path())}));
        QCOMPARE(scan.w.FCsNode.attribute("connectionstring"), before);
        messages.clear();
        QVERIFY(!scan.w.Commission->SaveConnection(dir.filePath("no/such/folder/x.CSX")));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(
                     QString("Could not save \"%1\": ").arg(dir.filePath("no/such/folder/x.CSX"))),
                 qPrintable(messages[0]));
    }

    // The sweep stops at the first rate that answers; its list and its JSON are vkrscan's.
    void sweepFindsTheRate() {
        TPtyBus bus;
        QVERIFY2(bus.Start(), bus.sim.Failure());
        const QString cs = TPtyBus::Connection();
        {
            TWindowScan scan(cs);
            scan.w.FScanOptions = QuickOptions();
            TfMain& w = scan.w;
            QVERIFY(w.Commission->StartSweep({9600, 19200, 38400, 57600}, false));
            QVERIFY(w.Commission->Sweeping());
            QTRY_VERIFY_WITH_TIMEOUT(!w.Commission->Sweeping(), kScanDeadlineMs);
            QVERIFY(scan.WaitIdle());
            QStringList passes;
            for (const cli::TBaudPass& p : w.Commission->Passes()) // a look ends at its first answer
                passes << QString("%1 %2 %3")
                              .arg(p.baudrate)
                              .arg(p.quick ? QString(p.found ? "look answered" : "look silent")
                                           : QString::number(p.found))
                              .arg(p.completed);
            QCOMPARE(passes, (QStringList{"9600 look silent 1", "19200 look silent 1",
                                          "38400 look answered 1", "38400 5 1"}));
            QCOMPARE(scan.tap.Ends(), 4);
            QCOMPARE(w.Items->Count(), kBusModules);
            for (int r = 0; r < w.Items->Count(); ++r)
                QCOMPARE(w.Items->Item(r).Baudrate, 38400u);
            QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(kBusModules)});
            QCOMPARE(w.bScan->text(), QString("Start"));
            QCOMPARE(w.StatusText->text(), QString("searching finish"));

            QTemporaryDir dir;
            const QString file = dir.filePath("sweep.json");
            QString error;
            QVERIFY2(w.Commission->SaveList(file, error), qPrintable(error));
            const auto r = RunScan(QStringList{"--bauds", "9600,19200,38400,57600", "--format", "json"} +
                                       kQuick + QStringList{cs},
                                   bus.Env());
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(ReadFile(file), r.out);
        }
    }

    // A serial line's saved list names its rate, as vkrscan's report of the same line does;
    // at 1200 baud the quick 40 ms timeout is shorter than an answer takes there.
    void saveListOfASerialLine_data() {
        QTest::addColumn<int>("rate");
        QTest::newRow("38400") << 38400;
        QTest::newRow("1200, timeout below the wire time") << 1200;
    }
    void saveListOfASerialLine() {
        QFETCH(int, rate);
        TPtyBus bus; // the bus answers at the row's rate only
        QVERIFY2(bus.TRatePtyBus::Start(Bus(), rate), bus.sim.Failure());
        bus.MapInProcess();
        const QString cs = TPtyBus::Connection() + ";baudrate=" + QString::number(rate);
        TWindowScan scan(cs);
        scan.w.FScanOptions = QuickOptions();
        scan.Click();
        QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
        QVERIFY(scan.WaitIdle());
        QCOMPARE(scan.w.Items->Count(), kBusModules);
        QTemporaryDir dir;
        const QString file = dir.filePath("line.json");
        QString error;
        QVERIFY2(scan.w.Commission->SaveList(file, error), qPrintable(error));
        const auto r = RunScan(QStringList{"--format", "json"} + kQuick + QStringList{cs}, bus.Env());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QByteArray("\"baudrate\": ") + QByteArray::number(rate)), r.out.constData());
        QCOMPARE(r.out.contains("\"timeout_below_wire_time\": true"), rate == 1200);
        QCOMPARE(ReadFile(file), r.out);
    }

    // Stop while a pass runs, or in the moment between two passes, or the window closed then
    // or when a look hears its first answer: the sweep ends there, as stopped, and no further
    // pass starts.
    void sweepStopped_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QStringList>("passes");
        QTest::newRow("during the second pass") << "pass" << false << QStringList{"9600 0 1", "19200 0 0"};
        QTest::newRow("between two passes") << "between" << false << QStringList{"9600 0 1"};
        QTest::newRow("closed during the second pass")
            << "pass" << true << QStringList{"9600 0 1", "19200 0 0"};
        QTest::newRow("closed between two passes") << "between" << true << QStringList{"9600 0 1"};
        QTest::newRow("closed at the look's first answer")
            << "answer" << true << QStringList{"9600 0 1", "19200 0 1", "38400 1 0"};
    }
    void sweepStopped() {
        QFETCH(QString, at);
        QFETCH(bool, close);
        QFETCH(QStringList, passes);
        TPtyBus bus;
        QVERIFY2(bus.Start(), bus.sim.Failure());
        {
            TWindowScan scan(TPtyBus::Connection());
            scan.w.FScanOptions = QuickOptions();
            TfMain& w = scan.w;
            bool clicked = false;
            // The click comes once the window has taken the message: queued behind it.
            scan.tap.before = [&](const TScanMessage& m) {
                if (clicked) return;
                const bool progress = m.message == kScanProgressMessage;
                const bool now = at == "answer"    ? m.message == kModuleFoundMessage
                                 : at == "between" ? progress && m.lparam == 0
                                                   : progress && scan.tap.Ends() == 1 && m.lparam > 0;
                if (!now) return;
                clicked = true;
                QTimer::singleShot(0, &w, [&] { close ? (void)w.close() : scan.Click(); });
            };
            QVERIFY(w.Commission->StartSweep({9600, 19200, 38400}, false));
            QTRY_VERIFY_WITH_TIMEOUT(!w.Commission->Sweeping(), kScanDeadlineMs);
            QVERIFY(scan.WaitIdle());
            QVERIFY(clicked);
            QStringList got;
            for (const cli::TBaudPass& p : w.Commission->Passes())
                got << QString("%1 %2 %3").arg(p.baudrate).arg(p.found).arg(p.completed);
            QCOMPARE(got, passes);
            QCOMPARE(w.bScan->text(), QString("Start"));
            QCOMPARE(w.StatusText->text(), QString(kScanAbortedText));
            QCOMPARE(messages, QStringList());
            // No pass follows.
            QTest::qWait(300);
            QVERIFY(!ScanerThread->IsRunning());
            QCOMPARE(scan.tap.Ends(), int(passes.size()));
        }
    }

    // A raw TCP converter's rate is set in the converter: no sweep, nothing scanned.
    void sweepRefusedWithoutALineRate() {
        TWindowScan scan(QString("provider=TCP_CLIENT;host=127.0.0.1;port=9"));
        scan.w.FScanOptions = QuickOptions();
        QVERIFY(!scan.w.Commission->StartSweep({9600, 19200}, true));
        QCOMPARE(messages,
                 QStringList{"Baud-rate sweep: a TCP_CLIENT connection has no line rate to set (the "
                             "converter's rate is set in the converter)"});
        QVERIFY(!ScanerThread->IsRunning());
        QCOMPARE(scan.w.bScan->text(), QString("Start"));
    }

    // The menu's dialog hands its rates to the sweep as --bauds reads them.
    void sweepDialog_data() {
        QTest::addColumn<QString>("rates");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a rate")
            << "9600,fast"
            << "Baud-rate sweep: 'fast' is not a baud rate (1-12000000; a list separated "
               "by commas, or auto)";
        QTest::newRow("auto, on a connection without a line rate")
            << " auto "
            << "Baud-rate sweep: a TCP_CLIENT connection has no line rate to set (the converter's rate is "
               "set in "
               "the converter)";
    }
    void sweepDialog() {
        QFETCH(QString, rates);
        QFETCH(QString, message);
        TWindowScan scan(QString("provider=TCP_CLIENT;host=127.0.0.1;port=9"));
        scan.w.FScanOptions = QuickOptions();
        vkrtest::WhenModalShown<QDialog>([&](QDialog* d) {
            auto* edit = d->findChild<QLineEdit*>("eRates");
            QVERIFY(edit);
            QCOMPARE(edit->text(), QString("auto"));
            edit->setText(rates);
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        scan.w.Commission->StartBaudSweep();
        QCOMPARE(messages, QStringList{message});
        QVERIFY(!ScanerThread->IsRunning());
    }

    // One planned module missing, one found that is not planned, one planned with another
    // device: rows marked by word and colour, the summary line, and the saved JSON's "expect"
    // exactly as vkrscan --expect gives it.
    void planCheckMarksTheList_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("plan");
        const QByteArray wrong = "tornex KORF - custom regulation module";
        QTest::newRow("plain") << "plan.txt"
                               << QByteArray("# the bus as built\nmodem\ntornex 0x05 " + wrong +
                                             "\ntornex 0x07\nTORNEX 31\nvkr A\n");
        QTest::newRow("vkrscan json") << "plan.json"
                                      << QByteArray(R"({"completed": true, "modules": [
                                          {"device_type": 1, "address": 0},
                                          {"protocol": "TORNEX", "address": 5, "device": ")" +
                                                    wrong + R"("},
                                          {"protocol": "TORNEX", "address": 7},
                                          {"protocol": "TORNEX", "address": 31},
                                          {"protocol": "VKR", "address": 65}]})");
    }
    void planCheckMarksTheList() {
        QFETCH(QString, name);
        QFETCH(QByteArray, plan);
        QTemporaryDir dir;
        const QString planFile = WriteFile(dir, name, plan);
        TSimServer sim;
        QVERIFY2(sim.Start(Bus().ToArgs()), sim.Failure());
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        TWindowScan scan(cs);
        scan.w.FScanOptions = QuickOptions();
        TfMain& w = scan.w;
        w.resize(550, 400);
        w.show();
        QVERIFY(w.Commission->LoadPlan(planFile));
        scan.Click();
        QVERIFY(scan.tap.WaitEnd(kScanDeadlineMs));
        QVERIFY(scan.WaitIdle());
        QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(kBusModules)});

        // The finds first, then the missing module's own row.
        QCOMPARE(w.Items->Count(), kBusModules);
        QCOMPARE(w.Items->rowCount(), kBusModules + 1);
        QStringList marks;
        for (int r = 0; r < w.Items->rowCount(); ++r)
            marks << QStringList{Cell(w, r, 0), Cell(w, r, 2), Cell(w, r, 4), Cell(w, r, 5)}.join('|');
        const QString changedDevice = Cell(w, 1, 1);
        QVERIFY(changedDevice != "tornex KORF - custom regulation module");
        QCOMPARE(marks,
                 (QStringList{"0||0x00|",
                              "1|TORNEX|0x05|changed (expected: tornex KORF - custom regulation module)",
                              "2|TORNEX|0x1F|", "3|VKR|0x41|", "4|VKR|0x7A|extra", "|TORNEX|0x07|missing"}));
        QVERIFY(w.Commission->PlanSummary->isVisible());
        QCOMPARE(w.Commission->PlanSummary->text(),
                 QString("Plan %1: 1 missing, 1 extra, 1 changed").arg(name));
        // Each mark has its colour; unmarked rows keep the list's own.
        const QColor plain = RowBackground(w, 0);
        const QColor changed = RowBackground(w, 1), extra = RowBackground(w, 4),
                     missing = RowBackground(w, 5);
        QCOMPARE(RowBackground(w, 2), plain);
        QVERIFY(changed != plain && extra != plain && missing != plain);
        QVERIFY(changed != extra && extra != missing && missing != changed);

        // The same comparison as vkrscan's --expect, in the saved JSON.
        const QString file = dir.filePath("checked.json");
        QString error;
        QVERIFY2(w.Commission->SaveList(file, error), qPrintable(error));
        const auto r =
            RunScan(QStringList{"--format", "json", "--expect", planFile} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(ReadFile(file), r.out);

        // A plain scan after the plan is cleared carries no marks.
        w.Commission->ClearPlan();
        QCOMPARE(w.Items->rowCount(), kBusModules);
        QCOMPARE(Cell(w, 4, 5), QString());
        QVERIFY(!w.Commission->PlanSummary->isVisible());
    }

    void planThatDoesNotRead() {
        QTemporaryDir dir;
        const QString planFile = WriteFile(dir, "bad.txt", "modem\nsensor 5\n");
        TWindowScan scan(QString("provider=TCP_CLIENT;host=127.0.0.1;port=9"));
        scan.w.FScanOptions = QuickOptions();
        QVERIFY(!scan.w.Commission->LoadPlan(planFile));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Plan: " + planFile + " line 2: "), qPrintable(messages[0]));
        QVERIFY(!scan.w.Commission->HasPlan());
    }
};

QTEST_MAIN(TstWindowCommission)
#include "tst_window_commission.moc"
