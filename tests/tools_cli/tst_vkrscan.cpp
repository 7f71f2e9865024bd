// vkrscan as users run it: exit statuses and messages, the three output formats over a real
// scan of vkrbus-sim, a .CSX file, Ctrl+C, and the traffic trace of --dst.

#include "app/uFoundModuleList.h"
#include "comm/uTraceSwitch.h"
#include "support/tLoopbackPeer.h"
#include "support/tSysfsTree.h"
#include "support/tToolProcess.h"
#include "tools/simbus/uSimBusExpect.h"
#include "tools/vkrscan/uScanReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/tPty.h"
#include "support/tPtyBus.h"
#include "uVersion.h"

using namespace vkr;
using vkrtest::TPty;
using namespace vkr::sim;
using vkrtest::TProcess;
using vkrtest::TSimServer;

namespace {

// QStringLiteral builds the string at compile time, so the build has to define VKRSCAN_PATH as a
// quoted string literal, not as bare text.
const QString kScan = QStringLiteral(VKRSCAN_PATH);

// The exit code starts at -1 and keeps that value when the program did not start or did not end in
// time. No test expects -1, so comparing exitCode first reports such a run as a failure before its
// empty output is looked at.
struct TRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs vkrscan to its end (deadline generous: a whole VKR sweep is some 10 s).
TRun RunScan(const QStringList& args, const QStringList& env = {}) {
    TProcess p;
    TRun r;
    // Both early returns hand back the untouched TRun: exit code -1 and no output. Output a
    // program had produced before it overran the deadline is dropped with it.
    if (!p.Start(kScan, args, env)) return r;
    if (!p.WaitFinished(120000)) return r; // p's destructor stops it
    r.exitCode = p.ExitCode();
    r.out = p.Output();
    r.err = p.Errors();
    return r;
}

// What vkrscan must print for a completed scan of cfg over the connection given.
QByteArray ExpectedReport(const TBusConfig& cfg, bool tornex, bool vkr, cli::TFormat format,
                          const QString& connection) {
    // The expectation goes through cli::FormatReport, the same formatter the program's code
    // provides. A comparison with it shows that the right finds reached the right format, not that
    // the format itself reads as intended; threeFormatsOverOneScanEach therefore also checks some
    // lines as literals.
    cli::TBusReport b;
    b.connection = connection;
    // The address is the last three decimal digits of lparam, so whatever is added in thousands
    // drops out: an lparam of 3065 would give 65, which is 0x41. ExpectedFinds and
    // lateAnswersWarnOnce take the address the same way.
    for (const TScanMessage& m : FindsOf(ExpectedScan(cfg, tornex, vkr)))
        b.found.append({uint8_t(m.wparam), uint8_t(m.lparam % 1000)});
    b.completed = true;
    b.summary = cli::SummaryText(int(b.found.size()));
    return cli::FormatReport(format, {b}, false);
}

// A reader for RFC 4180 CSV: records end with CRLF (a lone LF is taken too), quoted fields
// may hold commas, quotes (doubled) and line breaks.
QList<QStringList> ReadCsv(const QByteArray& bytes) {
    // A small state machine walks the text once. Characters gather in field, a comma moves field
    // into record, and a line feed moves record into records. Inside quotes none of these
    // separators counts, which is why the quoted branch is tested before the others.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList record;
    QString field;
    // The flag any remembers that the current record has begun even if its field is still empty.
    // Without it, a last line holding just two quotes and no line break would be lost. A comma
    // need not set it, because it leaves a field in record.
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one, and the extra step over the
            // second keeps it from closing the field. The input "a ""b""" is read as a "b": both
            // pairs give one quote each and the last quote ends the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            record << field;
            // A CR directly before LF is skipped and the LF then ends the record, so both line
            // endings share one branch. A CR standing alone falls through to the last branch and
            // stays in the field as data.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == '\n') {
            // A blank line ends up here with nothing gathered and still yields a record of one
            // empty field. Stray blank lines in the program's output therefore show up in the row
            // counts the tests compare.
            record << field;
            records << record;
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // This takes in a last record that has no line break. After a final line break all three
    // conditions are false, so "a,b" followed by CRLF gives one record, not a second empty one.
    if (any || !field.isEmpty() || !record.isEmpty()) records << (record << field);
    return records;
}

// The finds of a completed scan of cfg, as vkrscan's JSON lists them: "device_type address".
QStringList ExpectedFinds(const TBusConfig& cfg, int first, int last, const QByteArray& chars) {
    // Both sweeps are switched on here, limited to the addresses first to last and to the letters
    // in chars, which must match the --range and --vkr-chars given to the program. The text form
    // is the one FindsOfJson makes, so the two lists compare directly, order included.
    QStringList out;
    for (const TScanMessage& m : FindsOf(ExpectedScan(cfg, true, true, first, last, chars)))
        out << QString("%1 %2").arg(m.wparam).arg(m.lparam % 1000);
    return out;
}

// A missing "modules" key reads as an empty array and a missing number as 0, so this never fails
// by itself. Tests that expect no finds check "completed" or "status" as well, to tell an empty
// bus from a broken report.
QStringList FindsOfJson(const QJsonObject& bus) {
    QStringList out;
    for (const QJsonValue& v : bus["modules"].toArray())
        out << QString("%1 %2").arg(v["device_type"].toInt()).arg(v["address"].toInt());
    return out;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of the slot with the same
// name plus _data. Tests start their own simulators and vkrscan processes. The one thing they
// share is refusing_, which has to outlive all rows because its port number is written into
// connection strings and into an expected message.
class TstVkrscan : public QObject {
    Q_OBJECT
    vkrtest::TRefusingPort refusing_; // reserved, nobody listens

private slots:
    // The rows pin the split between the two failure statuses. Status 2 is for a command line that
    // makes no sense whatever the machine holds, such as an unknown option or a range past 253.
    // Status 1 is for a connection or file that was named properly but cannot be used.
    void failuresBeforeTheScan_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The port is one that refusing_ holds without listening, so the connect attempt is
        // refused at once. A port number picked by hand might be in use on the test machine.
        const QString refused =
            "provider=TCP_CLIENT;host=127.0.0.1;port=" + QString::number(refusing_.Port());
        QTest::newRow("unknown provider")
            << QStringList{"provider=NOPE;host=x"} << 1 << "vkrscan: unknown provider \"NOPE\"";
        // A name of 300 letters is shown as its first 64 followed by three dots, inside the
        // closing quote. This keeps an overlong argument from filling the terminal.
        QTest::newRow("long unknown provider cut")
            << QStringList{"provider=" + QString(300, 'N')} << 1
            << "vkrscan: unknown provider \"" + QString(64, 'N') + "...\"";
        // A hex escape in a C++ literal takes in as many hex digits as follow it. The dot after
        // \x01 ends it here; a letter from a to f in that place would become part of the
        // character.
        QTest::newRow("control character in the host")
            << QStringList{"provider=TCP_CLIENT;host=127.0.0.1\x01.evil.example;port=1"} << 1
            << "vkrscan: The value of \"host\" in the connection string holds the control character 0x01; "
               "the connection is not made.";
        QTest::newRow("no provider") << QStringList{"host=x;port=1"} << 1
                                     << "vkrscan: the connection string names no provider";
        QTest::newRow("bad value") << QStringList{"provider=TCP_CLIENT;host=127.0.0.1;port=10x"} << 1
                                   << "vkrscan: '10x' is not a valid integer value";
        QTest::newRow("not opened")
            << QStringList{refused} << 1
            << QString("vkrscan: Could not open the selected Communication Interface: Could not connect to "
                       "127.0.0.1:%1: Connection refused")
                   .arg(refusing_.Port());
        QTest::newRow("missing csx") << QStringList{"/nonexistent/bus.CSX"} << 1
                                     << "vkrscan: File \"/nonexistent/bus.CSX\" not found!";
        QTest::newRow("bad format") << QStringList{"--format", "xml", "provider=TCP_CLIENT"} << 2
                                    << "vkrscan: unknown format 'xml': use table, csv or json";
        QTest::newRow("unknown option")
            << QStringList{"--quick", "provider=TCP_CLIENT"} << 2 << "vkrscan: unknown option '--quick'";
        QTest::newRow("no connection")
            << QStringList{} << 2 << "vkrscan: a connection string or .CSX file is needed";
        QTest::newRow("bad range")
            << QStringList{"--range", "0-254", "provider=TCP_CLIENT"} << 2
            << "vkrscan: --range: '0-254' is not allowed: give FROM-TO with 0 <= FROM <= TO "
               "<= 253 (decimal or 0x hex)";
        // The names a and b are neither files nor valid connections. Getting the --dst message
        // with status 2 shows that the number of connections is judged before what they name.
        QTest::newRow("dst with two buses") << QStringList{"--dst", "a", "b"} << 2
                                            << "vkrscan: --dst traces one bus only: give one connection";
        QTest::newRow("missing bus file") << QStringList{"--bus-file", "/nonexistent/buses"} << 1
                                          << "vkrscan: File \"/nonexistent/buses\" not found!";
        QTest::newRow("missing plan") << QStringList{"--expect", "/nonexistent/plan", "provider=TCP_CLIENT"}
                                      << 1 << "vkrscan: --expect: File \"/nonexistent/plan\" not found!";
        QTest::newRow("unknown short option")
            << QStringList{"-q", "/dev/ttyUSB0"} << 2 << "vkrscan: unknown option '-q'";
        // The port refuses connections, so an attempt to open it would end in status 1 with a
        // connect error. Status 2 shows that -b is turned down before the program touches the
        // network.
        QTest::newRow("line rate on raw TCP")
            << QStringList{"-b", "19200", "socket://127.0.0.1:" + QString::number(refusing_.Port())} << 2
            << "vkrscan: -b: a TCP_CLIENT connection has no line rate to set (a raw TCP converter's rate "
               "is set in the converter)";
        QTest::newRow("URL without port")
            << QStringList{"rfc2217://127.0.0.1"} << 1
            << "vkrscan: 'rfc2217://127.0.0.1': the port must be a number from 1 "
               "to 65535 (rfc2217://HOST:PORT)";
    }
    void failuresBeforeTheScan() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const TRun r = RunScan(args);
        QCOMPARE(r.exitCode, status);
        // Standard output stays empty because these rows that get as far as a bus use the table
        // format. With --format json a failed bus does print an object there, see
        // singleFailedBusAsJson.
        QVERIFY(r.out.isEmpty());
        const QString err = QString::fromLocal8Bit(r.err);
        QCOMPARE(err.section('\n', 0, 0), message);
        // A usage error is its line and the hint, not the whole help.
        if (status == 2)
            QCOMPARE(err, message + "\nTry 'vkrscan --help'.\n");
        else
            QVERIFY(!err.contains("Try 'vkrscan --help'."));
    }

