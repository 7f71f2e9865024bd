// vkrscan commissioning a bus, run as users run it: the baud-rate sweep over a pseudo-terminal
// whose simulated bus answers at one rate only, and a scan checked against its plan.

#include "protocols/uTornex97.h"
#include "support/tCommissionBus.h"
#include "support/tSysfsTree.h"
#include "support/tToolProcess.h"
#include "tools/simbus/uSimBusConfig.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TProcess;
using vkrtest::TSimServer;

namespace {

// VKRSCAN_PATH comes from the build and has to be a string literal, because QStringLiteral builds
// its data at compile time and does not take a variable.
const QString kScan = QStringLiteral(VKRSCAN_PATH);

// A reference reads nothing while statics are initialised. The argument lists are put together
// later, inside the running tests.
const QStringList& kQuick = vkrtest::kQuickScan;
// The range and characters ExpectedFinds computes with. They have to describe the same scan as
// kQuick, or the expected rows and the reported ones drift apart. No module sits at B, so that
// character stands for an address that is asked and stays silent.
constexpr int kFirst = 0, kLast = 31;
const QByteArray kChars = "ABz";

// Five modules: the modem at address 0, TORNEX 5 and 31, and VKR A and z. The literal counts in
// the tests ("38400 5 completed", "Found 5 modules.", six CSV records) rest on this, so adding a
// module here means changing them too.
TBusConfig Bus() {
    return vkrtest::CommissionBus();
}

using TRun = vkrtest::TScanRun;

// Waits for the scanner to end and hands back its exit code and both outputs. The tests that send
// a signal in mid-scan start a TProcess themselves instead. Entries of env have the form
// NAME=value.
TRun RunScan(const QStringList& args, const QStringList& env = {}) {
    return vkrtest::RunProgram(kScan, args, env);
}

// "device_type address" of each find a completed scan of cfg reports.
QStringList ExpectedFinds(const TBusConfig& cfg) {
    QStringList out;
    // This FindsOf takes scan messages and comes from vkr::sim; the JSON overload is declared
    // further down. The remainder keeps the address and drops what lparam carries in its
    // thousands: 2005 would give 5.
    for (const TScanMessage& m : FindsOf(ExpectedScan(cfg, true, true, kFirst, kLast, kChars)))
        out << QString("%1 %2").arg(m.wparam).arg(m.lparam % 1000);
    return out;
}

// The same from a JSON bus object; with rate, every row must carry it.
QStringList FindsOf(const QJsonObject& bus, int rate = 0) {
    // Rows stay in the order the scanner wrote them, so comparing the lists checks the order as
    // well. A row without a "baudrate" reads as 0 and gives " @0", which fails the comparison
    // rather than passing unnoticed.
    QStringList out;
    for (const QJsonValue& v : bus["modules"].toArray()) {
        out << QString("%1 %2").arg(v["device_type"].toInt()).arg(v["address"].toInt());
        if (rate) out.last() += QString(" @%1").arg(v["baudrate"].toInt());
    }
    return out;
}

// Puts the rate on expected finds so that they compare with FindsOf(bus, rate): "1 0" at 19200
// becomes "1 0 @19200". The list is taken by value, so the caller's own stays as it was.
QStringList At(QStringList finds, int rate) {
    for (QString& f : finds)
        f += QString(" @%1").arg(rate);
    return finds;
}

// "rate found completed" of each pass; a quick look's "rate look answered|silent completed"
// (a look ends at its first answer: how many it heard before it ended is not fixed).
QStringList PassesOf(const QJsonObject& bus) {
    // A pass without a "quick" key reads as false and is shown with its count. For example,
    // baudrate 9600, found 5, completed true gives "9600 5 completed", while the same pass marked
    // quick gives "9600 look answered completed".
    QStringList out;
    for (const QJsonValue& v : bus["baudrates"].toArray())
        out << QString("%1 %2 %3")
                   .arg(v["baudrate"].toInt())
                   .arg(v["quick"].toBool()
                            ? QString(v["found"].toInt() > 0 ? "look answered" : "look silent")
                            : QString::number(v["found"].toInt()))
                   .arg(v["completed"].toBool() ? "completed" : "interrupted");
    return out;
}

using TPtyBus = vkrtest::TRatePtyBus;

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    return vkrtest::WriteTextFile(dir, name, text);
}

