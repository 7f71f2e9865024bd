// vkrscan's options, report formats and progress line, without a channel.

#include "app/uChannelKinds.h"
#include "app/uVkrScanerThread.h"
#include "protocols/uTornex97.h"
#include "tools/vkrscan/uArgs.h"
#include "tools/vkrscan/uScanReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace vkr::cli;

namespace {

// Modem, TORNEX I/O board at 0x41, VKR LXF at 'z', VKR PZB at 'M' (no protocol text),
// TORNEX device at ',' (a CSV separator) and at 0x80 (a control character in Latin-1).
QList<TFound> Sample() {
    // The entries are ordered to cover the awkward cell contents, and the table, CSV and JSON
    // tests address them by index (found[1], found[4], m[3], m[5]). Inserting or reordering
    // entries means revising the expected texts and indices in those three tests. No entry sets a
    // check, and the CSV test expects such entries to come out as "ok".
    return {{1, 0}, {10, 0x41}, {5, 'z'}, {4, 'M'}, {7, ','}, {7, 0x80}};
}

} // namespace

// Each private slot is a test that QtTest runs by itself. A slot whose name ends in _data fills a
// table for the slot of the same name, which then runs once per row and reads its columns with
// QFETCH. Expected texts are compared in full nearly everywhere, so a changed message, space or
// line ending in the formatters fails here and must be changed on both sides.
class TstVkrscanReport : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the first test, also when a single test is picked on the
    // command line, so the registration does not depend on which tests run.
    void initTestCase() {
        vkr::RegisterChannelKinds(); // -b looks up whether a kind has a line rate
    }

    // The last column has two meanings: for rows with ok = true it is the parsed options flattened
    // by options() below, for rows with ok = false it is the whole error message.
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        // tornex vkr format trace help | timeout vkr-wait retries first-last chars | connections,
        // or the error
        QTest::addColumn<QString>("summary");
        const QString all = QString::fromLatin1(vkr::VkrAddressChars);
        // The middle of the summary when no timing, range or character option is given: timeout
        // 75, VKR wait 150, no retries, the full range and all VKR characters. Rows that change
        // one of these spell the middle out instead. It ends with the separator, so a row only has
        // to append its connections.
        const QString defaults = " | 75 150 0 0-253 " + all + " | ";
        QTest::newRow("connection only")
            << QStringList{"provider=X"} << true << "1 1 table 0 0" + defaults + "provider=X";
        // --dst is a plain switch, so "a.csx" after it is not its value but the connection. The
        // expected "0 0 table 1 0" shows both sweeps off and the trace flag on.
        QTest::newRow("all switches") << QStringList{"--no-tornex", "--no-vkr", "--dst", "a.csx"} << true
                                      << "0 0 table 1 0" + defaults + "a.csx";
        QTest::newRow("format value apart")
            << QStringList{"--format", "json", "c"} << true << "1 1 json 0 0" + defaults + "c";
        QTest::newRow("format value joined")
            << QStringList{"c", "--format=csv"} << true << "1 1 csv 0 0" + defaults + "c";
        QTest::newRow("last format counts") << QStringList{"--format=csv", "--format", "table", "c"} << true
                                            << "1 1 table 0 0" + defaults + "c";
        // After "--" an argument starting with dashes is no longer looked up as an option, which
        // is the way to pass a connection that looks like one.
        QTest::newRow("after -- anything is the connection")
            << QStringList{"--", "--odd"} << true << "1 1 table 0 0" + defaults + "--odd";
        // The expected summary ends right after the separator because the list of connections is
        // empty. The "no connection" row further down shows the same empty list being refused when
        // help is not asked for.
        QTest::newRow("help needs no connection")
            << QStringList{"--help"} << true << "1 1 table 0 1" + defaults;
        // Both ends of the limits are inclusive: 1 and 60000 ms and 10 retries pass here, while
        // the rows for 0, 60001 and 11 below are refused.
        QTest::newRow("timing at its bounds")
            << QStringList{"--timeout", "1", "--vkr-wait=60000", "--retries", "10", "c"} << true
            << "1 1 table 0 0 | 1 60000 10 0-253 " + all + " | c";
        // FROM may equal TO, which leaves a single address to probe.
        QTest::newRow("range decimal")
            << QStringList{"--range", "5-5", "c"} << true << "1 1 table 0 0 | 75 150 0 5-5 " + all + " | c";
        // Hex input is stored as plain numbers: 0x10 is 16 and 0xFD is 15 * 16 + 13 = 253, the
        // highest address allowed.
        QTest::newRow("range hex, upper bound") << QStringList{"--range=0x10-0xFD", "c"} << true
                                                << "1 1 table 0 0 | 75 150 0 16-253 " + all + " | c";
        // The characters are kept as typed and not sorted. The progress steps depend on this
        // order, see progressFollowsTheOptions_data.
        QTest::newRow("chars in the order given")
            << QStringList{"--vkr-chars", "9zA", "c"} << true << "1 1 table 0 0 | 75 150 0 0-253 9zA | c";
        // Switches may stand between connections. What is not an option is collected in the order
        // given, and options() joins it with commas.
        QTest::newRow("several connections")
            << QStringList{"a", "--no-vkr", "b", "c"} << true << "1 0 table 0 0" + defaults + "a,b,c";
        // Naming a bus file lifts the need for a connection on the command line, so parsing
        // succeeds with an empty list. CheckBuses does the counting once the file's lines are
        // known.
        QTest::newRow("bus file alone")
            << QStringList{"--bus-file", "buses.txt"} << true << "1 1 table 0 0" + defaults;

        // From here on the rows are refusals, and the last column is the exact error text.
        QTest::newRow("unknown format")
            << QStringList{"--format", "xml", "c"} << false << "unknown format 'xml': use table, csv or json";
        // An option at the end of the line gets the "needs a value" wording, which differs from
        // the "is not allowed" wording for a value that is present but wrong.
        QTest::newRow("format without value")
            << QStringList{"c", "--format"} << false << "--format needs a value: table, csv or json";
        QTest::newRow("unknown option") << QStringList{"--fast", "c"} << false << "unknown option '--fast'";
        QTest::newRow("single dash option") << QStringList{"-x", "c"} << false << "unknown option '-x'";
        QTest::newRow("switch with a value")
            << QStringList{"--dst=1", "c"} << false << "--dst takes no value";
        QTest::newRow("no connection")
            << QStringList{"--no-vkr"} << false << "a connection string or .CSX file is needed";
        // Shared tail of the messages for --timeout and --vkr-wait, which have the same limits.
        const QString ms = "give milliseconds from 1 to 60000";
        QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "c"} << false
                                   << "--timeout: '0' is not allowed: " + ms;
        QTest::newRow("timeout above")
            << QStringList{"--timeout=60001", "c"} << false << "--timeout: '60001' is not allowed: " + ms;
        // The whole text has to be a number. Reading just the leading digits would turn "75ms"
        // into 75 without a word to the user.
        QTest::newRow("timeout with unit")
            << QStringList{"--timeout", "75ms", "c"} << false << "--timeout: '75ms' is not allowed: " + ms;
        // The argument after --timeout is taken as its value even though it starts with a dash, so
        // the message complains about the timeout and not about an unknown option "-5".
        QTest::newRow("timeout negative")
            << QStringList{"--timeout", "-5", "c"} << false << "--timeout: '-5' is not allowed: " + ms;
        // Twenty nines do not fit in 64 bits. The value must be refused as it stands and not wrap
        // or be cut down to something inside the limits, and the message repeats the text as
        // typed.
        QTest::newRow("timeout huge") << QStringList{"--timeout", "99999999999999999999", "c"} << false
                                      << "--timeout: '99999999999999999999' is not allowed: " + ms;
        QTest::newRow("timeout missing") << QStringList{"c", "--timeout"} << false
                                         << "--timeout needs a value: milliseconds from 1 to 60000";
        // Hex is accepted for --range only; the timing options take decimal digits, so "0x10" is
        // refused here although the range row above reads it as 16.
        QTest::newRow("vkr wait hex")
            << QStringList{"--vkr-wait", "0x10", "c"} << false << "--vkr-wait: '0x10' is not allowed: " + ms;
        QTest::newRow("retries above") << QStringList{"--retries", "11", "c"} << false
                                       << "--retries: '11' is not allowed: give a count from 0 to 10";
        const QString range = "give FROM-TO with 0 <= FROM <= TO <= 253 (decimal or 0x hex)";
        QTest::newRow("range reversed")
            << QStringList{"--range", "9-3", "c"} << false << "--range: '9-3' is not allowed: " + range;
        QTest::newRow("range past 253")
            << QStringList{"--range", "0-254", "c"} << false << "--range: '0-254' is not allowed: " + range;
        // 0xFE is 254, one past the limit, so the upper bound holds for hex just as it does for
        // decimal in the row before.
        QTest::newRow("range past 0xFD")
            << QStringList{"--range", "0-0xFE", "c"} << false << "--range: '0-0xFE' is not allowed: " + range;
        QTest::newRow("range one number")
            << QStringList{"--range", "5", "c"} << false << "--range: '5' is not allowed: " + range;
        // The dash splits this into "0x" and "5". A prefix with no digits after it is not read as
        // zero.
        QTest::newRow("range bare 0x")
            << QStringList{"--range", "0x-5", "c"} << false << "--range: '0x-5' is not allowed: " + range;
        QTest::newRow("range three parts")
            << QStringList{"--range", "1-2-3", "c"} << false << "--range: '1-2-3' is not allowed: " + range;
        // 'A' passes and 'T' is the first character refused, so the message names 'T' alone.
        // Without T the set has 25 + 26 + 10 = 61 characters, the size of the VKR sweep in the
        // progress tests.
        QTest::newRow("vkr chars with T")
            << QStringList{"--vkr-chars", "AT", "c"} << false
            << "--vkr-chars: 'T' is not a VKR address character (A-Z without T, "
               "a-z, 0-9)";
        QTest::newRow("vkr chars with a sign")
            << QStringList{"--vkr-chars", "A?", "c"} << false
            << "--vkr-chars: '?' is not a VKR address character (A-Z without "
               "T, a-z, 0-9)";
        // The repeat is found although another character stands between the two. Progress is
        // counted by a character's place in this list, so a character listed twice would have two
        // places for one probe number.
        QTest::newRow("vkr chars repeated")
            << QStringList{"--vkr-chars", "AbA", "c"} << false << "--vkr-chars: 'A' is given twice";
        // The joined form with nothing after "=" does supply a value, an empty one, so the error
        // is about the content and not about a value that was left out.
        QTest::newRow("vkr chars empty")
            << QStringList{"--vkr-chars=", "c"} << false
            << "--vkr-chars: give at least one VKR address character (A-Z without "
               "T, a-z, 0-9)";
        // "a" is not taken as a value of --dst, so both arguments count as connections and the
        // trace has more than one bus to follow.
        QTest::newRow("dst with two buses")
            << QStringList{"--dst", "a", "b"} << false << "--dst traces one bus only: give one connection";
        // Names c0 to c256 make 257 connections, one more than allowed, to hit the limit exactly.
        // busesFromFileAndArguments checks that kMaxBuses itself still passes.
        QStringList many;
        for (int i = 0; i < 257; ++i)
            many << QString("c%1").arg(i);
        QTest::newRow("257 buses") << many << false
                                   << "257 buses given: at most 256 may be scanned in one run";
    }
    // Each row starts from a fresh TOptions, so the defaults in the summary are those the type
    // sets itself. After a refusal only the message is compared; the contents of the options are
    // then left unchecked.
    void options() {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, summary);
        TOptions o;
        QString error;
        QCOMPARE(ParseOptions(args, o, error), ok);
        if (!ok) {
            QCOMPARE(error, summary);
            return;
        }
        // Indexed by the enum's value, so this relies on Table, Csv and Json being 0, 1 and 2 in
        // that order. A format added in front or between would shift the names, and the same array
        // is repeated in commandLine().
        const char* formats[] = {"table", "csv", "json"};
        // The twelve values are put in one string so that a row checks all of them at once, and an
        // option that changes a neighbour's value by mistake shows up as well. The flags are cast
        // to int to print as 0 or 1.
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 | %6 %7 %8 %9-%10 %11 | %12")
                     .arg(int(o.scanTornex))
                     .arg(int(o.scanVkr))
                     .arg(formats[int(o.format)])
                     .arg(int(o.trace))
                     .arg(int(o.help))
                     .arg(o.timeoutMs)
                     .arg(o.vkrWaitMs)
                     .arg(o.retries)
                     .arg(o.firstTornex)
                     .arg(o.lastTornex)
                     .arg(QString::fromLatin1(o.vkrChars))
                     .arg(o.connections.join(',')),
                 summary);
    }

    // The command line as vkrscan reads it before any bus is touched: the options that shape
    // the scan and the connection string of the first connection (the channel's kind and
    // settings), or the exit status and what standard error shows.
    void commandLine_data() {
        // The result column takes one of three shapes: "timeout format from-to | connection
        // string" for a line that can be run, "help" or "version", or the exit status followed by
        // a space and the error text.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("result");
        const QString plain = "75 table 0-253 | ";
        const QString serial = "provider=SERIAL_PORT;device=";
        // A bare device path becomes a SERIAL_PORT connection string, and 9600 is filled in when
        // no -b is given.
        QTest::newRow("device path") << QStringList{"/dev/ttyUSB0"}
                                     << plain + serial + "/dev/ttyUSB0;baudrate=9600";
        QTest::newRow("by-id name, -b apart")
            << QStringList{"-b", "19200", "/dev/serial/by-id/usb-FTDI_FT232R_A9X-if00-port0"}
            << plain + serial + "/dev/serial/by-id/usb-FTDI_FT232R_A9X-if00-port0;baudrate=19200";
        QTest::newRow("pseudo-terminal, -b joined")
            << QStringList{"/dev/pts/7", "-b57600"} << plain + serial + "/dev/pts/7;baudrate=57600";
        QTest::newRow("--baud=") << QStringList{"--baud=115200", "/dev/ttyACM0"}
                                 << plain + serial + "/dev/ttyACM0;baudrate=115200";
        // No baudrate is added for raw TCP, unlike for the serial and FTDI forms, because that
        // kind of channel has no line rate to set.
        QTest::newRow("raw TCP URL") << QStringList{"socket://127.0.0.1:10001"}
                                     << plain + "provider=TCP_CLIENT;host=127.0.0.1;port=10001";
        // The square brackets only keep the colons of the IPv6 address apart from the one before
        // the port. They are dropped in the connection string: "[::1]:2217" gives host ::1 and
        // port 2217.
        QTest::newRow("RFC 2217 URL, IPv6, -b")
            << QStringList{"--baud", "38400", "rfc2217://[::1]:2217"}
            << plain + "provider=RFC2217_CLIENT;host=::1;port=2217;baudrate=38400";
        QTest::newRow("FTDI URL") << QStringList{"ftdi://FT01"}
                                  << plain + "provider=FTD_USB;serial_number=FT01;baudrate=9600";
        // The default of 9600 is for paths and URLs. A full connection string passes through
        // unchanged, here with its own 4800.
        QTest::newRow("connection string keeps its rate")
            << QStringList{"provider=SERIAL_PORT;comport=3;baudrate=4800"}
            << plain + "provider=SERIAL_PORT;comport=3;baudrate=4800";
        // Keys are matched without regard to case or surrounding spaces, so both " BaudRate =4800"
        // and "baudrate=1200" go and a single baudrate=19200 is left at the end. Leaving one
        // behind would give the string two rates that contradict each other.
        QTest::newRow("connection string, -b replaces every rate")
            << QStringList{"-b", "19200", "provider=SERIAL_PORT; BaudRate =4800;comport=3;baudrate=1200"}
            << plain + "provider=SERIAL_PORT;comport=3;baudrate=19200";
        QTest::newRow("short options apart")
            << QStringList{"-t", "100", "-f", "json", "-r", "5-9", "c"} << "100 json 5-9 | c";
        QTest::newRow("short options joined")
            << QStringList{"-t200", "-fcsv", "-r0x10-0x1F", "c"} << "200 csv 16-31 | c";
        QTest::newRow("-h needs no connection") << QStringList{"-h"} << "help";
        QTest::newRow("-V needs no connection") << QStringList{"-V"} << "version";

        // Errors found while reading the options carry the "vkrscan: " prefix and this hint.
        // Errors found later, when the connection string is built, have neither, as the rows from
        // "-b on raw TCP" onwards show.
        const QString hint = "\nTry 'vkrscan --help'.\n";
        // The message names the option as it was typed, "-t" and not "--timeout".
        QTest::newRow("short option's bad value")
            << QStringList{"-t", "0", "c"}
            << "2 vkrscan: -t: '0' is not allowed: give milliseconds from 1 to 60000" + hint;
        QTest::newRow("line rate 0") << QStringList{"-b", "0", "/dev/ttyUSB0"}
                                     << "2 vkrscan: -b: '0' is not allowed: give a line rate from 1 to "
                                        "12000000 baud" +
                                            hint;
        QTest::newRow("line rate missing")
            << QStringList{"/dev/ttyUSB0", "--baud"}
            << "2 vkrscan: --baud needs a value: a line rate from 1 to 12000000 baud" + hint;
        QTest::newRow("unknown short option")
            << QStringList{"-x", "c"} << "2 vkrscan: unknown option '-x'" + hint;
        QTest::newRow("unknown format, short")
            << QStringList{"-f", "xml", "c"}
            << "2 vkrscan: unknown format 'xml': use table, csv or json" + hint;
        // Here the long names are used even though -b was typed, because the message explains how
        // two options exclude each other.
        QTest::newRow("-b with --bauds")
            << QStringList{"-b", "9600", "--bauds", "auto", "c"}
            << "2 vkrscan: --baud sets one line rate, --bauds sweeps several: give one of them" + hint;
        // The options themselves are valid, so this is refused only once the kind of channel is
        // known. It still counts as a usage error with status 2, while the malformed URLs and the
        // .CSX file below give status 1.
        QTest::newRow("-b on raw TCP")
            << QStringList{"-b", "9600", "socket://127.0.0.1:10001"}
            << "2 -b: a TCP_CLIENT connection has no line rate to set (a raw TCP converter's rate is "
               "set in the converter)";
        // The provider is recognised in lower case and reported as TCP_CLIENT, and the joined form
        // is named "--baud" without its "=".
        QTest::newRow("--baud= on raw TCP, as a connection string")
            << QStringList{"--baud=9600", "provider=tcp_client;host=127.0.0.1;port=10001"}
            << "2 --baud: a TCP_CLIENT connection has no line rate to set (a raw TCP converter's rate is "
               "set in the converter)";
        QTest::newRow("URL without port")
            << QStringList{"socket://127.0.0.1"}
            << "1 'socket://127.0.0.1': the port must be a number from 1 to 65535 (socket://HOST:PORT)";
        // 65536 is one past the largest port number. The hint in brackets repeats the scheme that
        // was typed, rfc2217 here and socket in the row before.
        QTest::newRow("URL port out of range")
            << QStringList{"rfc2217://host:65536"}
            << "1 'rfc2217://host:65536': the port must be a number from 1 to 65535 (rfc2217://HOST:PORT)";
        QTest::newRow("URL without host")
            << QStringList{"socket://:10001"} << "1 'socket://:10001': give socket://HOST:PORT";
        QTest::newRow("FTDI URL without serial")
            << QStringList{"ftdi://"}
            << "1 'ftdi://': give ftdi://SERIAL (the adapter's serial number, as --list-ftdi shows it)";
        // The error about the file is reported although -b is given too, since there is no string
        // yet in which a rate could be replaced.
        QTest::newRow("missing .CSX") << QStringList{"-b", "9600", "/nonexistent/bus.csx"}
                                      << "1 File \"/nonexistent/bus.csx\" not found!";
    }
    // Follows the order a run has to keep: read the options, stop on an error, answer help or
    // version, and only then build the connection string. A row ends at the first stage that
    // yields a result.
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, result);
        const TCommandLine c = ReadCommandLine(args);
        // A negative exit status means the run may go on. Help and version also come through here
        // with a negative status and are told apart by their flags below.
        if (c.exitStatus >= 0) {
            QCOMPARE(QString::number(c.exitStatus) + ' ' + c.errorText, result);
            return;
        }
        const TOptions& o = c.options;
        if (o.help || o.version) {
            QCOMPARE(QString(o.help ? "help" : "version"), result);
            return;
        }
        vkr::TBytes cs;
        QString error;
        // first() needs a list that is not empty. Help and version, which may come without a
        // connection, have returned by now; a row naming only a bus file would break this.
        const int status = ConnectionStringFor(o.connections.first(), o, cs, error);
        if (status != 0) {
            QCOMPARE(QString::number(status) + ' ' + error, result);
            return;
        }
        const char* formats[] = {"table", "csv", "json"};
        QCOMPARE(QStringLiteral("%1 %2 %3-%4 | %5")
                     .arg(o.timeoutMs)
                     .arg(formats[int(o.format)])
                     .arg(o.firstTornex)
                     .arg(o.lastTornex)
                     .arg(QString::fromLocal8Bit(cs)),
                 result);
    }

    // A .CSX file's connection string takes -b as any connection string; one that cannot be
    // read is status 1 with the reason.
    void csxFileWithLineRate() {
        // The directory and its contents are removed when this object goes out of scope, also when
        // a failed check returns early.
        QTemporaryDir dir;
        const QString csx = dir.filePath("line.CSX");
        {
            // The inner block closes the file before it is read back. Without it the text could
            // still sit in QFile's buffer and the reader would find an empty file.
            QFile f(csx);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Only the first line is the connection string. The second line and the CRLF are there
            // to show that neither ends up in the result. The upper-case .CSX also counts as the
            // extension.
            f.write("provider=SERIAL_PORT;comport=5;baudrate=4800\r\nignored\r\n");
        }
        // With a fresh TOptions no rate was asked for, so the file's 4800 must stay. Setting baud
        // afterwards has the same effect as -b on the command line.
        TOptions o;
        vkr::TBytes cs;
        QString error;
        QCOMPARE(ConnectionStringFor(csx, o, cs, error), 0);
        QCOMPARE(cs, vkr::TBytes("provider=SERIAL_PORT;comport=5;baudrate=4800"));
        o.baud = 19200;
        QCOMPARE(ConnectionStringFor(csx, o, cs, error), 0);
        QCOMPARE(cs, vkr::TBytes("provider=SERIAL_PORT;comport=5;baudrate=19200"));
        // A folder with the right extension exists but cannot be read as a file, which is a
        // different failure from a path that is not there. Only the start of the message is
        // compared, so the reason after it may differ between systems.
        QVERIFY(QDir(dir.path()).mkdir("folder.csx"));
        QCOMPARE(ConnectionStringFor(dir.filePath("folder.csx"), o, cs, error), kExitBadInput);
        QVERIFY2(error.startsWith("cannot read \"" + dir.filePath("folder.csx") + "\": "), qPrintable(error));
    }

    // First the rules for a bus file's lines: blank lines and lines whose first visible character
    // is '#' are skipped, the rest are trimmed, LF and CRLF may be mixed, and the last line needs
    // no line end. Then the counting rules that CheckBuses applies to the total, which parsing
    // alone cannot know when a file is named.
    void busesFromFileAndArguments() {
        QCOMPARE(
            BusFileEntries("# plant A\r\n\r\nprovider=TCP_CLIENT;host=127.0.0.1;port=1\r\n  office.csx  \n"
                           "   # indented comment\nlast-without-newline"),
            (QStringList{"provider=TCP_CLIENT;host=127.0.0.1;port=1", "office.csx", "last-without-newline"}));
        TOptions o;
        QString error;
        QVERIFY(ParseOptions({"--bus-file", "f", "--dst"}, o, error)); // the file's lines decide
        QVERIFY(CheckBuses(o, 1, error));
        QVERIFY(!CheckBuses(o, 2, error));
        QCOMPARE(error, QString("--dst traces one bus only: give one connection"));
        // The trace limits a run to one bus, so it has to be off before the general maximum can be
        // tested.
        o.trace = false;
        QVERIFY(CheckBuses(o, kMaxBuses, error));
        QVERIFY(!CheckBuses(o, 0, error));
        QCOMPARE(error, QString("the bus file \"f\" names no connection"));
        QVERIFY(o.SeveralBuses()); // a bus file always gives the array, also for one line
    }

    // The names go into the check column of the CSV and the check field of the JSON. Those tests
    // set the bare numbers 5 and 6 and expect bad_checksum and no_end, so renumbering the codes
    // would break them as well.
    void checkNames_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        using namespace vkr;
        QTest::newRow("ok") << int(r97Ok) << "ok";
        QTest::newRow("too short") << int(r97TooShort) << "too_short";
        QTest::newRow("no start") << int(r97NoStart) << "no_start";
        QTest::newRow("no format") << int(r97NoFormat) << "no_format";
        QTest::newRow("bad length") << int(r97BadLength) << "bad_length";
        QTest::newRow("bad checksum") << int(r97BadChecksum) << "bad_checksum";
        QTest::newRow("no end") << int(r97NoEnd) << "no_end";
        // A number that is no known code still gets a name, so the report never has an empty check
        // for it.
        QTest::newRow("not a code") << 7 << "unknown";
    }
    // Named by the reply check's own codes.
    void checkNames() {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(CheckName(code), name);
    }

    // Zero, one and more than one each have their own sentence. FormatReport does not build these
    // texts; it prints the summary it is handed, which is why the report tests pass it in.
    void summaryTexts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "No modules founded.";
        QTest::newRow("one") << 1 << "One module found.";
        QTest::newRow("two") << 2 << "Found 2 modules.";
        QTest::newRow("five") << 5 << "Found 5 modules.";
    }
    void summaryTexts() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(SummaryText(count), text);
    }

    // Column widths are fixed before the first row: the same for one row as for many.
    void table() {
        // Address cells are blank where a character would mislead: the modem has no ASCII address,
        // and 0x80 is a control character, yet both still show their hex value. The protocol cell
        // of the fourth row is blank because that type has no protocol text.
        const QByteArray want = "     device                                  protocol  ADR ASCII  ADR HEX\n"
                                "  0  MODEM !!! (device answer at \"AT\")                            0x00\n"
                                "  1  tornex Brexo - I/O module board         TORNEX    A          0x41\n"
                                "  2  LXF - I/O module                        VKR       z          0x7A\n"
                                "  3  PZB - analog measure module (4-20mA)              M          0x4D\n"
                                "  4  tornex device                           TORNEX    ,          0x2C\n"
                                "  5  tornex device                           TORNEX               0x80\n"
                                "Found 6 modules.\n";
        QCOMPARE(FormatReport(TFormat::Table, Sample(), true, "Found 6 modules."), want);
        // With nothing found the table leaves out its header too and prints only the summary.
        QCOMPARE(FormatReport(TFormat::Table, {}, true, "No modules founded."),
                 QByteArray("No modules founded.\n"));
        // Header and row are made here without a list of results, which is what lets a table be
        // printed row by row. Index 315 is the largest to expect: 254 tornex addresses, 61 VKR
        // characters and a modem make 316 rows, numbered from 0, and three digits still fit the
        // column.
        const TTableLayout layout;
        QCOMPARE(layout.Header() + layout.Row({}, {11, 0x80}, 315),
                 QByteArray("     device                                  protocol  ADR ASCII  ADR HEX\n"
                            "315  tornex KORF - custom regulation module  TORNEX               0x80\n"));
    }

    void tableOfSeveralBuses() {
        // One bus with a result and one that could not be opened. The connection column is as wide
        // as the longest connection, here 45 characters, and the header appears once. The second
        // bus has no rows, only its closing line, and its text is printed once although summary
        // and error both hold it.
        QList<TBusReport> buses(2);
        buses[0].connection = "provider=TCP_CLIENT;host=127.0.0.1;port=10001";
        buses[0].found = {{1, 0}};
        buses[0].completed = true;
        buses[0].summary = "One module found.";
        buses[1].connection = "b.csx";
        buses[1].summary = "Could not open the selected Communication Interface";
        buses[1].error = buses[1].summary;
        QCOMPARE(FormatReport(TFormat::Table, buses, true),
                 QByteArray(
                     "connection                                          device                             "
                     "     protocol  ADR ASCII  ADR HEX\n"
                     "provider=TCP_CLIENT;host=127.0.0.1;port=10001    0  MODEM !!! (device answer at \"AT\")"
                     "                            0x00\n"
                     "provider=TCP_CLIENT;host=127.0.0.1;port=10001: One module found.\n"
                     "b.csx: Could not open the selected Communication Interface\n"));
    }

    // Plain CSV: header and records only, CRLF, quoting where a field needs it, "check" last.
    void csv() {
        // Check code 5 on the fifth entry shows that the check belongs to its own row and does not
        // affect the others.
        QList<TFound> found = Sample();
        found[4].check = 5;
        // A field is quoted only when it holds a comma or a quote, and quotes inside are doubled.
        // So the address ',' becomes "," in quotes, while the brackets in the PZB name need none.
        // The first header cell is empty because the index column has no name.
        const QByteArray want = ",device,protocol,ADR ASCII,ADR HEX,check\r\n"
                                "0,\"MODEM !!! (device answer at \"\"AT\"\")\",,,0x00,ok\r\n"
                                "1,tornex Brexo - I/O module board,TORNEX,A,0x41,ok\r\n"
                                "2,LXF - I/O module,VKR,z,0x7A,ok\r\n"
                                "3,PZB - analog measure module (4-20mA),,M,0x4D,ok\r\n"
                                "4,tornex device,TORNEX,\",\",0x2C,bad_checksum\r\n"
                                "5,tornex device,TORNEX,,0x80,ok\r\n";
        QCOMPARE(FormatReport(TFormat::Csv, found, true, "Found 6 modules."), want);
        // Unlike the table, CSV keeps its header when nothing was found, and the summary is left
        // out, so a reader always gets the same columns.
        QCOMPARE(FormatReport(TFormat::Csv, {}, true, "No modules founded."),
                 QByteArray(",device,protocol,ADR ASCII,ADR HEX,check\r\n"));
        QList<TBusReport> buses(1);
        buses[0].connection = "provider=SERIAL_PORT;comport=1;baudrate=9600";
        // The address is a quote character: one quote to open, two for the doubled character and
        // one to close make the four in the expected row. The semicolons in the connection need no
        // quoting.
        buses[0].found = {{7, '"'}};
        QCOMPARE(
            FormatReport(TFormat::Csv, buses, true),
            QByteArray(
                "connection,,device,protocol,ADR ASCII,ADR HEX,check\r\n"
                "provider=SERIAL_PORT;comport=1;baudrate=9600,0,tornex device,TORNEX,\"\"\"\",0x22,ok\r\n"));
    }

    // Checks the raw text first and the parsed document after it. The text shows the order of the
    // keys and one module per line, which parsing loses; the parsed form shows that the escaping
    // is valid JSON.
    void json() {
        QList<TFound> found = Sample();
        found[1].check = 6;
        const QByteArray text = FormatReport(TFormat::Json, found, true, "Found 6 modules.");
        QVERIFY(
            text.startsWith("{\"connection\": \"\", \"completed\": true, \"summary\": \"Found 6 modules.\", "
                            "\"status\": \"completed\", \"modules\": [\n"));
        QVERIFY(text.contains(
            "\n  {\"index\": 0, \"device_type\": 1, \"device\": \"MODEM !!! (device answer at "
            "\\\"AT\\\")\", \"protocol\": \"\", \"sweep\": \"modem\", \"address\": 0, \"adr_ascii\": \"\", "
            "\"adr_hex\": \"0x00\", \"check\": \"ok\"},\n"));
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
        const QJsonObject o = doc.object();
        // QJsonObject returns its keys sorted, so this list is alphabetical and not in the order
        // written. It also shows that neither "error" nor "baudrate" is written for a scan that
        // has none.
        QCOMPARE(o.keys(), (QStringList{"completed", "connection", "modules", "status", "summary"}));
        QCOMPARE(o["completed"].toBool(), true);
        QCOMPARE(o["summary"].toString(), QString("Found 6 modules."));
        const QJsonArray m = o["modules"].toArray();
        QCOMPARE(m.size(), 6);
        const QStringList keys{"address",     "adr_ascii", "adr_hex",  "check", "device",
                               "device_type", "index",     "protocol", "sweep"};
        for (const QJsonValue& v : m)
            QCOMPARE(v.toObject().keys(), keys);
        QCOMPARE(m[0]["adr_ascii"].toString(), QString()); // the window's cell is empty
        QCOMPARE(m[0]["sweep"].toString(), QString("modem"));
        QCOMPARE(m[1]["sweep"].toString(), QString("tornex"));
        QCOMPARE(m[2]["sweep"].toString(), QString("vkr"));
        QCOMPARE(m[3]["sweep"].toString(), QString("vkr")); // no protocol text, still the VKR sweep
        QCOMPARE(m[1]["device_type"].toInt(), 10);
        QCOMPARE(m[1]["device"].toString(), QString("tornex Brexo - I/O module board"));
        QCOMPARE(m[1]["protocol"].toString(), QString("TORNEX"));
        QCOMPARE(m[1]["address"].toInt(), 0x41);
        QCOMPARE(m[1]["adr_ascii"].toString(), QString("A"));
        QCOMPARE(m[1]["adr_hex"].toString(), QString("0x41"));
        QCOMPARE(m[1]["check"].toString(), QString("no_end"));
        QCOMPARE(m[3]["protocol"].toString(), QString(""));
        // JSON keeps the control character 0x80 as it is, whereas the table and the CSV leave that
        // cell empty.
        QCOMPARE(m[5]["adr_ascii"].toString(), QString(QChar(0x80)));
        QCOMPARE(m[5]["index"].toInt(), 5);

        // A scan that is not completed gets the status "interrupted", and an empty list of modules
        // is written as [] on the same line with no line breaks inside.
        const QByteArray aborted = FormatReport(TFormat::Json, {}, false, "seraching aborted by user");
        QCOMPARE(
            aborted,
            QByteArray(
                "{\"connection\": \"\", \"completed\": false, \"summary\": \"seraching aborted by user\", "
                "\"status\": \"interrupted\", \"modules\": []}\n"));
    }

    void jsonOfSeveralBuses() {
        // The quote in the first connection has to survive escaping and parsing. The second bus
        // sets an error but no status, and is still expected to say "not_opened".
        QList<TBusReport> buses(2);
        buses[0].connection = "a\"b";
        buses[0].found = {{8, 1}};
        buses[0].completed = true;
        buses[0].summary = "One module found.";
        buses[1].connection = "c";
        buses[1].summary = buses[1].error = "unknown provider \"NOPE\"";
        QJsonParseError err;
        const QJsonArray a = QJsonDocument::fromJson(FormatReport(TFormat::Json, buses, true), &err).array();
        QCOMPARE(err.error, QJsonParseError::NoError);
        QCOMPARE(a.size(), 2);
        QCOMPARE(a[0]["connection"].toString(), QString("a\"b"));
        QCOMPARE(a[0]["modules"].toArray().size(), 1);
        QCOMPARE(a[0].toObject().keys(),
                 (QStringList{"completed", "connection", "modules", "status", "summary"}));
        QCOMPARE(a[1]["completed"].toBool(), false);
        QCOMPARE(a[1]["error"].toString(), QString("unknown provider \"NOPE\""));
        QCOMPARE(a[1]["status"].toString(), QString("not_opened"));
        // Without a bus the result is still a valid, empty array.
        QCOMPARE(FormatReport(TFormat::Json, {}, true), QByteArray("[]\n"));
    }

    // Every bus object says how its scan ended and, where the channel has one, its line rate.
    void jsonStatusAndLineRate_data() {
        // The status travels as an int, so the column needs no metatype for TBusStatus. The test
        // casts it back.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::newRow("completed") << int(TBusStatus::Completed) << "completed";
        QTest::newRow("interrupted") << int(TBusStatus::Interrupted) << "interrupted";
        QTest::newRow("connection lost") << int(TBusStatus::ConnectionLost) << "connection_lost";
        QTest::newRow("line not quiet") << int(TBusStatus::LineNotQuiet) << "line_not_quiet";
        QTest::newRow("not opened") << int(TBusStatus::NotOpened) << "not_opened";
        QTest::newRow("differs from plan") << int(TBusStatus::DiffersFromPlan) << "differs_from_plan";
    }
    void jsonStatusAndLineRate() {
        QFETCH(int, status);
        QFETCH(QString, name);
        QList<TBusReport> buses(2);
        buses[0].connection = "/dev/ttyUSB0";
        buses[0].status = TBusStatus(status);
        buses[0].baudrate = 19200;
        buses[1].connection = "socket://127.0.0.1:10001"; // no line rate
        buses[1].status = TBusStatus(status);
        // The last argument of FormatReport, not the length of the list, chooses between a single
        // object and an array. Both forms must carry the same fields, so the same bus is read from
        // each. The second bus sets no rate, and its key must be absent and not 0.
        for (bool several : {false, true}) {
            const QByteArray text = FormatReport(TFormat::Json, several ? buses : buses.mid(0, 1), several);
            QJsonParseError err;
            const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
            QCOMPARE(err.error, QJsonParseError::NoError);
            const QJsonObject o = several ? doc.array()[0].toObject() : doc.object();
            QCOMPARE(o["connection"].toString(), QString("/dev/ttyUSB0"));
            QCOMPARE(o["status"].toString(), name);
            QCOMPARE(o["baudrate"].toInt(), 19200);
            if (several) QVERIFY(!doc.array()[1].toObject().contains("baudrate"));
        }
    }

    // One number encodes the whole progress. 1000 plus the address is a tornex probe, so 1010 is
    // address 10 or 0x0A. 1 to 61 is the VKR character at that place, counted from 1. Steps count
    // from 1 over both sweeps: address 10 is step 11, and the first VKR character is step 254 + 1
    // = 255.
    void progressTexts_data() {
        QTest::addColumn<int>("lparam");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("step"); // both sweeps, all addresses
        QTest::newRow("tornex 0") << 1000 << "searching tornex module at address: 0x00" << 1;
        QTest::newRow("tornex 10") << 1010 << "searching tornex module at address: 0x0A" << 11;
        QTest::newRow("tornex 253") << 1253 << "searching tornex module at address: 0xFD" << 254;
        QTest::newRow("vkr 1") << 1 << "searching VKR module at address: \"A\"" << 255;
        QTest::newRow("vkr 61") << 61 << "searching VKR module at address: \"9\"" << 315;
        // These three are not probes: 0 and -1 report the end of the scan, and 500 lies between
        // the two ranges. They give an empty text and step 0, which no real probe has.
        QTest::newRow("complete") << 0 << "" << 0;
        QTest::newRow("stopped") << -1 << "" << 0;
        QTest::newRow("between") << 500 << "" << 0;
    }
    void progressTexts() {
        QFETCH(int, lparam);
        QFETCH(QString, text);
        QFETCH(int, step);
        QCOMPARE(ProgressStatusText(lparam), text);
        QCOMPARE(ProgressStep(lparam, TOptions()), step);
    }

    // Steps and totals follow the sweeps, the range and the characters in their order.
    void progressFollowsTheOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("lparams");
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("all") << QStringList{} << 315 << QList<int>{1000, 1253, 1, 61}
                             << QList<int>{1, 254, 255, 315};
        // With the tornex sweep off the VKR steps start at 1, so number 5 is step 5 and not 259.
        QTest::newRow("vkr only") << QStringList{"--no-tornex"} << 61 << QList<int>{5} << QList<int>{5};
        QTest::newRow("tornex only") << QStringList{"--no-vkr"} << 254 << QList<int>{1253} << QList<int>{254};
        // Turning both sweeps off is accepted and gives a total of 0, the case the last check in
        // progressLine covers.
        QTest::newRow("neither") << QStringList{"--no-vkr", "--no-tornex"} << 0 << QList<int>{}
                                 << QList<int>{};
        // 0x10 to 0x1F are 16 addresses: 1016 is the first step, 1031 the sixteenth, and the VKR
        // sweep goes on at 17.
        QTest::newRow("range") << QStringList{"--range", "0x10-0x1F"} << 16 + 61 << QList<int>{1016, 1031, 1}
                               << QList<int>{1, 16, 17};
        // "9" is index 61 of the sweep, given first here; "A" second.
        QTest::newRow("chars") << QStringList{"--range", "7-7", "--vkr-chars", "9A"} << 3
                               << QList<int>{1007, 61, 1} << QList<int>{1, 2, 3};
    }
    void progressFollowsTheOptions() {
        QFETCH(QStringList, args);
        QFETCH(int, total);
        QFETCH(QList<int>, lparams);
        QFETCH(QList<int>, steps);
        TOptions o;
        QString error;
        // The connection "c" is added only because parsing refuses a command line without one; it
        // has no part in the count.
        QVERIFY2(ParseOptions(args + QStringList{"c"}, o, error), qPrintable(error));
        QCOMPARE(ProgressTotal(o), total);
        // The two lists are read in parallel, so a row must give as many steps as numbers.
        for (int i = 0; i < lparams.size(); ++i)
            QCOMPARE(ProgressStep(lparams[i], o), steps[i]);
    }

    void progressLine() {
        // The step is the probe now running, so one fewer is done. At step 1 nothing is done,
        // there is no pace to reckon with, and the remaining time is left out.
        QCOMPARE(ProgressLine("s", 1, 315, 400), QString("s  0%  elapsed 0:00"));
        // 100 of 315 probes done in 10 s: 215 to go at the same pace.
        QCOMPARE(ProgressLine("s", 101, 315, 10000), QString("s  31%  elapsed 0:10  remaining 0:21"));
        // During the last probe 314 of 315 are done, 99.7 percent, which is cut to 99 and not
        // rounded up. The remaining 125 s / 314 is about 0.4 s and shows as 0:00.
        QCOMPARE(ProgressLine("s", 315, 315, 125000), QString("s  99%  elapsed 2:05  remaining 0:00"));
        // The total is 8 buses of 315 probes, 2520. Step 1261 means 1260 done, exactly half, so
        // the 15 s spent leave another 15 s.
        QCOMPARE(BusesProgressLine(3, 8, 1261, 2520, 15000),
                 QString("buses 3/8 done  50%  elapsed 0:15  remaining 0:15"));
        // A total of 0 must not lead to a division by zero; it shows 0% without a remaining time.
        QCOMPARE(ProgressLine("s", 1, 0, 0), QString("s  0%  elapsed 0:00"));
    }
};

// This main creates no application object, since the tests need no event loop. The .moc include
// below it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(TstVkrscanReport)
#include "tst_vkrscan_report.moc"