    // A bus file is read whole or refused (status 1, as an unreadable one): a cut file would scan
    // other buses than it names. Its lines end in CR, LF or CRLF; what they hold reaches the
    // messages with its control characters shown, never cutting a message short.
    void busFiles_data() {
        QTest::addColumn<QByteArray>("text"); // empty: /dev/zero
        QTest::addColumn<QStringList>("messages");
        // The comment line alone is exactly 1 MiB (1 << 20 bytes); the first line's 12 bytes and
        // the last part's 15 put the file 27 bytes over the limit. The provider at the end would
        // give its own error if the file were read in part.
        QTest::newRow("longer than 1 MiB")
            << "# a comment\n" + QByteArray(1 << 20, '#') + "\nprovider=NOPE\n"
            << QStringList{"cannot read \"FILE\": longer than 1 MiB: not a bus file"};
        // /dev/zero reports a size of 0 and never ends, so a limit checked against the reported
        // size would let it through. The limit has to hold on the bytes actually read, or the
        // program would read forever.
        QTest::newRow("endless zeros")
            << QByteArray() << QStringList{"cannot read \"FILE\": longer than 1 MiB: not a bus file"};
        QTest::newRow("a line longer than any connection")
            << "provider=NOPE\n" + QByteArray(5000, 'x') + "\n"
            << QStringList{"cannot read \"FILE\": line 2 is longer than 4096 bytes: not a connection"};
        QTest::newRow("lines ended by CR alone")
            << QByteArray("# two buses\rprovider=NOPE1\rprovider=NOPE2\r")
            << QStringList{"provider=NOPE1: unknown provider \"NOPE1\"",
                           "provider=NOPE2: unknown provider \"NOPE2\""};
        // The text holds a NUL, so its length is given by hand; without it the array would end at
        // NOPE. It counts 13 for provider=NOPE, 11 for NUL to BEL, 2 for CRLF and 15 for the last
        // line, 41 in all. Adjust the number with the text.
        QTest::newRow("NUL and escape sequence in a line")
            << QByteArray("provider=NOPE\x00\x1B]0;owned\x07\r\nprovider=NOPE2\n", 41)
            << QStringList{
                   "provider=NOPE\\x00\\x1B]0;owned\\x07: The value of \"provider\" in the connection string "
                   "holds the control character 0x00; the connection is not made.",
                   "provider=NOPE2: unknown provider \"NOPE2\""};
    }
    void busFiles() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty text in the data row selects the device. Otherwise the text is written to a
        // file whose QFile goes out of scope at the closing brace, which flushes and closes it
        // before vkrscan opens it.
        QString path = "/dev/zero";
        if (!text.isEmpty()) {
            QFile f(dir.filePath("buses"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(text), text.size());
            path = f.fileName();
        }
        const TRun r = RunScan({"--bus-file", path});
        QCOMPARE(r.exitCode, 1);
        QStringList want;
        // FILE in the expected text stands for the path, which is known only at run time. The copy
        // is needed because replace changes the string it is called on and m is const.
        for (const QString& m : messages)
            want << "vkrscan: " + QString(m).replace("FILE", path);
        // Just the leading lines are compared, as many as the row expects, so lines that follow
        // them do not matter. The order does: the first bad bus must be reported before the
        // second.
        QCOMPARE(QString::fromLocal8Bit(r.err).split('\n', Qt::SkipEmptyParts).mid(0, want.size()), want);
        // Apart from line feeds, no control byte may reach either stream. The cast to uchar
        // matters because a plain char can be negative, which would fail bytes of 0x80 and up from
        // non-ASCII text. On failure the text is percent-encoded, so the test's own message stays
        // printable.
        for (const QByteArray& stream : {r.out, r.err})
            for (const char c : stream)
                QVERIFY2(uchar(c) >= 0x20 || c == '\n', stream.left(200).toPercentEncoding().constData());
        // The overlong inputs must not be echoed to standard output; the cases with a line of 5000
        // characters or a file over 1 MiB would exceed this bound at once.
        QVERIFY(r.out.size() < 1000);
    }