// The text may stand anywhere in the line, not just at its start: " Bd:" ends a table heading, and
// "extra: " follows the connection string when several buses are scanned.
QStringList Lines(const QByteArray& text, const char* prefix) {
    QStringList out;
    for (const QString& l : QString::fromUtf8(text).split('\n'))
        if (l.contains(QLatin1String(prefix))) out << l;
    return out;
}

} // namespace

// The exit statuses pinned down here: 0 for a completed scan that meets its plan, 1 for a plan
// file that cannot be read, 2 for refused arguments or plan contents, 3 for a lost line, 4 for
// differences from the plan, and 130 for Ctrl+C.
class TstVkrscanCommission : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeTheScan_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // Nothing is started at this address. The rows pass without a bus because the arguments
        // are refused first.
        const QString tcp = "provider=TCP_CLIENT;host=127.0.0.1;port=9";
        QTest::newRow("raw TCP has no line rate") << QStringList{"--bauds", "auto", tcp}
                                                  << "vkrscan: --bauds: a TCP_CLIENT connection has no line "
                                                     "rate to set (the converter's rate is set "
                                                     "in the converter)"
                                                  << 2;
        QTest::newRow("bad rate")
            << QStringList{"--bauds", "9600,fast", tcp}
            << "vkrscan: --bauds: 'fast' is not a baud rate (1-12000000; a list separated "
               "by commas, or auto)"
            << 2;
        QTest::newRow("all bauds alone")
            << QStringList{"--all-bauds", tcp} << "vkrscan: --all-bauds needs --bauds" << 2;
        QTest::newRow("plan missing") << QStringList{"--expect", "/nonexistent/plan.txt", tcp}
                                      << "vkrscan: --expect: File \"/nonexistent/plan.txt\" not found!"
                                      << 1; // an input file that cannot be read, as any other
    }
    void refusedBeforeTheScan() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(int, status);
        const TRun r = RunScan(args);
        QCOMPARE(r.exitCode, status);
        // Just the first line of stderr is compared, so text after the message does not matter.
        // Empty stdout shows that no result was begun.
        QCOMPARE(QString::fromLocal8Bit(r.err).section('\n', 0, 0), message);
        QVERIFY(r.out.isEmpty());
    }

    // The sweep stops at the first rate that answers, with exactly that rate's modules.
    void sweepFindsTheRate() {
        TPtyBus bus;
        QVERIFY2(bus.Start(Bus(), 38400), bus.sim.Failure());
        const TRun r = RunScan(QStringList{"--bauds", "9600,19200,38400,57600", "--format", "json"} + kQuick +
                                   QStringList{TPtyBus::Connection()},
                               bus.Env());
        QCOMPARE(r.exitCode, 0);
        const QJsonObject o = r.Json().object();
        // The looks come first, one for each rate up to the one that answers, and then a full pass
        // at that rate. 57600 stands in the list but has no entry, which proves that the sweep
        // stopped before it.
        QCOMPARE(PassesOf(o), (QStringList{"9600 look silent completed", "19200 look silent completed",
                                           "38400 look answered completed", "38400 5 completed"}));
        QCOMPARE(o["baudrate"].toInt(), 38400);
        QCOMPARE(FindsOf(o, 38400), At(ExpectedFinds(Bus()), 38400));
        QCOMPARE(o["summary"].toString(), QStringLiteral("Found 5 modules."));
        QVERIFY(o["completed"].toBool());
    }

    // A bus at 1200 baud, the last of the automatic rates: a quick look at each rate finds
    // it, and one full pass at 1200 lists it exactly.
    void quickLooksFindASlowBus() {
        TPtyBus bus;
        QVERIFY2(bus.Start(Bus(), 1200), bus.sim.Failure());
        const TRun r = RunScan(QStringList{"--bauds", "auto", "--format", "json"} + kQuick +
                                   QStringList{TPtyBus::Connection()},
                               bus.Env());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = r.Json().object();
        QStringList passes;
        // This is the order in which auto tries its rates. With 1200 last, seven silent looks come
        // before the answer, and the full pass makes nine entries in all.
        for (const char* rate : {"9600", "19200", "38400", "57600", "115200", "4800", "2400"})
            passes << QString("%1 look silent completed").arg(rate);
        passes << "1200 look answered completed"
               << "1200 5 completed";
        QCOMPARE(PassesOf(o), passes);
        QCOMPARE(o["baudrate"].toInt(), 1200);
        QCOMPARE(FindsOf(o, 1200), At(ExpectedFinds(Bus()), 1200));
        // The fixed 40 ms timeout is shorter than an answer takes on the line at 1200 baud.
        QVERIFY2(r.err.contains("warning: --timeout 40 is shorter than a TORNEX answer takes"),
                 r.err.constData());
        // The warning comes once for the run, not once for each pass. At 1200 baud 40 ms hold 48
        // bits, fewer than five bytes of ten bits each.
        QCOMPARE(r.err.count("--timeout 40 is shorter"), 1);
        QVERIFY(o["timing"].toObject()["timeout_below_wire_time"].toBool());
    }

    // Modules slower than a look's deadlines (25 ms against its 10 ms turnaround): their
    // answers come during the look's next probes, and still end it at the right rate.
    void slowAnswersStillEndALook() {
        // Without the modem four modules are left, hence "9600 4 completed" below. The delay of 25
        // ms outlasts a look's turnaround but stays under the 40 ms of --timeout, so the full pass
        // still hears each module.
        TBusConfig cfg = Bus();
        cfg.modem = false;
        cfg.replyDelayMs = 25;
        TPtyBus bus;
        QVERIFY2(bus.Start(cfg, 9600), bus.sim.Failure());
        const TRun r = RunScan(QStringList{"--bauds", "19200,9600", "--format", "json"} + kQuick +
                                   QStringList{TPtyBus::Connection()},
                               bus.Env());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = r.Json().object();
        QCOMPARE(PassesOf(o), (QStringList{"19200 look silent completed", "9600 look answered completed",
                                           "9600 4 completed"}));
        QCOMPARE(FindsOf(o, 9600), At(ExpectedFinds(cfg), 9600));
    }

    // --all-bauds runs every rate; nothing answers at the others. The table heads each rate's
    // rows, CSV carries the rate in its last column.
    void allBauds_data() {
        // The json branch of the test spells out its four passes, so its rates here and the list
        // there have to change together. The other formats need one silent rate and one that
        // answers.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("rates");
        QTest::newRow("json") << "json"
                              << "9600,19200,38400,57600";
        QTest::newRow("table") << "table"
                               << "9600,38400";
        QTest::newRow("csv") << "csv"
                             << "9600,38400";
    }
    void allBauds() {
        QFETCH(QString, format);
        QFETCH(QString, rates);
        TPtyBus bus;
        QVERIFY2(bus.Start(Bus(), 38400), bus.sim.Failure());
        const TRun r = RunScan(QStringList{"--bauds", rates, "--all-bauds", "--format", format} + kQuick +
                                   QStringList{TPtyBus::Connection()},
                               bus.Env());
        QCOMPARE(r.exitCode, 0);
        if (format == "json") {
            const QJsonObject o = r.Json().object();
            // With --all-bauds there are no quick looks: each rate gets a full pass and shows its
            // count. The bus's overall "baudrate" is still the rate where modules were found.
            QCOMPARE(PassesOf(o), (QStringList{"9600 0 completed", "19200 0 completed", "38400 5 completed",
                                               "57600 0 completed"}));
            QCOMPARE(o["baudrate"].toInt(), 38400);
            QCOMPARE(FindsOf(o, 38400), At(ExpectedFinds(Bus()), 38400));
        } else if (format == "table") {
            const QStringList lines = QString::fromUtf8(r.out).split('\n');
            // 9600 was scanned too but found nothing, so it gets no heading. One heading is
            // expected, not two.
            QCOMPARE(Lines(r.out, " Bd:"), QStringList{"at 38400 Bd:"});
            const int heading = int(lines.indexOf("at 38400 Bd:"));
            QVERIFY(heading >= 0);
            QVERIFY2(heading >= 1 && lines[heading - 1].contains("ADR HEX"),
                     r.out.constData()); // column header
            QVERIFY2(lines.value(heading + 1).contains("MODEM"), r.out.constData());
            // A row begins with its right-aligned decimal address and two spaces. The heading
            // begins with "at" and is not counted.
            QCOMPARE(lines.filter(QRegularExpression("^ *\\d+  ")).size(),
                     5); // the rows, all after the heading
            // indexOf with a regular expression has to match the whole line, hence the ".*" at the
            // end. The modem at address 0 is the first row and must follow its heading directly.
            QCOMPARE(lines.indexOf(QRegularExpression(" *0  .*")), heading + 1);
        } else {
            const QStringList records = QString::fromUtf8(r.out).split("\r\n", Qt::SkipEmptyParts);
            // One header record and five modules. Each module's record is then checked for a good
            // checksum column and the rate behind it.
            QCOMPARE(records.size(), 6);
            QVERIFY2(records[0].endsWith(",check,baudrate"), qPrintable(records[0]));
            for (int i = 1; i < records.size(); ++i)
                QVERIFY2(records[i].endsWith(",ok,38400"), qPrintable(records[i]));
        }
    }

    // Ctrl+C in the second pass: the sweep ends there with that pass's status, the first
    // pass's rows are kept.
    void interruptedPassEndsTheSweep() {
        TPtyBus bus;
        // --log makes the simulator print the bytes it receives, which the wait below relies on.
        // They are logged even when they come at a rate the bus does not answer.
        QVERIFY2(bus.Start(Bus(), 9600, {"--log"}), bus.sim.Failure());
        TProcess p;
        QVERIFY(p.Start(kScan,
                        QStringList{"--bauds", "9600,19200,38400", "--all-bauds", "--format", "json"} +
                            kQuick + QStringList{TPtyBus::Connection()},
                        bus.Env()));
        // Each pass begins with the modem test: the second "AT\r" opens the second pass.
        const QRegularExpression at("rx 3: 41 54 0D");
        // The loop below has to see both "AT\r" lines before the signal goes out. A signal after
        // the first would cut the 9600 pass short, and its five rows could not be expected.
        QString cap;
        for (int n = 0; n < 2; ++n)
            QVERIFY(bus.sim.Process().WaitLine(at, cap, 60000, true));
        ::kill(pid_t(p.Pid()), SIGINT);
        QVERIFY(p.WaitFinished(30000));
        // 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
        QCOMPARE(p.ExitCode(), 130);
        const QJsonObject o = QJsonDocument::fromJson(p.Output()).object();
        QCOMPARE(PassesOf(o), (QStringList{"9600 5 completed", "19200 0 interrupted"}));
        QVERIFY(!o["completed"].toBool());
        // The result's rate is the one that gave the rows, not the rate of the pass that was
        // interrupted.
        QCOMPARE(o["baudrate"].toInt(), 9600);
        QCOMPARE(FindsOf(o, 9600), At(ExpectedFinds(Bus()), 9600));
    }

    // The line goes away in the second pass (the adapter unplugged): the sweep ends there with
    // that pass's status and its rows.
    void lostLineEndsTheSweep() {
        TPtyBus bus;
        // The line drops when the bus is asked for address 3. At 9600 it understands no request,
        // so that pass runs to its end with nothing found, and the drop falls in the 19200 pass.
        QVERIFY2(bus.Start(Bus(), 19200, {"--drop-at", "3"}), bus.sim.Failure());
        const TRun r = RunScan(QStringList{"--bauds", "9600,19200,38400", "--all-bauds", "--format", "json"} +
                                   kQuick + QStringList{TPtyBus::Connection()},
                               bus.Env());
        QCOMPARE(r.exitCode, 3);
        const QJsonObject o = r.Json().object();
        QCOMPARE(PassesOf(o), (QStringList{"9600 0 completed", "19200 1 interrupted"}));
        // The modem at address 0 is the one module below address 3; TORNEX 5 was never reached.
        // Rows found before the loss are still reported.
        QCOMPARE(FindsOf(o, 19200), QStringList{"1 0 @19200"});
        QCOMPARE(o["error"].toString(), QStringLiteral("connection lost at address: 0x03"));
    }

    // Each bus sweeps on its own: one answers at 19200 and stops there, the other goes on to
    // 38400.
    void severalBusesSweepApart() {
        TPtyBus slow, fast;
        QVERIFY2(slow.Start(Bus(), 19200), slow.sim.Failure());
        QVERIFY2(fast.Start(Bus(), 38400), fast.sim.Failure());
        // TPtyBus::Connection() is static and names the same port for every TPtyBus, so the second
        // bus needs a port number of its own. The environment entry added below ties COM251 to its
        // pseudo-terminal.
        const QString cs1 = "provider=SERIAL_PORT;comport=251";
        const TRun r = RunScan(QStringList{"--bauds", "9600,19200,38400", "--format", "json"} + kQuick +
                                   QStringList{cs1, TPtyBus::Connection()},
                               fast.Env() << "VKRSCANER_COM251=" + slow.sim.Pty());
        QCOMPARE(r.exitCode, 0);
        // Several connections give a JSON array in command-line order, where a single one gives an
        // object.
        const QJsonArray buses = r.Json().array();
        QCOMPARE(buses.size(), 2);
        QCOMPARE(buses[0]["connection"].toString(), cs1);
        QCOMPARE(PassesOf(buses[0].toObject()),
                 (QStringList{"9600 look silent completed", "19200 look answered completed",
                              "19200 5 completed"}));
        QCOMPARE(FindsOf(buses[0].toObject(), 19200), At(ExpectedFinds(Bus()), 19200));
        QCOMPARE(PassesOf(buses[1].toObject()),
                 (QStringList{"9600 look silent completed", "19200 look silent completed",
                              "38400 look answered completed", "38400 5 completed"}));
        QCOMPARE(FindsOf(buses[1].toObject(), 38400), At(ExpectedFinds(Bus()), 38400));
    }

    // An FTDI adapter served by the kernel substitute: its tty is the simulated bus's
    // pseudo-terminal, whose rate the adapter's settings set.
    void sweepOverFtdiSubstitute() {
        TPtyBus bus;
        QVERIFY2(bus.Start(Bus(), 38400), bus.sim.Failure());
        vkrtest::TSysfsTree tree;
        QVERIFY(tree.Ok());
        // The serial number has to equal the one in the connection string, which is how the
        // adapter is found. The space in " 1" is the kernel's own padding of this attribute to two
        // columns.
        tree.AddUsbDevice("1-1", {{"idVendor", "0403"},
                                  {"idProduct", "6001"},
                                  {"serial", "FT5WEEP1"},
                                  {"product", "FT232R USB UART"},
                                  {"bNumInterfaces", " 1"}});
        tree.AddUsbSerialTty("1-1", 0, "ttyUSB0");
        // The device node leads to the simulator's pseudo-terminal, so a rate set on ttyUSB0 is
        // the rate the simulated bus sees. The three environment variables below point the scanner
        // at this tree instead of the system's.
        tree.LinkNode("ttyUSB0", QFile::encodeName(bus.sim.Pty()));
        const TRun r = RunScan(QStringList{"--bauds", "19200,38400", "--format", "json"} + kQuick +
                                   QStringList{"provider=FTD_USB;serial_number=FT5WEEP1"},
                               {"VKRSCANER_FTDI=kernel", "VKRSCANER_SYSFS=" + tree.Sysfs(),
                                "VKRSCANER_DEVDIR=" + tree.DevDir()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = r.Json().object();
        QCOMPARE(PassesOf(o), (QStringList{"19200 look silent completed", "38400 look answered completed",
                                           "38400 5 completed"}));
        QCOMPARE(FindsOf(o, 38400), At(ExpectedFinds(Bus()), 38400));
    }

    // A converter speaking RFC 2217: ser2net on the simulated bus's pseudo-terminal takes the
    // rate from the scanner and sets it on the line.
    void sweepThroughRfc2217Converter() {
        TPtyBus bus;
        QVERIFY2(bus.Start(Bus(), 38400), bus.sim.Failure());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the bus and the directory, so it is destroyed before them: ser2net ends
        // while its configuration and its terminal still exist.
        std::unique_ptr<TProcess> ser2net;
        uint16_t port = 0;
        for (int attempt = 0; attempt < 5 && !ser2net; ++attempt) { // a free port may be taken meanwhile
            // The port is merely free at this moment, and another process can take it before
            // ser2net does. Each attempt therefore picks a new port and rewrites the
            // configuration. A ser2net that cannot be started at all fails the test at once,
            // without another attempt.
            port = vkrtest::FreeLoopbackPort();
            // The serial side opens at 9600, which is neither the bus's rate nor one of the swept
            // ones. The bus can answer only if the rate requested over telnet really reaches the
            // line.
            const QString cfg = WriteFile(
                dir, "ser2net.yaml",
                "%YAML 1.1\n---\nconnection: &bus\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                    QByteArray::number(port) + "\n  connector: serialdev," +
                    QFile::encodeName(bus.sim.Pty()) + ",9600n81,local\n  options:\n    kickolduser: true\n");
            ser2net = std::make_unique<TProcess>();
            QVERIFY(ser2net->Start("ser2net", {"-n", "-d", "-c", cfg}));
            if (!vkrtest::WaitForListener(port, 10000)) ser2net.reset();
        }
        QVERIFY2(ser2net, "ser2net did not listen");
        const TRun r =
            RunScan(QStringList{"--bauds", "19200,38400", "--format", "json"} + kQuick +
                    QStringList{"provider=RFC2217_CLIENT;host=127.0.0.1;port=" + QString::number(port)});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = r.Json().object();
        QCOMPARE(PassesOf(o), (QStringList{"19200 look silent completed", "38400 look answered completed",
                                           "38400 5 completed"}));
        QCOMPARE(FindsOf(o, 38400), At(ExpectedFinds(Bus()), 38400));
    }

    void plan() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSimServer sim;
        QVERIFY2(sim.Start(Bus().ToArgs()), sim.Failure());
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        // Addresses may be hexadecimal or decimal: 31 is 0x1F. An entry without a device name,
        // such as "tornex 31" or "vkr z", asks just for a module at that address, whatever it is.
        const QString equal =
            WriteFile(dir, "equal.txt",
                      "# the bus as built\nmodem\ntornex 0x05 tornex VKR - temperature sensor\n"
                      "tornex 31\nvkr A VKR - temperature sensor\nvkr z\n");
        // 0x1F no longer planned (extra), 0x07 planned (missing), A planned as another device.
        const QString differs =
            WriteFile(dir, "differs.txt",
                      "modem\ntornex 0x05\ntornex 0x07 tornex device\nvkr A NDW - humidity sensor\n"
                      "vkr z\n");
        const QString malformed = WriteFile(dir, "bad.txt", "modem\n\n# next one is wrong\nvkr T\n");

        TRun r = RunScan(QStringList{"--expect", equal} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData()); // no difference to report
        QVERIFY(r.out.endsWith("Found 5 modules.\n"));

        r = RunScan(QStringList{"--expect", differs} + kQuick + QStringList{cs});
        // Differences have a status of their own, apart from failures: the scan itself completed.
        // The report lists missing modules first, then extra ones, then changed ones.
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"missing: TORNEX 0x07 tornex device",
                              "extra: TORNEX 0x1F tornex NDW - humidity sensor",
                              "changed: VKR A VKR - temperature sensor (expected: NDW - humidity sensor)"}));

        r = RunScan(QStringList{"--expect", differs, "--format", "json"} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 4);
        // The comparison is by bytes. It holds because QJsonObject keeps its keys sorted.
        // Addresses are plain numbers here: 65 is the character A and 31 is 0x1F.
        const QJsonObject expect = r.Json().object()["expect"].toObject();
        QCOMPARE(
            QJsonDocument(expect).toJson(QJsonDocument::Compact),
            QByteArray(
                "{\"changed\":[{\"address\":65,\"expected\":\"NDW - humidity sensor\",\"found\":\"VKR - "
                "temperature sensor\",\"protocol\":\"VKR\"}],\"extra\":[{\"address\":31,\"device\":\"tornex "
                "NDW - humidity sensor\",\"protocol\":\"TORNEX\"}],\"missing\":[{\"address\":7,\"device\":"
                "\"tornex device\",\"protocol\":\"TORNEX\"}]}"));

        // An earlier JSON output is a plan of its own bus.
        const QString earlier = WriteFile(
            dir, "earlier.json", RunScan(QStringList{"--format", "json"} + kQuick + QStringList{cs}).out);
        r = RunScan(QStringList{"--expect", earlier, "--format", "json"} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 0);
        // The three lists are present even when they are empty, so a reader of the JSON need not
        // test for them.
        QCOMPARE(QJsonDocument(r.Json().object()["expect"].toObject()).toJson(QJsonDocument::Compact),
                 QByteArray("{\"changed\":[],\"extra\":[],\"missing\":[]}"));

        // Lines ended by CR alone are lines; the plan's own text reaches the terminal escaped.
        const QString crOnly = WriteFile(dir, "cr.txt",
                                         "modem\rtornex 0x05 tornex VKR - temperature sensor\rtornex 31\r"
                                         "vkr A VKR - temperature sensor\rvkr z\r");
        r = RunScan(QStringList{"--expect", crOnly} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        // ESC ] 0 ; text BEL is the sequence that sets a terminal's window title. Printed raw, it
        // would act on the user's terminal instead of being shown.
        const QString titled =
            WriteFile(dir, "titled.txt", "modem\ntornex 0x05\ntornex 31\nvkr A \x1B]0;owned\x07\nvkr z\n");
        r = RunScan(QStringList{"--expect", titled} + kQuick + QStringList{cs});
        QCOMPARE(r.exitCode, 4);
        // The two control bytes come out as the visible text \x1B and \x07, and the printable
        // characters between them are unchanged.
        QCOMPARE(QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts),
                 QStringList{"changed: VKR A VKR - temperature sensor (expected: \\x1B]0;owned\\x07)"});

        r = RunScan(QStringList{"--expect", malformed} + kQuick + QStringList{cs});
        // Unlike a plan that differs, a plan that cannot be parsed stops the run before any result
        // is printed.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(QString::fromUtf8(r.err).section('\n', 0, 0),
                 "vkrscan: --expect: " + malformed +
                     " line 4: 'T' is not a VKR address character (A-Z without T, a-z, 0-9)");
        QVERIFY(r.out.isEmpty());
    }

    // With several buses the plan is the array of an earlier run, matched by connection.
    void planOfSeveralBuses() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // One module more than the first bus, so the two are told apart. If plans were matched by
        // position, the swapped run below would report 0x11 as extra on one bus and missing on the
        // other.
        TBusConfig other = Bus();
        other.AddTornex(0x11, "KORF");
        TSimServer a, b;
        QVERIFY2(a.Start(Bus().ToArgs()), a.Failure());
        QVERIFY2(b.Start(other.ToArgs()), b.Failure());
        const QString ca = QString::fromLatin1(a.ConnectionString()),
                      cb = QString::fromLatin1(b.ConnectionString());
        const TRun first = RunScan(QStringList{"--format", "json"} + kQuick + QStringList{ca, cb});
        QCOMPARE(first.exitCode, 0);
        QJsonArray plan = first.Json().array();
        QCOMPARE(plan.size(), 2);
        const QString same = WriteFile(dir, "same.json", QJsonDocument(plan).toJson());
        // The buses swapped in the command line: each still meets its own plan.
        TRun r = RunScan(QStringList{"--expect", same} + kQuick + QStringList{cb, ca});
        QCOMPARE(r.exitCode, 0);
        // b's plan loses its KORF module.
        QJsonObject pb = plan[1].toObject();
        // toObject() and toArray() return copies, so the shortened list has to be put back into
        // pb, and pb back into the plan, before it is written.
        QJsonArray modules;
        for (const QJsonValue& m : pb["modules"].toArray())
            if (m["address"].toInt() != 0x11) modules << m;
        pb["modules"] = modules;
        plan[1] = pb;
        const QString less = WriteFile(dir, "less.json", QJsonDocument(plan).toJson());
        r = RunScan(QStringList{"--expect", less} + kQuick + QStringList{ca, cb});
        QCOMPARE(r.exitCode, 4);
        // With more than one bus each difference begins with the connection it belongs to. Just
        // this one line is expected, so the first bus still meets its plan.
        QCOMPARE(Lines(r.err, "extra: "),
                 QStringList{cb + ": extra: TORNEX 0x11 tornex KORF - custom regulation module"});
        // A bus the plan does not know.
        r = RunScan(QStringList{"--expect", less} + kQuick +
                    QStringList{ca, "provider=TCP_CLIENT;host=127.0.0.1;port=9"});
        // A bus without an entry is an error in the arguments, not a list of extra modules.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(QString::fromUtf8(r.err).section('\n', 0, 0),
                 "vkrscan: --expect: " + less +
                     ": the plan has no bus \"provider=TCP_CLIENT;host=127.0.0.1;port=9\"");
    }

    // Stopped in mid-sweep: only what the scan reached counts as missing.
    void interruptedScanListsOnlyReachedAddresses() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSimServer sim;
        // Nothing answers on an empty bus, so each address waits out its timeout. The 300 ms given
        // below leave time for the signal to arrive before the scan gets far. --log shows how far
        // it came.
        QVERIFY2(sim.Start(TBusConfig::Empty().ToArgs() << "--log"), sim.Failure());
        const QString plan = WriteFile(dir, "plan.txt", "tornex 0x00\ntornex 0x1E\nvkr A\n");
        TProcess p;
        QVERIFY(p.Start(kScan, QStringList{"--expect", plan, "--format", "json", "--timeout", "300",
                                           "--range", "0-31", QString::fromLatin1(sim.ConnectionString())}));
        // Once the request for address 1 arrived, address 0 is done.
        const QByteArray second = Tornex97Frame(1, 1, 0xF3).toHex(' ').toUpper();
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("(" + QRegularExpression::escape(second) + ")"),
                                       cap, 30000, true));
        ::kill(pid_t(p.Pid()), SIGINT);
        QVERIFY(p.WaitFinished(30000));
        QCOMPARE(p.ExitCode(), 130);
        const QJsonObject o = QJsonDocument::fromJson(p.Output()).object();
        QVERIFY(!o["completed"].toBool());
        // 0x1E and VKR A are in the plan as well but were not asked yet, so they are not called
        // missing. The device is null because the plan's entry names none.
        QCOMPARE(QJsonDocument(o["expect"].toObject()).toJson(QJsonDocument::Compact),
                 QByteArray(
                     "{\"changed\":[],\"extra\":[],\"missing\":[{\"address\":0,\"device\":null,\"protocol\":"
                     "\"TORNEX\"}]}"));
    }
};

// A main function with QCoreApplication, so the test needs no display. The moc file included after
// it is required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstVkrscanCommission)
#include "tst_vkrscan_commission.moc"