    // CSV is data as given in a file or a pipe, shown with its control characters escaped on a
    // terminal (the table always, see busFiles): here a .CSX file's name, a row's connection.
    void csvOnATerminal() {
        // The same command runs twice, first with a pseudo-terminal as standard output and then
        // with its output captured. With both sweeps off just the modem is probed, so the runs are
        // short.
        TSimServer sim;
        QVERIFY2(sim.Start({"--empty", "--modem"}), sim.Failure());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile f(dir.filePath("bus\x1B]0;owned\x07.CSX"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sim.ConnectionString() + "\n");
        f.close();
        // Two connections are needed here. The CSV of a single bus has no connection column
        // (compare the rows in garbledReplyIsFoundWithItsVerdict), so the file name would not show
        // up in the rows at all.
        const QStringList args{"--no-tornex", "--no-vkr",   "--format",
                               "csv",         f.fileName(), QString::fromLatin1(sim.ConnectionString())};
        TPty terminal;
        QVERIFY(terminal.ok());
        TProcess scan;
        QVERIFY(scan.Start(kScan, args, {}, terminal.slave));
        // The master side is read after the program has ended, so everything it prints has to fit
        // into the pseudo-terminal's buffer meanwhile. A header and two modem rows do; a test with
        // a long report would have to read while the scan runs.
        QVERIFY(scan.WaitFinished(60000));
        QCOMPARE(scan.ExitCode(), 0);
        QByteArray shown;
        char buf[4096];
        for (ssize_t n; (n = ::read(terminal.master, buf, sizeof buf)) > 0;)
            shown.append(buf, n);
        const QByteArray name = QFile::encodeName(dir.path()) + "/bus";
        QVERIFY2(shown.contains(name + "\\x1B]0;owned\\x07.CSX,"), shown.toPercentEncoding().constData());
        QVERIFY(!shown.contains('\x1B') && !shown.contains('\x07'));
        const TRun piped = RunScan(args);
        QCOMPARE(piped.exitCode, 0);
        QVERIFY2(piped.out.contains(name + "\x1B]0;owned\x07.CSX,"),
                 piped.out.toPercentEncoding().constData());
    }

    void helpAndVersion() {
        TRun r = RunScan({"--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("usage: vkrscan [--no-tornex] [--no-vkr] [--format table|csv|json] [--dst]\n"
                                 "               [--timeout MS|auto] "));
        // The options are looked for at the start of a help line, after two spaces and an optional
        // short form such as "-b, ". The space behind the name in the pattern keeps a longer
        // option that begins alike from passing for it.
        for (const char* o : {"--timeout", "--vkr-wait", "--retries", "--range", "--vkr-chars", "--bus-file",
                              "--list-ports", "--list-ftdi", "--version", "--baud"})
            QVERIFY2(QString::fromUtf8(r.out).contains(
                         QRegularExpression(QStringLiteral("\n  (-[a-zA-Z], )?%1 ").arg(QLatin1String(o)))),
                     o);
        QVERIFY(r.err.isEmpty());
        QCOMPARE(RunScan({"-h"}).out, r.out);
        r = RunScan({"--version"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("vkrscan " VKR_VERSION "\n"));
        QCOMPARE(RunScan({"-V"}).out, r.out);
    }

    // A .CSX file's first line may be a URL, as in the window: it stands for its connection;
    // one without its port is refused with the reason (exit status 1).
    void csxWithAUrl() {
        TSimServer sim;
        QVERIFY2(sim.Start({"--delay", "5"}), sim.Failure());
        QTemporaryDir dir;
        const QString good = vkrtest::WriteTextFile(
            dir, "url.csx", "socket://127.0.0.1:" + QByteArray::number(sim.Port()) + "\r\n");
        const QString bad = vkrtest::WriteTextFile(dir, "bad.csx", "socket://127.0.0.1\r\n");
        QVERIFY(!good.isEmpty() && !bad.isEmpty());
        const TRun r = RunScan({"--no-tornex", "--format", "csv", good});
        QCOMPARE(r.exitCode, 0);
        // Seven is the modem plus the VKR modules of the simulator's default bus; the TORNEX sweep
        // is off. In CSV format the summary goes to standard error, which leaves standard output
        // as pure data.
        QCOMPARE(r.err, QByteArray("Found 7 modules.\n"));
        const TRun refused = RunScan({"--no-tornex", bad});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.startsWith(("vkrscan: \"" + bad + "\": ").toLocal8Bit()),
                 refused.err.constData());
    }

    // One simulated converter, three scans side by side (each connection is a bus of its own):
    // table from a connection string, CSV from a .CSX file, JSON. VKR sweep only, to keep it short.
    void threeFormatsOverOneScanEach() {
        const QStringList busArgs{"--delay", "5"};
        // The expected result is built from the same argument list the simulator is started with,
        // so the two cannot drift apart when the list is changed.
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        QTemporaryDir dir;
        const QString csx = dir.filePath("converter.csx");
        {
            QFile f(csx);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The second line names a provider that does not exist. If it were read, the CSV run
            // would fail, so its exit status 0 shows that lines after the first are left alone.
            f.write(sim.ConnectionString() + "\r\nprovider=NOPE\r\n"); // only the first line counts
        }
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        const QList<QStringList> runs{{"--no-tornex", cs},
                                      {"--no-tornex", "--format", "csv", csx},
                                      {"--no-tornex", "--format=json", cs}};
        // All three programs are started before the first is waited for, so the test takes about
        // as long as one sweep instead of three. This works because the simulator gives each
        // connection a bus of its own.
        std::vector<std::unique_ptr<TProcess>> procs;
        for (const QStringList& a : runs) {
            procs.push_back(std::make_unique<TProcess>());
            QVERIFY(procs.back()->Start(kScan, a));
        }
        const cli::TFormat formats[] = {cli::TFormat::Table, cli::TFormat::Csv, cli::TFormat::Json};
        for (size_t i = 0; i < procs.size(); ++i) {
            QVERIFY(procs[i]->WaitFinished(120000));
            QCOMPARE(procs[i]->ExitCode(), 0);
            // No progress line (stderr is no terminal); CSV's summary goes there.
            QCOMPARE(procs[i]->Errors(), QByteArray(i == 1 ? "Found 7 modules.\n" : ""));
            // The last argument of each run is its connection, and the report is expected to name
            // it as the user typed it: the .CSX path for the CSV run, not the connection string
            // inside that file.
            QCOMPARE(procs[i]->Output(), ExpectedReport(cfg, false, true, formats[i], runs[int(i)].last()));
        }
        const QByteArray table = procs[0]->Output();
        // From here on the checks use literal text and values, independent of the formatter that
        // built the expectation above. The table shows the VKR letter and its code side by side, M
        // and 0x4D; in the JSON the last find has 0x39, the digit 9.
        QVERIFY(table.endsWith("\nFound 7 modules.\n"));
        QVERIFY(table.contains("\n  0  MODEM !!! (device answer at \"AT\")"));
        QVERIFY(table.contains("\n  3  PZB - analog measure module (4-20mA)              M          0x4D\n"));
        const QJsonObject o = QJsonDocument::fromJson(procs[2]->Output()).object();
        QCOMPARE(o["completed"].toBool(), true);
        QCOMPARE(o["summary"].toString(), QString("Found 7 modules."));
        QCOMPARE(o["connection"].toString(), cs);
        QCOMPARE(o["status"].toString(), QString("completed"));
        QVERIFY(!o.contains("baudrate")); // a raw TCP converter has no line rate here
        const QJsonArray m = o["modules"].toArray();
        QCOMPARE(m.size(), 7);
        QCOMPARE(m[1].toObject()["device"].toString(), QString("VKR - temperature sensor"));
        QCOMPARE(m[1].toObject()["adr_ascii"].toString(), QString("A"));
        QCOMPARE(m[6].toObject()["adr_hex"].toString(), QString("0x39"));
    }

    // Ctrl+C during the TORNEX sweep: Stop, the list so far, the abort text, status 130.
    void ctrlCStops() {
        // The simulator's log serves as the clock: the signal goes out when a known request has
        // been seen, not after a fixed sleep, so a slow machine does not change where the scan is
        // stopped.
        TSimServer sim;
        QVERIFY2(sim.Start({"--log"}), sim.Failure());
        TProcess scan;
        QVERIFY(scan.Start(kScan, {"--format", "json", QString::fromLatin1(sim.ConnectionString())}));
        QString cap;
        // The converter has seen the request for TORNEX address 0x10: the scan is well under way.
        QVERIFY(sim.Process().WaitLine(QRegularExpression("rx \\d+: (2A 61 00 05 10) "), cap, 30000, true));
        ::kill(pid_t(scan.Pid()), SIGINT);
        QVERIFY(scan.WaitFinished(30000));
        // 130 is 128 + 2, the shell's convention for a program ended by SIGINT. The program exits
        // by itself with this number, which is why the JSON is still complete and can be parsed.
        QCOMPARE(scan.ExitCode(), 130);
        const QJsonObject o = QJsonDocument::fromJson(scan.Output()).object();
        QCOMPARE(o["completed"].toBool(), false);
        QCOMPARE(o["summary"].toString(), QString("seraching aborted by user"));
        const QJsonArray m = o["modules"].toArray();
        QVERIFY(m.size() >= 2); // the modem and the module at 0x01, maybe 0x10
        QCOMPARE(m[0].toObject()["device_type"].toInt(), 1);
        QCOMPARE(m[1].toObject()["address"].toInt(), 1);
    }

    // The line ends the scan: the rows found so far, "completed": false with the error in JSON,
    // the error on stderr for the table, exit status 3.
    void lineFaultsEndTheScan_data() {
        QTest::addColumn<QStringList>("busArgs");
        QTest::addColumn<bool>("pty");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("rows");
        // The address in the message is the one whose request made the line drop. The 2 rows are
        // the modem and the module at 0x01, found before address 0x06 was asked.
        const QString lost6 = "connection lost at address: 0x06";
        QTest::newRow("converter closes, json")
            << QStringList{"--drop-at", "6"} << false << "json" << lost6 << 2;
        QTest::newRow("converter closes, table")
            << QStringList{"--drop-at", "6"} << false << "table" << lost6 << 2;
        // The VKR sweep runs after the TORNEX one, so the 8 rows include the modem, the TORNEX
        // finds and the VKR letters asked before M. The message quotes the letter, where the
        // TORNEX sweep gives a hex number.
        QTest::newRow("converter closes in the VKR sweep")
            << QStringList{"--drop-at-vkr", "M"} << false << "json"
            << "connection lost at address: \"M\"" << 8;
        QTest::newRow("pseudo-terminal closes")
            << QStringList{"--drop-at", "6"} << true << "json" << lost6 << 2;
        QTest::newRow("flooded line")
            << QStringList{"--no-modem", "--babble=" + QString(4096, 'U'), "--babble-interval", "1"} << false
            << "json"
            << "the line does not go quiet at address: 0x02" << 3;
    }
    void lineFaultsEndTheScan() {
        QFETCH(QStringList, busArgs);
        QFETCH(bool, pty);
        QFETCH(QString, format);
        QFETCH(QString, error);
        QFETCH(int, rows);
        TSimServer sim;
        QStringList env;
        QString cs;
        if (pty) {
            QVERIFY2(sim.Start(busArgs, {"--no-tcp", "--pty"}), sim.Failure());
            // The environment variable maps COM number 87 to the simulator's pseudo-terminal,
            // whose path is known only after the start. The connection string can then name a
            // serial port by number as on a real machine.
            env << "VKRSCANER_COM87=" + sim.Pty();
            cs = "provider=SERIAL_PORT;comport=87;baudrate=115200";
        } else {
            QVERIFY2(sim.Start(busArgs), sim.Failure());
            cs = QString::fromLatin1(sim.ConnectionString());
        }
        const TRun r = RunScan({"--format", format, cs}, env);
        QCOMPARE(r.exitCode, 3);
        if (format == "json") {
            // With JSON the error is inside the object, so standard error must stay empty. The
            // table cannot carry a status, so there the error appears twice: with the count of
            // finds on standard error, and as the last line under the rows.
            QCOMPARE(r.err, QByteArray());
            const QJsonObject o = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(o["completed"].toBool(), false);
            QCOMPARE(o["error"].toString(), error);
            QCOMPARE(o["status"].toString(),
                     QString(error.startsWith("connection lost") ? "connection_lost" : "line_not_quiet"));
            QCOMPARE(o["modules"].toArray().size(), rows);
        } else {
            QCOMPARE(r.err,
                     QString("vkrscan: %1; %2 modules found before it\n").arg(error).arg(rows).toUtf8());
            QVERIFY(r.out.endsWith("\n" + error.toUtf8() + "\n"));
            // With 2 rows this is 1 + 2 + 1 = 4 line breaks, so neither a blank line nor a summary
            // may slip in between.
            QCOMPARE(r.out.count('\n'), 1 + rows + 1); // headers, rows, the last line
        }
    }

    // A converter answering after the deadline: every module listed under its own address,
    // and one warning that names the first late one and advises a longer deadline.
    void lateAnswersWarnOnce() {
        // An answer after 90 ms misses the default deadline and arrives while the next address is
        // being probed. The scan has to credit it to the module that sent it: 0x01 answers during
        // the probe of 0x02 and must still be listed as 0x01.
        const QStringList busArgs{"--delay", "90"};
        TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        const TRun r = RunScan({"--format", "json", QString::fromLatin1(sim.ConnectionString())});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err.count("late answer"), 1);
        QVERIFY2(
            r.err.startsWith("vkrscan: warning: late answer: the module at 0x01 answered after the deadline, "
                             "during the probe of 0x02"),
            r.err.constData());
        QVERIFY(r.err.contains("--timeout"));
        QStringList got, want;
        for (const QJsonValue& m : QJsonDocument::fromJson(r.out).object()["modules"].toArray())
            got << QString("%1 %2").arg(m["device_type"].toInt()).arg(m["address"].toInt());
        for (const TScanMessage& m : FindsOf(ExpectedScan(TBusConfig::FromArgs(busArgs), true, true)))
            want << QString("%1 %2").arg(m.wparam).arg(m.lparam % 1000);
        // Late answers may be listed in another order than the addresses were asked, so both lists
        // are sorted and compared as sets of finds. The sort is by text, which is good enough
        // because both sides get the same one.
        got.sort();
        want.sort();
        QCOMPARE(got, want);
    }

    // A narrow range over a bus whose module answers late: found when the timeout allows it.
    void narrowRangeAndTimeout_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("replyDelayMs");
        QTest::addColumn<bool>("found");
        // The range holds one address, so there is no later probe during which a late answer could
        // still be picked up, unlike in lateAnswersWarnOnce. The rows bracket the default
        // deadline: an answer after 40 ms is found, one after 150 ms is not. With --timeout the
        // limit moves either way.
        QTest::newRow("default timeout, answer after 40 ms") << QStringList{} << 40 << true;
        QTest::newRow("timeout 10, answer after 60 ms") << QStringList{"--timeout", "10"} << 60 << false;
        QTest::newRow("timeout 400, answer after 150 ms") << QStringList{"--timeout=400"} << 150 << true;
        QTest::newRow("default timeout, answer after 150 ms") << QStringList{} << 150 << false;
    }
    void narrowRangeAndTimeout() {
        QFETCH(QStringList, options);
        QFETCH(int, replyDelayMs);
        QFETCH(bool, found);
        TSimServer sim;
        // The module at 0x43 lies outside the range and is there to be left alone: it would appear
        // as a second find if the scan went past 0x41.
        QVERIFY2(sim.Start({"--empty", "--tornex", "0x41:KORF", "--tornex", "0x43:VKR", "--delay",
                            QString::number(replyDelayMs), "--log"}),
                 sim.Failure());
        const TRun r = RunScan(options + QStringList{"--range", "0x41-0x41", "--no-vkr", "--format", "json",
                                                     QString::fromLatin1(sim.ConnectionString())});
        QCOMPARE(r.exitCode, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o["completed"].toBool(), true);
        // Device type 11 is the KORF module and 65 is 0x41 in decimal. An address that stays
        // silent is no error: the scan still completes with status 0 and an empty list.
        QCOMPARE(FindsOfJson(o), found ? QStringList{"11 65"} : QStringList{});
        if (found) QCOMPARE(o["modules"].toArray().at(0).toObject()["check"].toString(), QString("ok"));
        // Only the one address was asked.
        const QByteArray log = sim.Process().Errors();
        // The first four bytes are common to the TORNEX requests, so one match in the log means
        // one request in all. That holds for the rows without an answer too: an unanswered probe
        // is not repeated by default.
        QCOMPARE(log.count(QByteArray("2A 61 00 05")), 1);
        QVERIFY(log.contains("2A 61 00 05 41 01 F3"));
    }

    // A module whose reply fails the check is still found, with the check's verdict.
    void garbledReplyIsFoundWithItsVerdict() {
        TSimServer sim;
        QVERIFY2(sim.Start({"--empty", "--tornex-garbled", "7:VKR"}), sim.Failure());
        const TRun r = RunScan(
            {"--range", "6-8", "--no-vkr", "--format", "csv", QString::fromLatin1(sim.ConnectionString())});
        QCOMPARE(r.exitCode, 0);
        const QList<QStringList> rows = ReadCsv(r.out);
        QCOMPARE(rows.size(), 2);
        // With one bus the record has no connection column: row number, device, protocol, letter,
        // hex address, verdict. The letter is empty because TORNEX modules are addressed by
        // number.
        QCOMPARE(rows[1],
                 (QStringList{"0", "tornex VKR - temperature sensor", "TORNEX", "", "0x07", "bad_checksum"}));
        QCOMPARE(r.err, QByteArray("One module found.\n"));
    }

    // Several buses in one run, each with its own finds; a bus that cannot be opened does not
    // stop the others and sets the exit status.
    void severalBuses_data() {
        // a, b: the two converters; d: a converter that drops its line at 0x05; x: a refused port
        QTest::addColumn<QString>("buses");
        QTest::addColumn<int>("status");
        QTest::newRow("two") << "ab" << 0;
        QTest::newRow("eight") << "abababab" << 0;
        QTest::newRow("one fails") << "axb" << 1;
        QTest::newRow("one loses its line") << "adb" << 3;
        // When buses fail in different ways the run ends with status 3, not 1: a line lost during
        // the scan outranks a bus that never opened, even when the unopened one comes first on the
        // command line.
        QTest::newRow("one fails, one loses its line") << "xd" << 3;
    }
    void severalBuses() {
        QFETCH(QString, buses);
        QFETCH(int, status);
        const QStringList argsA{"--empty", "--modem", "--tornex", "3:KORF", "--vkr", "B:LXF"};
        const QStringList argsB{"--empty",     "--tornex", "0x10:yfc", "--tornex",
                                "0x11:module", "--vkr",    "9:GMJ"};
        TSimServer simA, simB, simD;
        QVERIFY2(simA.Start(argsA), simA.Failure());
        QVERIFY2(simB.Start(argsB), simB.Failure());
        // The third converter has the same modules as the first but drops at 0x05. Its modem and
        // the module at 3 are found before that, while the VKR module B is never reached.
        QVERIFY2(simD.Start(argsA + QStringList{"--drop-at", "0x05"}), simD.Failure());
        const QString refused =
            "provider=TCP_CLIENT;host=127.0.0.1;port=" + QString::number(refusing_.Port());
        QStringList connections;
        for (QChar c : buses)
            connections << (c == 'a'   ? QString::fromLatin1(simA.ConnectionString())
                            : c == 'b' ? QString::fromLatin1(simB.ConnectionString())
                            : c == 'd' ? QString::fromLatin1(simD.ConnectionString())
                                       : refused);
        // The range and the letters are just wide enough for the modules of both converters:
        // addresses 3, 0x10 and 0x11 lie within 0 to 0x12, and AB9 holds the letters B and 9. A
        // full sweep of eight buses would take far longer.
        const QStringList scan{"--range", "0-0x12", "--vkr-chars", "AB9", "--format", "json"};
        const TRun r = RunScan(scan + connections);
        QCOMPARE(r.exitCode, status);
        QJsonParseError err;
        const QJsonArray a = QJsonDocument::fromJson(r.out, &err).array();
        QCOMPARE(err.error, QJsonParseError::NoError);
        // The array has one object per connection given, failed and repeated ones included, in
        // command line order. The loop relies on this when it matches a[i] to connections[i].
        QCOMPARE(a.size(), buses.size());
        for (int i = 0; i < buses.size(); ++i) {
            const QJsonObject o = a[i].toObject();
            QCOMPARE(o["connection"].toString(), connections[i]);
            if (buses[i] == 'x') {
                QCOMPARE(o["completed"].toBool(), false);
                QVERIFY(
                    o["error"].toString().startsWith("Could not open the selected Communication Interface"));
                // With several buses a message on standard error starts with the connection it is
                // about; with a single bus that prefix is left out, as failuresBeforeTheScan
                // expects.
                QVERIFY(r.err.contains(refused.toLatin1() + ": Could not open"));
                QCOMPARE(o["status"].toString(), QString("not_opened"));
                continue;
            }
            if (buses[i] == 'd') { // its own status and error; what it found before stays
                QCOMPARE(o["completed"].toBool(), false);
                QCOMPARE(o["error"].toString(), QString("connection lost at address: 0x05"));
                QCOMPARE(FindsOfJson(o), (QStringList{"1 0", "11 3"}));
                QCOMPARE(o["status"].toString(), QString("connection_lost"));
                continue;
            }
            QCOMPARE(o["completed"].toBool(), true);
            QCOMPARE(o["status"].toString(), QString("completed"));
            QVERIFY(!o.contains("error"));
            const TBusConfig cfg = TBusConfig::FromArgs(buses[i] == 'a' ? argsA : argsB);
            QCOMPARE(FindsOfJson(o), ExpectedFinds(cfg, 0, 0x12, "AB9"));
        }
    }

    // The table of several buses, and the same buses as CSV read back with a CSV reader: a
    // connection (here a .CSX file name) with a comma and quotes survives as one field.
    void severalBusesAsTableAndCsv() {
        const QStringList busArgs{"--empty", "--tornex", "2:Brexo", "--vkr", "z:PZB"};
        TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        QTemporaryDir dir;
        const QString csx = dir.filePath("plant \"west\", hall 2.csx");
        {
            QFile f(csx);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(sim.ConnectionString() + "\n");
        }
        const QString cs = QString::fromLatin1(sim.ConnectionString());
        const QString busFile = dir.filePath("buses");
        {
            QFile f(busFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The bus file holds a comment, an empty line and a line ended by CRLF. The first two
            // must not count as buses, and the CR must not become part of the file name.
            f.write("# two views of one converter\n\n" + csx.toLocal8Bit() + "\r\n");
        }
        const QStringList scan{"--range", "0-3", "--vkr-chars", "zA"};
        TRun csv = RunScan(scan + QStringList{"--format", "csv", "--bus-file", busFile, cs});
        QCOMPARE(csv.exitCode, 0);
        const QList<QStringList> rows = ReadCsv(csv.out);
        QCOMPARE(rows.size(), 1 + 2 * 2);
        QCOMPARE(rows[0],
                 (QStringList{"connection", "", "device", "protocol", "ADR ASCII", "ADR HEX", "check"}));
        QStringList seen;
        for (int i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i].size(), 7);
            seen << rows[i][0] + "|" + rows[i][1] + "|" + rows[i][5];
        }
        // The buses are scanned side by side, so their rows may interleave differently from run to
        // run. Sorting removes that. The row numbers count per bus, so both connections have a 0
        // and a 1; 0x7A is the letter z.
        seen.sort();
        QStringList want{cs + "|0|0x02", cs + "|1|0x7A", csx + "|0|0x02", csx + "|1|0x7A"};
        want.sort();
        QCOMPARE(seen, want);
        // The summaries do come in a fixed order: the connection from the command line first, then
        // those of the bus file, although --bus-file stands earlier in the arguments.
        QCOMPARE(csv.err, (cs + ": Found 2 modules.\n" + csx + ": Found 2 modules.\n").toLocal8Bit());

        const TRun table = RunScan(scan + QStringList{cs, csx});
        QCOMPARE(table.exitCode, 0);
        const QList<QByteArray> lines = table.out.split('\n');
        // One header, 2 x 2 rows, two summaries and the empty piece that split leaves after the
        // last line break: 8 pieces.
        QCOMPARE(lines.size(), 1 + 4 + 2 + 1);
        // The first column is as wide as the longest connection, and the 10 letters of
        // "connection" are padded to that width. The check counts on the .CSX path being longer
        // than the connection string.
        QVERIFY(lines[0].startsWith("connection" + QByteArray(csx.toLocal8Bit().size() - 10, ' ') +
                                    "       device"));
        const int column = int(lines[0].indexOf("device"));
        // The first double space in a row marks the end of its connection, because neither
        // connection contains two spaces in a row. Its position must equal the connection's
        // length, which shows that the text is neither cut nor quoted in the table.
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(
                lines[i].indexOf("  "),
                qsizetype(lines[i].startsWith(cs.toLatin1() + " ") ? cs.size() : csx.toLocal8Bit().size()));
        QVERIFY(lines[1].mid(column).startsWith("tornex Brexo") || lines[1].mid(column).startsWith("PZB"));
        QCOMPARE(lines[5], (cs + ": Found 2 modules.").toLocal8Bit());
        QCOMPARE(lines[6], (csx + ": Found 2 modules.").toLocal8Bit());
    }

    // SIGTERM and SIGHUP end the scan as Ctrl+C does: the finds so far, not completed, 128 + signal.
    void stopSignals_data() {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopSignals() {
        QFETCH(int, sig);
        TSimServer sim;
        QVERIFY2(sim.Start({"--log"}), sim.Failure());
        TProcess scan;
        QVERIFY(scan.Start(kScan, {"--format", "csv", QString::fromLatin1(sim.ConnectionString())}));
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("rx \\d+: (2A 61 00 05 10) "), cap, 30000, true));
        ::kill(pid_t(scan.Pid()), sig);
        QVERIFY(scan.WaitFinished(30000));
        // The expected statuses are 143 for SIGTERM, 129 for SIGHUP and 130 for SIGINT. A program
        // killed by the signal itself would not have written the rows checked below.
        QCOMPARE(scan.ExitCode(), 128 + sig);
        const QList<QStringList> rows = ReadCsv(scan.Output());
        QVERIFY(rows.size() >= 3); // header, the modem, the module at 0x01 (maybe 0x10)
        QCOMPARE(rows[1][4], QString("0x00"));
        QCOMPARE(rows[2][4], QString("0x01"));
        QCOMPARE(scan.Errors(), QByteArray("seraching aborted by user\n"));
    }

    // The probe still running when Ctrl+C comes finishes (a serial line's close waits for it),
    // and its find is listed.
    void findOfTheProbeRunningAtCtrlC() {
        TSimServer sim;
        QVERIFY2(
            sim.Start({"--empty", "--tornex", "0x41:VKR", "--delay", "400", "--log"}, {"--no-tcp", "--pty"}),
            sim.Failure());
        TProcess scan;
        QVERIFY(scan.Start(kScan,
                           {"--range", "0x40-0x42", "--timeout", "2000", "--no-vkr", "--format", "json",
                            "provider=SERIAL_PORT;comport=97;baudrate=115200"},
                           {"VKRSCANER_COM97=" + sim.Pty()}));
        QString cap;
        QVERIFY(sim.Process().WaitLine(QRegularExpression("rx \\d+: (2A 61 00 05 41) "), cap, 30000, true));
        ::kill(pid_t(scan.Pid()), SIGINT);
        QVERIFY(scan.WaitFinished(30000));
        QCOMPARE(scan.ExitCode(), 130);
        const QJsonObject o = QJsonDocument::fromJson(scan.Output()).object();
        QCOMPARE(o["completed"].toBool(), false);
        // Device type 8 is the VKR module and 65 is 0x41, the address whose probe was interrupted.
        QCOMPARE(FindsOfJson(o), QStringList{"8 65"});
        QVERIFY(!sim.Process().Errors().contains("2A 61 00 05 42")); // the sweep went no further
    }

    // Output that cannot be written: status 1 with the reason, whether rows are written as they
    // come (table) or at the end (JSON).
    void unwritableOutput_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("pipe"); // a pipe nobody reads, else /dev/full
        QTest::addColumn<QString>("reason");
        QTest::newRow("table, full disk") << "table" << false << "No space left on device";
        QTest::newRow("json, full disk") << "json" << false << "No space left on device";
        QTest::newRow("table, closed pipe") << "table" << true << "Broken pipe";
        QTest::newRow("csv, closed pipe") << "csv" << true << "Broken pipe";
    }
    void unwritableOutput() {
        QFETCH(QString, format);
        QFETCH(bool, pipe);
        QFETCH(QString, reason);
        TSimServer sim;
        QVERIFY2(sim.Start({"--empty", "--modem"}), sim.Failure());
        int fd = -1;
        if (pipe) {
            int p[2];
            // Closing the read end makes writes to the pipe fail with EPIPE and raise SIGPIPE. The
            // program must not die from that signal, as the test expects a message and status 1.
            // The other case uses /dev/full, where writes fail for lack of space.
            QCOMPARE(::pipe2(p, O_CLOEXEC), 0);
            ::close(p[0]);
            fd = p[1];
        } else {
            fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
        }
        TProcess scan;
        // The result is kept in a variable so that the descriptor is closed before QVERIFY, which
        // leaves the function on failure. By then the child has its own copy as standard output.
        const bool started = scan.Start(
            kScan,
            {"--no-tornex", "--no-vkr", "--format", format, QString::fromLatin1(sim.ConnectionString())}, {},
            fd);
        ::close(fd);
        QVERIFY(started);
        QVERIFY(scan.WaitFinished(60000));
        QCOMPARE(scan.ExitCode(), 1);
        QVERIFY2(scan.Errors().contains("vkrscan: cannot write the output: " + reason.toLatin1()),
                 scan.Errors());
    }

    // --list-ports: the COM numbers whose device exists, in number order, here pseudo-terminals
    // of the test; a number mapped to a missing path is not listed.
    void listPorts() {
        TPty low, high;
        QVERIFY(low.ok() && high.ok());
        // The variables are given from the highest number down, so a list in number order cannot
        // come from the order of the environment. Number 249 is mapped to a path that does not
        // exist and must be missing from the result.
        const QStringList env{"VKRSCANER_COM250=" + QString::fromLocal8Bit(high.path),
                              "VKRSCANER_COM249=/nonexistent/vkrscan-port",
                              "VKRSCANER_COM248=" + QString::fromLocal8Bit(low.path)};
        TProcess p;
        QVERIFY(p.Start(kScan, {"--list-ports"}, env));
        QVERIFY(p.WaitFinished(30000));
        QCOMPARE(p.ExitCode(), 0);
        QStringList ours, numbers;
        for (const QByteArray& line : p.Output().split('\n')) {
            if (line.isEmpty()) continue;
            const QList<QByteArray> cells = line.split('\t');
            QCOMPARE(cells.size(), 3);
            numbers << QString::fromLatin1(cells[0]);
            // The test machine may have serial ports of its own, so the exact comparison is
            // limited to the numbers set here. The prefix COM24 also matches COM249, so that port
            // would show up in the comparison if it were listed.
            if (cells[0].startsWith("COM24") || cells[0] == "COM250") ours << QString::fromLocal8Bit(line);
        }
        QCOMPARE(ours, (QStringList{"COM248\t" + QString::fromLocal8Bit(low.path) + "\tserial port",
                                    "COM250\t" + QString::fromLocal8Bit(high.path) + "\tserial port"}));
        QStringList sorted = numbers;
        // The numbers are compared without their COM prefix and as integers; compared as text,
        // COM10 would come before COM9. This check covers the machine's own ports too.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.mid(3).toInt() < b.mid(3).toInt(); });
        QCOMPARE(numbers, sorted);
    }

    // A port's description comes from sysfs (the USB device's texts), as the window's COM list
    // shows it: a link in the device folder named as the kernel names the tty.
    void listPortsDescribesTheDevice() {
        TPty pty;
        QVERIFY(pty.ok());
        vkrtest::TSysfsTree tree;
        QVERIFY(tree.Ok());
        tree.AddFt232r("1-1", "ttyUSB0");
        // The link gives the name ttyUSB0 a device that really exists, the pseudo-terminal, so the
        // port gets listed. The same name leads to the sysfs entry with the USB texts, which is
        // why both calls must use it.
        tree.LinkNode("ttyUSB0", pty.path);
        const QString node = tree.DevDir() + "/ttyUSB0";
        TProcess p;
        QVERIFY(p.Start(kScan, {"--list-ports"},
                        {"VKRSCANER_COM250=" + node, "VKRSCANER_SYSFS=" + tree.Sysfs(),
                         "VKRSCANER_DEVDIR=" + tree.DevDir()}));
        QVERIFY(p.WaitFinished(30000));
        QCOMPARE(p.ExitCode(), 0);
        QVERIFY2(p.Output().contains("COM250\t" + node.toLocal8Bit() + "\tFTDI FT232R USB UART A10K1ABC\n"),
                 p.Output().constData());
    }

    // Every COM number mapped to a device that is not there: nothing on standard output, a
    // line on standard error, status 0.
    void listPortsFindsNothing() {
        // All numbers from 1 to 255 are mapped away, so that real ports of the test machine cannot
        // turn up and the result is the same everywhere.
        QStringList env;
        for (int n = 1; n <= 255; ++n)
            env << QString("VKRSCANER_COM%1=/nonexistent/vkrscan-port").arg(n);
        TProcess p;
        QVERIFY(p.Start(kScan, {"--list-ports"}, env));
        QVERIFY(p.WaitFinished(30000));
        QCOMPARE(p.ExitCode(), 0);
        QCOMPARE(p.Output(), QByteArray());
        QVERIFY2(p.Errors().startsWith("vkrscan: no serial port found"), p.Errors().constData());
        QCOMPARE(p.Errors().count('\n'), 1);
    }

    // A pseudo-terminal named by its path, at the rate of -b: the whole scan, and the JSON
    // names the connection and its line rate.
    void scanOfADevicePath() {
        const QStringList busArgs{"--empty", "--modem", "--tornex", "3:KORF", "--vkr", "B:LXF"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        // The bus is served by the test process itself on a pseudo-terminal, not by vkrbus-sim, so
        // the device path can be handed to the program directly without a COM number.
        vkrtest::TPtyBus bus(cfg);
        QVERIFY(bus.pty.ok());
        const QString device = QString::fromLocal8Bit(bus.pty.path);
        const TRun r = RunScan({"-r", "0-5", "--vkr-chars", "AB", "-f", "json", "-b", "19200", device});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o["connection"].toString(), device);
        QCOMPARE(o["status"].toString(), QString("completed"));
        QCOMPARE(o["baudrate"].toInt(), 19200);
        QCOMPARE(FindsOfJson(o), ExpectedFinds(cfg, 0, 5, "AB"));
        QStringList sweeps;
        for (const QJsonValue& m : o["modules"].toArray())
            sweeps << m["sweep"].toString();
        // The finds come in the order of the sweeps: the modem probe, then TORNEX, then VKR. The
        // bus has one module for each, so each name appears once.
        QCOMPARE(sweeps, (QStringList{"modem", "tornex", "vkr"}));
    }

    // A bus file takes the same forms: a raw TCP URL and a device path side by side.
    void busFileOfUrlAndDevicePath() {
        const QStringList busArgs{"--empty", "--tornex", "2:Brexo", "--vkr", "A:LXF"};
        const TBusConfig cfg = TBusConfig::FromArgs(busArgs);
        TSimServer sim;
        QVERIFY2(sim.Start(busArgs), sim.Failure());
        vkrtest::TPtyBus line(cfg);
        QVERIFY(line.pty.ok());
        const QString url = QString("socket://127.0.0.1:%1").arg(sim.Port());
        const QString device = QString::fromLocal8Bit(line.pty.path);
        QTemporaryDir dir;
        const QString busFile = dir.filePath("buses.txt");
        {
            QFile f(busFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("# hall A\n" + url + "\n" + device + "\n").toLocal8Bit());
        }
        const TRun r = RunScan({"-r", "0-3", "--vkr-chars", "AB", "-f", "json", "--bus-file", busFile});
        QCOMPARE(r.exitCode, 0);
        const QJsonArray a = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(a.size(), 2);
        // The objects follow the order of the lines in the file. The raw TCP connection reports no
        // line rate; the device path gets 9600, since no -b was given.
        QCOMPARE(a[0]["connection"].toString(), url);
        QVERIFY(!a[0].toObject().contains("baudrate"));
        QCOMPARE(a[1]["connection"].toString(), device);
        QCOMPARE(a[1]["baudrate"].toInt(), 9600);
        for (const QJsonValue& bus : a) {
            QCOMPARE(bus["status"].toString(), QString("completed"));
            // Both connections lead to buses of the same configuration, so one expectation serves
            // for both.
            QCOMPARE(FindsOfJson(bus.toObject()), ExpectedFinds(cfg, 0, 3, "AB"));
        }
    }

    // A single bus that cannot be created or opened still prints its object with --format json.
    void singleFailedBusAsJson_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("lineRate");
        QTest::newRow("not created") << "provider=NOPE"
                                     << "unknown provider \"NOPE\"" << false;
        // The line rate is reported even though the device was never opened, because it belongs to
        // the connection and not to the open port. A connection that could not be created at all
        // has none.
        QTest::newRow("not opened") << "/nonexistent/vkrscan-tty"
                                    << "Could not open the selected Communication Interface: Could not open "
                                       "/nonexistent/vkrscan-tty: No such file or directory"
                                    << true;
        QTest::newRow("missing .CSX") << "/nonexistent/bus.csx"
                                      << "File \"/nonexistent/bus.csx\" not found!" << false;
    }
    void singleFailedBusAsJson() {
        QFETCH(QString, connection);
        QFETCH(QString, error);
        QFETCH(bool, lineRate);
        const TRun r = RunScan({"--format", "json", connection});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(r.err), "vkrscan: " + error + "\n");
        QJsonParseError err;
        const QJsonObject o = QJsonDocument::fromJson(r.out, &err).object();
        QCOMPARE(err.error, QJsonParseError::NoError);
        QCOMPARE(o["connection"].toString(), connection);
        QCOMPARE(o["completed"].toBool(), false);
        QCOMPARE(o["error"].toString(), error);
        QCOMPARE(o["status"].toString(), QString("not_opened"));
        QCOMPARE(o["modules"].toArray().size(), 0);
        QCOMPARE(o.contains("baudrate"), lineRate);
        if (lineRate) QCOMPARE(o["baudrate"].toInt(), 9600);
    }

    // --list-ftdi: the adapters the D2XX binding sees (the stand-in library's, or without it
    // the kernel substitute's from a sysfs tree built here), serial number first; where
    // neither can serve, the reason on standard error, status 1.
    void listFtdi_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("tree");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QString lib = "LD_LIBRARY_PATH=" VKR_FAKEFTD2XX_DIR;
        const QString nolib = "LD_LIBRARY_PATH=/nonexistent";
        // The list follows from the tree that listFtdi builds: one device with serial FT5XYZ12 and
        // two interfaces is shown as two adapters, with A and B added to the serial number and to
        // the product name.
        const QByteArray kernelList = "FT5XYZ12A\tDual RS232-HS A\nFT5XYZ12B\tDual RS232-HS B\n";
        // The sysfs tree is present in this row too, with a different device in it. The output
        // shows just the library's two adapters, so the library is preferred when it loads.
        QTest::newRow("two adapters")
            << QStringList{lib, "FAKEFTD2XX_ADAPTERS=FT01|USB <-> Serial;A9X|Bus 2"} << true << 0
            << QByteArray("FT01\tUSB <-> Serial\nA9X\tBus 2\n") << QByteArray();
        QTest::newRow("none attached") << QStringList{lib, "FAKEFTD2XX_ADAPTERS="} << false << 0
                                       << QByteArray() << QByteArray("vkrscan: no FTDI adapter found\n");
        QTest::newRow("kernel driver") << QStringList{nolib} << true << 0 << kernelList << QByteArray();
        QTest::newRow("kernel driver chosen")
            << QStringList{lib, "VKRSCANER_FTDI=kernel"} << true << 0 << kernelList << QByteArray();
        QTest::newRow("no library, no sysfs")
            << QStringList{nolib} << false << 1 << QByteArray()
            << QByteArray("vkrscan: Library libftd2xx.so was not loaded.\n");
        // With d2xx chosen explicitly there is no falling back: the tree could serve the kernel
        // substitute, yet the run must fail with the library's message.
        QTest::newRow("library chosen, none")
            << QStringList{nolib, "VKRSCANER_FTDI=d2xx"} << true << 1 << QByteArray()
            << QByteArray("vkrscan: Library libftd2xx.so was not loaded.\n");
    }
    void listFtdi() {
        QFETCH(QStringList, env);
        QFETCH(bool, tree);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        vkrtest::TSysfsTree sysfs;
        if (tree) {
            sysfs.AddUsbDevice("1-1", {{"idVendor", "0403"},
                                       {"idProduct", "6010"},
                                       {"serial", "FT5XYZ12"},
                                       {"product", "Dual RS232-HS"},
                                       {"bNumInterfaces", " 2"}});
            sysfs.AddUsbSerialTty("1-1", 0, "ttyUSB0");
            sysfs.AddUsbSerialTty("1-1", 1, "ttyUSB1");
            // Without these two variables the program would not look at the tree built here. They
            // are added only for rows that ask for the tree.
            env << "VKRSCANER_SYSFS=" + sysfs.Sysfs() << "VKRSCANER_DEVDIR=" + sysfs.DevDir();
        }
        TProcess p;
        QVERIFY(p.Start(kScan, {"--list-ftdi"}, env));
        QVERIFY(p.WaitFinished(30000));
        QCOMPARE(p.ExitCode(), status);
        QCOMPARE(p.Output(), out);
        QCOMPARE(p.Errors(), err);
    }

    // --dst: the traffic goes to the trace socket in XDG_RUNTIME_DIR, one datagram per piece.
    void dstTracesTheTraffic() {
        TSimServer sim;
        QVERIFY2(sim.Start({}), sim.Failure());
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path()) + "/" + kTraceSocketName;
        // The socket has to be bound before the scan starts, as the program sends to it while
        // running. The datagrams wait in the socket's queue and are read after the program has
        // ended, which is enough for a single modem probe.
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.constData(), path.size());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const TRun r =
            RunScan({"--no-tornex", "--no-vkr", "--dst", QString::fromLatin1(sim.ConnectionString())},
                    {"XDG_RUNTIME_DIR=" + dir.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out,
                 QByteArray("     device                                  protocol  ADR ASCII  ADR HEX\n"
                            "  0  MODEM !!! (device answer at \"AT\")                            0x00\n"
                            "One module found.\n"));
        QByteArray sent, received;
        char buf[70000];
        for (;;) {
            // The first byte of a datagram gives the direction, 1 for sent and otherwise received,
            // and the rest is traffic. The pieces are joined per direction because how the traffic
            // is split is not fixed. MSG_DONTWAIT ends the loop once the queue is empty instead of
            // waiting forever.
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            (buf[0] == 1 ? sent : received).append(buf + 1, int(n - 1));
        }
        ::close(fd);
        QCOMPARE(sent, QByteArray("AT\r"));
        QCOMPARE(received, QByteArray("\r\nOK\r\n"));
    }
};

// This main creates a QCoreApplication, so the tests need no display. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstVkrscan)
#include "tst_vkrscan.moc"
