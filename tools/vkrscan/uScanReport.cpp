/*
 * Turns the command line into checked options, and scan results into the text vkrscan prints.
 * ParseOptions checks each option's value as it meets it and the combinations afterwards; with a
 * bus file the number of buses is known only once that file is read, so BusFileEntries and then
 * CheckBuses have to follow. Results arrive as TBusReport and leave through FormatReport; table
 * and CSV share the cells made by Cells, while JSON is assembled by JsonObject. The remaining
 * functions make the help, status words, timing notes and progress lines. Errors come back as text
 * for the caller to print, and nothing is remembered between calls.
 */
#include "tools/vkrscan/uScanReport.h"

#include "app/uChannelKinds.h"
#include "app/uConnectionForm.h"
#include "app/uFoundModuleList.h"
#include "app/uVkrScanerThread.h"
#include "protocols/uScanTiming.h"
#include "tools/vkrscan/uExpect.h"

#include <algorithm>
#include <cctype>

namespace vkr::cli {

// The full VKR character set is the starting value, so a scan without --vkr-chars tries all of
// them; ParseVkrChars replaces the list as a whole.
TOptions::TOptions() : vkrChars(VkrAddressChars) {}

namespace {
// "A, B and C".
QString Listed(QStringList items) {
    // takeLast needs a non-empty list, and a single item needs no "and". The list is a copy, so
    // the caller's stays whole. {"A", "B", "C"} is split into "A, B" and "C" and gives "A, B and
    // C".
    if (items.size() < 2) return items.join(QString());
    const QString last = items.takeLast();
    return items.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The channel kinds that set their line's rate, which --bauds can step.
QString LineRateKinds() {
    // The names are taken from the registered kinds, so the help follows when a kind gains or
    // loses hasLineRate.
    QStringList names;
    for (const TChannelClass* kind : ChannelKinds())
        if (kind->hasLineRate) names << QLatin1String(kind->providerName);
    return Listed(names);
}

// One item of the help: its name in a column of 19, then its text, wrapped to lines of at most
// 94 characters that go on in the text's column.
QString HelpItem(const QString& name, const QString& text) {
    // The text column is two leading blanks plus the 19 of the name. "-b, --baud RATE" has 15
    // characters and gets 4 blanks, so its text starts after 21. A name of 19 or more is kept
    // whole with two blanks behind it, and only its continuation lines start in the column.
    constexpr int kColumn = 21, kWidth = 94;
    QString out = QStringLiteral("  ") +
                  (name.size() < kColumn - 2 ? name.leftJustified(kColumn - 2) : name + QStringLiteral("  "));
    // lineStart is the index in out where the current line begins, so out.size() - lineStart is
    // that line's length so far.
    int lineStart = 0;
    bool first = true;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        // The 1 is the blank before the word: after 80 characters a word of 13 still fits (80 + 1
        // + 13 = 94), one of 14 moves down. The first word stays beside the name whatever its
        // length, and a word longer than the line is not split.
        if (!first && out.size() - lineStart + 1 + word.size() > kWidth) {
            out += QLatin1Char('\n');
            // Taken after the line feed and before the indentation, so the line feed is not
            // counted in the new line's width but the 21 blanks are.
            lineStart = out.size();
            out += QString(kColumn, QLatin1Char(' '));
        } else if (!first) {
            out += QLatin1Char(' ');
        }
        out += word;
        first = false;
    }
    return out + QLatin1Char('\n');
}

// -b's item: the forms that carry a line rate take the default one.
QString BaudItem() {
    QStringList forms;
    for (const TConnectionFormOfKind& form : ConnectionForms())
        if (form.kind->hasLineRate)
            forms << (form.device ? QStringLiteral("a device path")
                                  : QLatin1String(form.kind->urlScheme) + QLatin1String("://"));
    return HelpItem(QStringLiteral("-b, --baud RATE"),
                    QStringLiteral("the line rate of every connection (default: %1 for %2, a connection "
                                   "string's own baudrate)")
                        .arg(kFormDefaultBaud)
                        .arg(Listed(forms)));
}

// The connection forms of the registered kinds, one item each.
QString FormItems() {
    // The pattern a user types goes in the name column. A URL form also shows its provider name in
    // brackets, which ties the short form to the "provider=" of a full connection string.
    QString out;
    for (const TConnectionFormOfKind& form : ConnectionForms())
        out += HelpItem(form.pattern,
                        form.device ? QLatin1String(form.kind->deviceHelp)
                                    : QStringLiteral("%1 (%2)").arg(QLatin1String(form.kind->urlHelp),
                                                                    QLatin1String(form.kind->providerName)));
    return out;
}
} // namespace

QString UsageText() {
    // The limits and defaults in this text are typed out, not taken from the constants
    // ParseOptions and CheckBuses test against; whoever changes a limit there has to change it
    // here too. %2 and %3 stand at the start of a line without a line feed of their own, because
    // HelpItem ends its items with one.
    const QString text = QStringLiteral(
        "usage: vkrscan [--no-tornex] [--no-vkr] [--format table|csv|json] [--dst]\n"
        "               [--timeout MS|auto] [--vkr-wait MS] [--retries N] [--range FROM-TO]\n"
        "               [--vkr-chars CHARS] [--bus-file FILE] [--bauds LIST|auto [--all-bauds]]\n"
        "               [--expect FILE] [-b RATE] CONNECTION...\n"
        "       vkrscan --list-ports | --list-ftdi | --version | --help\n"
        "Searches the bus behind a connection for modules and lists what it finds. Several\n"
        "connections (arguments and --bus-file) are scanned at once, each on its own channel.\n"
        "  --no-tornex        skip the TORNEX sweep\n"
        "  --no-vkr           skip the VKR sweep\n"
        "  -f, --format FORMAT  table (default), csv or json\n"
        "  --dst              copy all bus traffic to the trace receiver (vkrtrace); one bus only\n"
        "  -t, --timeout MS|auto  the TORNEX exchange's timeout, 1-60000 (default 75); auto: the\n"
        "                     TORNEX and VKR deadlines fitted to the line\n"
        "  --vkr-wait MS      the VKR probe's wait for the reply, 1-60000 (default 150)\n"
        "  --retries N        ask a silent TORNEX address up to N more times, 0-10 (default 0)\n"
        "  -r, --range FROM-TO  TORNEX addresses, decimal or 0x hex, 0 <= FROM <= TO <= 253\n"
        "                     (default 0-253)\n"
        "  --vkr-chars CHARS  the VKR address characters to try, in this order (default all 61:\n"
        "                     A-Z without T, a-z, 0-9)\n"
        "  --bus-file FILE    one connection string or .CSX file per line (blank lines and\n"
        "                     lines starting with # are skipped); at most 256 buses in all\n"
        "  --bauds LIST|auto  a quick look at each baud rate (comma-separated; auto: 9600,19200,\n"
        "                     38400,57600,115200,4800,2400,1200), then a scan at the first rate at\n"
        "                     which anything answered; %1 only\n"
        "  --all-bauds        with --bauds: scan fully at every rate\n"
        "  --expect FILE      compare the scan with a plan: an earlier JSON output of vkrscan, or\n"
        "                     one module a line (tornex ADDR [device], vkr CHAR [device], modem)\n"
        "  --list-ports       list the COM numbers whose device exists, and exit\n"
        "  --list-ftdi        list the FTDI adapters (D2XX library or kernel driver), and exit\n"
        "%2"
        "  -V, --version      print the version and exit\n"
        "  -h, --help         print this help and exit\n"
        "  CONNECTION_STRING  e.g. provider=TCP_CLIENT;host=127.0.0.1;port=10001\n"
        "                     or provider=SERIAL_PORT;comport=1;baudrate=9600\n"
        "  FILE.CSX           a file whose first line is the connection string\n"
        "%3"
        "Exit status: 0 scan completed, 1 channel not created or not opened, an input file not\n"
        "read, or output not written, 2 bad options, 3 the line ended the scan (connection lost,\n"
        "a line that does not go quiet; the modules found before are listed), 4 scan completed\n"
        "but the bus differs from the plan (--expect), 129/130/143 stopped by SIGHUP/Ctrl+C/\n"
        "SIGTERM; with several buses the highest of the buses' statuses. Progress goes to stderr\n"
        "when it is a terminal.\n");
    // One call with three arguments replaces the markers in a single pass, so a percent sign
    // inside an inserted text is not mistaken for another marker, as it could be with chained
    // calls.
    return text.arg(LineRateKinds(), BaudItem(), FormItems());
}

namespace {

// A whole decimal number (or, with hex, also 0x followed by hex digits) in lo..hi.
bool ParseNumber(const QString& text, int lo, int hi, bool hex, int& value) {
    // Characters are checked by hand before the conversion because toLongLong would also accept a
    // sign and surrounding blanks. "+5", " 5" and "-5" are therefore refused. value is written
    // only on success, so a caller's default survives a bad text.
    if (text.isEmpty()) return false;
    bool ok = false;
    qlonglong v = 0;
    // "0x" with nothing behind it does not enter this branch; it goes to the decimal one and is
    // refused at the "x".
    if (hex && text.size() > 2 &&
        (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))) {
        const QString digits = text.mid(2);
        // isxdigit is defined only for values that fit an unsigned char, so a character of 128 or
        // above is tested as 'g', which is no hex digit, and is refused that way.
        for (QChar c : digits)
            if (!std::isxdigit(c.unicode() < 128 ? c.unicode() : 'g')) return false;
        v = digits.toLongLong(&ok, 16);
    } else {
        for (QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        // Base 10 is named so that leading zeros mean nothing: "010" is 10, not 8.
        v = text.toLongLong(&ok, 10);
    }
    // ok is false when the digits overflow 64 bits. As lo and hi are ints, a value that passes
    // this test fits the int it is cast to below.
    if (!ok || v < lo || v > hi) return false;
    value = int(v);
    return true;
}

// The first dash splits the text: "0x10-32" gives 16 and 32. "5-" fails on its empty second half,
// and "1-2-3" because "2-3" is not a number.
bool ParseRange(const QString& text, int& first, int& last) {
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash <= 0) return false;
    // Both ends are read into locals, so first and last keep their values unless the whole range
    // is good; half a range is not stored.
    int a = 0, b = 0;
    if (!ParseNumber(text.left(dash), 0, kTornexLastAddress, true, a) ||
        !ParseNumber(text.mid(dash + 1), 0, kTornexLastAddress, true, b))
        return false;
    if (a > b) return false;
    first = a;
    last = b;
    return true;
}

} // namespace

// Keeps the characters in the order given, which is the order they are tried in. They are gathered
// in a local list and handed over at the end, so chars is unchanged after a failure. A non-empty
// option is put in front of the message as "option: ".
bool ParseVkrChars(const QString& text, QByteArray& chars, QString& error, const QString& option) {
    const QString who = option.isEmpty() ? QString() : option + QStringLiteral(": ");
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        // The test for 127 has to come before the cast to one byte: U+0141 would otherwise be cut
        // to 0x41 and pass as "A".
        if (u > 127 || !VkrProgressOf(uint8_t(u))) {
            error =
                who + QStringLiteral("'%1' is not a VKR address character (A-Z without T, a-z, 0-9)").arg(c);
            return false;
        }
        // A repeated character is an error rather than being dropped, so the list holds each
        // address once.
        if (out.contains(char(u))) {
            error = who + QStringLiteral("'%1' is given twice").arg(c);
            return false;
        }
        out += char(u);
    }
    if (out.isEmpty()) {
        error = who + QStringLiteral("give at least one VKR address character (A-Z without T, a-z, 0-9)");
        return false;
    }
    chars = out;
    return true;
}

namespace {

// The long option a short one stands for; empty for none.
QString LongOptionOf(QChar c) {
    // ParseOptions compares long names only; a new short option needs an entry here and its long
    // name handled there.
    static const std::pair<char, const char*> kShort[] = {{'b', "--baud"},  {'t', "--timeout"},
                                                          {'r', "--range"}, {'f', "--format"},
                                                          {'h', "--help"},  {'V', "--version"}};
    for (const auto& [letter, name] : kShort)
        if (c == QLatin1Char(letter)) return QString::fromLatin1(name);
    return QString();
}

} // namespace

// Connections and options may come in any order. Values are written into o as they are read, so
// after a false return o can already hold the settings of earlier arguments and should not be used
// for a scan. The value checks run even with --help or --version; only the checks of combinations
// are left out for those.
bool ParseOptions(const QStringList& args, TOptions& o, QString& error) {
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // A lone "-" counts as a connection, which also means that a.at(1) below has a character
        // to read. After "--" even an argument beginning with a dash is a connection.
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            positional << a;
            continue;
        }
        QString value;
        bool joined = false;
        QString opt; // the long name; a stays as written, for the messages
        // The first "=" splits: "--format=csv" gives "--format" and "csv", and "--expect=a=b"
        // gives the value "a=b". An "=" right after the two dashes is not split off, so "--=x"
        // ends as an unknown option.
        if (a.startsWith(QLatin1String("--")) && a.indexOf(QLatin1Char('=')) > 2) {
            value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            a = a.left(a.indexOf(QLatin1Char('=')));
            joined = true;
        }
        if (!a.startsWith(QLatin1String("--"))) {
            // A short option; its value may follow at once ("-t100").
            opt = LongOptionOf(a.at(1));
            if (opt.isEmpty()) {
                error = QStringLiteral("unknown option '%1'").arg(args[i]);
                return false;
            }
            // What follows the letter is its value, so short flags cannot be bundled: "-hV" is
            // --help with the value "V" and is refused. "-t=100" gives the value "=100", which is
            // not a number.
            if (a.size() > 2) {
                value = a.mid(2);
                joined = true;
            }
            a = a.left(2);
        } else {
            opt = a;
        }
        // The value of an option that takes one; false (with the message) when it is missing.
        auto take = [&](const QString& what) {
            // A joined value counts even when it is empty, as in "--format="; options for which an
            // empty value would do harm test for it themselves. Otherwise the next argument is
            // taken whatever it looks like, even with a leading dash, and ++i keeps the loop from
            // reading it again.
            if (joined) return true;
            if (i + 1 < args.size()) {
                value = args[++i];
                return true;
            }
            error = QStringLiteral("%1 needs a value: %2").arg(a, what);
            return false;
        };
        // Sets a switch, but refuses a value joined to it, such as "--help=yes", instead of
        // ignoring it.
        auto flag = [&](bool& f) {
            if (joined) {
                error = QStringLiteral("%1 takes no value").arg(a);
                return false;
            }
            f = true;
            return true;
        };
        // Takes the result of flag for the two options that clear a field instead of setting one;
        // there only the check for a joined value matters.
        bool on = false;
        if (opt == QLatin1String("--")) {
            optionsEnded = true;
        } else if (opt == QLatin1String("--no-tornex")) {
            if (!flag(on)) return false;
            o.scanTornex = false;
        } else if (opt == QLatin1String("--no-vkr")) {
            if (!flag(on)) return false;
            o.scanVkr = false;
        } else if (opt == QLatin1String("--dst")) {
            if (!flag(o.trace)) return false;
        } else if (opt == QLatin1String("--help")) {
            if (!flag(o.help)) return false;
        } else if (opt == QLatin1String("--version")) {
            if (!flag(o.version)) return false;
        } else if (opt == QLatin1String("--list-ports")) {
            if (!flag(o.listPorts)) return false;
        } else if (opt == QLatin1String("--list-ftdi")) {
            if (!flag(o.listFtdi)) return false;
        } else if (opt == QLatin1String("--format")) {
            if (!take(QStringLiteral("table, csv or json"))) return false;
            if (value == QLatin1String("table"))
                o.format = TFormat::Table;
            else if (value == QLatin1String("csv"))
                o.format = TFormat::Csv;
            else if (value == QLatin1String("json"))
                o.format = TFormat::Json;
            else {
                error = QStringLiteral("unknown format '%1': use table, csv or json").arg(value);
                return false;
            }
        } else if (opt == QLatin1String("--timeout") || opt == QLatin1String("--vkr-wait")) {
            const QString what = opt == QLatin1String("--timeout")
                                     ? QStringLiteral("milliseconds from 1 to 60000, or auto")
                                     : QStringLiteral("milliseconds from 1 to 60000");
            if (!take(what)) return false;
            // Both options share the limits and the message, and only the field they fill differs.
            // ParseNumber leaves that field as it was when the value is bad.
            int& target = opt == QLatin1String("--timeout") ? o.timeoutMs : o.vkrWaitMs;
            // Set anew by each --timeout, so the last one decides: "--timeout auto --timeout 100"
            // ends with a fixed 100 ms.
            if (opt == QLatin1String("--timeout")) o.autoTiming = value == QLatin1String("auto");
            if (opt == QLatin1String("--timeout") && o.autoTiming) {
                // the deadlines are fitted to the line; the default ones hold until then
            } else if (!ParseNumber(value, 1, 60000, false, target)) {
                error = QStringLiteral("%1: '%2' is not allowed: give %3").arg(a, value, what);
                return false;
            }
        } else if (opt == QLatin1String("--retries")) {
            const QString what = QStringLiteral("a count from 0 to 10");
            if (!take(what)) return false;
            if (!ParseNumber(value, 0, 10, false, o.retries)) {
                error = QStringLiteral("%1: '%2' is not allowed: give %3").arg(a, value, what);
                return false;
            }
        } else if (opt == QLatin1String("--range")) {
            const QString what = QStringLiteral("FROM-TO with 0 <= FROM <= TO <= 253 (decimal or 0x hex)");
            if (!take(what)) return false;
            if (!ParseRange(value, o.firstTornex, o.lastTornex)) {
                error = QStringLiteral("%1: '%2' is not allowed: give %3").arg(a, value, what);
                return false;
            }
        } else if (opt == QLatin1String("--vkr-chars")) {
            if (!take(QStringLiteral("VKR address characters (A-Z without T, a-z, 0-9)"))) return false;
            if (!ParseVkrChars(value, o.vkrChars, error)) return false;
        } else if (opt == QLatin1String("--bus-file")) {
            if (!take(QStringLiteral("a file name"))) return false;
            // take lets an empty value through, and an empty busFile means "no bus file" in the
            // checks further down, so it has to be stopped here.
            if (value.isEmpty()) {
                error = QStringLiteral("--bus-file needs a value: a file name");
                return false;
            }
            o.busFile = value;
        } else if (opt == QLatin1String("--bauds")) {
            if (!take(QStringLiteral("baud rates separated by commas, or auto"))) return false;
            if (!ParseBaudRates(value, o.bauds, error)) return false;
        } else if (opt == QLatin1String("--baud")) {
            const QString what = QStringLiteral("a line rate from 1 to %1 baud").arg(kMaxBaudRate);
            if (!take(what)) return false;
            int rate = 0;
            if (!ParseNumber(value, 1, int(kMaxBaudRate), false, rate)) {
                error = QStringLiteral("%1: '%2' is not allowed: give %3").arg(a, value, what);
                return false;
            }
            // ParseNumber has already held the rate between 1 and kMaxBaudRate, so the cast cannot
            // change its value.
            o.baud = uint32_t(rate);
            // Keeps the spelling used, "-b" or "--baud", so that the conflict with --bauds can be
            // reported in the user's own words after the loop.
            o.baudOption = a;
        } else if (opt == QLatin1String("--all-bauds")) {
            if (!flag(o.allBauds)) return false;
        } else if (opt == QLatin1String("--expect")) {
            if (!take(QStringLiteral("a plan file"))) return false;
            if (value.isEmpty()) {
                error = QStringLiteral("--expect needs a value: a plan file");
                return false;
            }
            o.expectFile = value;
        } else {
            error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return false;
        }
    }
    o.connections = positional;
    // These requests print something and exit, so they must work without a connection and despite
    // options that would clash in a scan.
    if (o.help || o.version || o.listPorts || o.listFtdi) return true;
    // Tested after the loop because the two options may come in either order.
    if (o.baud && !o.bauds.isEmpty()) {
        error = QStringLiteral("%1 sets one line rate, --bauds sweeps several: give one of them")
                    .arg(o.baudOption);
        return false;
    }
    if (o.allBauds && o.bauds.isEmpty()) {
        error = QStringLiteral("--all-bauds needs --bauds");
        return false;
    }
    // Either source is enough. With a bus file and no arguments the list may still turn out to be
    // empty, which CheckBuses reports once the entries are counted.
    if (positional.isEmpty() && o.busFile.isEmpty()) {
        error = QStringLiteral("a connection string or .CSX file is needed");
        return false;
    }
    // With a bus file the whole list is checked once the file has been read.
    return !o.busFile.isEmpty() || CheckBuses(o, int(positional.size()), error);
}

QStringList BusFileEntries(const QByteArray& text) {
    QStringList out;
    // Trimming comes first, so an indented "#" line is a comment too, and the empty last line
    // SplitLines yields after a final line end is dropped. A "#" further along a line belongs to
    // the connection string.
    for (const QByteArray& raw : SplitLines(text)) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        out << QString::fromLocal8Bit(line);
    }
    return out;
}

// busCount is the total of arguments and bus file entries. ParseOptions calls this only when there
// is no bus file; otherwise the caller has to do so after adding the file's entries, or the limit
// and the --dst rule go unchecked.
bool CheckBuses(const TOptions& o, int busCount, QString& error) {
    if (busCount > kMaxBuses) {
        error = QStringLiteral("%1 buses given: at most %2 may be scanned in one run")
                    .arg(busCount)
                    .arg(kMaxBuses);
        return false;
    }
    if (o.trace && busCount > 1) {
        error = QStringLiteral("--dst traces one bus only: give one connection");
        return false;
    }
    // Reached only when no connection was given as an argument either; an empty bus file beside at
    // least one argument passes.
    if (busCount == 0 && !o.busFile.isEmpty()) {
        error = QStringLiteral("the bus file \"%1\" names no connection").arg(o.busFile);
        return false;
    }
    return true;
}

// These words are the "status" values of the JSON output, so changing one changes what programs
// reading that output see.
QString BusStatusName(TBusStatus status) {
    switch (status) {
    case TBusStatus::Completed:
        return QStringLiteral("completed");
    case TBusStatus::Interrupted:
        return QStringLiteral("interrupted");
    case TBusStatus::ConnectionLost:
        return QStringLiteral("connection_lost");
    case TBusStatus::LineNotQuiet:
        return QStringLiteral("line_not_quiet");
    case TBusStatus::NotOpened:
        return QStringLiteral("not_opened");
    case TBusStatus::DiffersFromPlan:
        return QStringLiteral("differs_from_plan");
    }
    return QString();
}

// The order of the tests is the rule: a completed scan counts as completed whatever else is
// passed, and the plan matters only then. After that a line fault outranks a channel that was not
// opened, and a scan with none of these was interrupted. A fault other than siLineNotQuiet is
// reported as a lost connection.
TBusStatus BusStatusOf(bool completed, std::optional<intptr_t> lineFault, bool notOpened, bool differs) {
    if (completed) return differs ? TBusStatus::DiffersFromPlan : TBusStatus::Completed;
    if (lineFault)
        return *lineFault == siLineNotQuiet ? TBusStatus::LineNotQuiet : TBusStatus::ConnectionLost;
    return notOpened ? TBusStatus::NotOpened : TBusStatus::Interrupted;
}

QString SweepName(uint8_t deviceType) {
    // The modem test reports type 1; the TORNEX sweep the types the protocol column names.
    if (deviceType == dtModem) return QStringLiteral("modem");
    // A type whose protocol text is anything but "TORNEX", the empty text included, counts as
    // found by the VKR sweep.
    return ProtocolText(deviceType) == QLatin1String("TORNEX") ? QStringLiteral("tornex")
                                                               : QStringLiteral("vkr");
}

QString CheckName(int code) {
    // The check code is the index, 0 for "ok" and 5 for "bad_checksum", so the order must follow
    // the codes, and the 7 below must grow with the table. A code outside it gives "unknown"
    // instead of reading past the end.
    static const char* const names[] = {"ok",         "too_short",    "no_start", "no_format",
                                        "bad_length", "bad_checksum", "no_end"};
    return code >= 0 && code < 7 ? QString::fromLatin1(names[code]) : QStringLiteral("unknown");
}

namespace {

// Covers the codes below 0x20, DEL (0x7F) and the second control block up to 0x9F.
bool IsControl(uint8_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The cells of one row: running number, device, protocol, ADR ASCII, ADR HEX.
QStringList Cells(const TFound& f, int row, bool forText) {
    // With forText the ASCII cell of a control code is left blank: an address of 0x0A would
    // otherwise put a line feed in the middle of a row. The hex cell still tells the address. The
    // order of the cells has to match Headers and the widths in TTableLayout.
    return {QString::number(row), DeviceTypeText(f.deviceType), ProtocolText(f.deviceType),
            forText && IsControl(f.address) ? QString() : AddressAsciiText(f.address),
            AddressHexText(f.address)};
}

QStringList Headers() {
    QStringList h;
    for (int c = 0; c < 5; ++c)
        h << FoundListHeaderText(c);
    return h;
}

QString CsvField(const QString& s) {
    // A field holding a comma, a quote or a line end is wrapped in quotes and its own quotes are
    // doubled, so a "b" becomes "a ""b""". Other fields are written as they are.
    if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n')) ||
        s.contains(QLatin1Char('\r'))) {
        QString q = s;
        q.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return s;
}

QString CsvRecord(QStringList cells) {
    for (QString& c : cells)
        c = CsvField(c);
    // CSV records end in CR LF on every platform, as RFC 4180 has it, unlike the table and JSON
    // output, which use a plain line feed.
    return cells.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

QString JsonString(const QString& s) {
    QString out = QStringLiteral("\"");
    for (QChar ch : s) {
        const ushort u = ch.unicode();
        switch (u) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
                out += QString::asprintf("\\u%04x", u);
            else
                out += ch;
        }
    }
    return out + QLatin1Char('"');
}

// The widest text of a device and of a protocol any find can show.
int WidestDevice() {
    // Asks for the text of all 256 type values, so the width is known before anything is found.
    // The counter is an int because a uint8_t would wrap at 255 and the loop would not end.
    int w = int(FoundListHeaderText(1).size());
    for (int d = 0; d < 256; ++d)
        w = std::max(w, int(DeviceTypeText(uint8_t(d)).size()));
    return w;
}

int WidestProtocol() {
    int w = int(FoundListHeaderText(2).size());
    for (int d = 0; d < 256; ++d)
        w = std::max(w, int(ProtocolText(uint8_t(d)).size()));
    return w;
}

// A bus reports at most the modem, every TORNEX address and every VKR character.
constexpr int kMostRows = 1 + kTornexAddressCount + kVkrAddressCount;

// Writes one bus as an object. indent is the blanks in front of the object's own lines, empty for
// a single bus and two blanks inside the array; module lines get two more. ReadPlan accepts this
// output as a plan, so renaming "connection", "modules", "device_type", "protocol", "address" or
// "device" would also break --expect with saved reports.
QString JsonObject(const TBusReport& b, const QString& indent) {
    QString out = QStringLiteral("{\"connection\": ") + JsonString(b.connection) + QStringLiteral(", ");
    // Both values go into one arg call, so a "%1" that happens to stand in the summary is not
    // replaced.
    out += QStringLiteral("\"completed\": %1, \"summary\": %2")
               .arg(b.completed ? QStringLiteral("true") : QStringLiteral("false"), JsonString(b.summary));
    if (!b.error.isEmpty()) out += QStringLiteral(", \"error\": ") + JsonString(b.error);
    // A status set by the caller wins. Without one it is derived: completed first, then an error
    // text read as a channel that was not opened, and what remains as interrupted.
    const TBusStatus status = b.status             ? *b.status
                              : b.completed        ? TBusStatus::Completed
                              : !b.error.isEmpty() ? TBusStatus::NotOpened
                                                   : TBusStatus::Interrupted;
    out += QStringLiteral(", \"status\": ") + JsonString(BusStatusName(status));
    out += QStringLiteral(", \"modules\": [");
    for (int i = 0; i < b.found.size(); ++i) {
        const TFound& f = b.found[i];
        QStringList c = Cells(f, i, false);
        c[3] = ItemCellText(TItemRec{nullptr, f.deviceType, f.address}, i, 3); // the window's cell
        out += (i == 0 ? QStringLiteral("\n") : QStringLiteral(",\n")) + indent + QStringLiteral("  ") +
               QStringLiteral("{\"index\": ") + QString::number(i) + QStringLiteral(", \"device_type\": ") +
               QString::number(f.deviceType) + QStringLiteral(", \"device\": ") + JsonString(c[1]) +
               QStringLiteral(", \"protocol\": ") + JsonString(c[2]) + QStringLiteral(", \"sweep\": ") +
               JsonString(SweepName(f.deviceType)) + QStringLiteral(", \"address\": ") +
               QString::number(f.address) + QStringLiteral(", \"adr_ascii\": ") + JsonString(c[3]) +
               QStringLiteral(", \"adr_hex\": ") + JsonString(c[4]) + QStringLiteral(", \"check\": ") +
               JsonString(CheckName(f.check)) +
               (b.swept ? QStringLiteral(", \"baudrate\": ") + QString::number(f.baudrate) : QString()) +
               QLatin1Char('}');
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own below the modules.
    out += b.found.isEmpty() ? QStringLiteral("]") : QStringLiteral("\n") + indent + QStringLiteral("]");
    // A sweep has one rate per pass, so its members replace the single "baudrate".
    // SweepJsonMembers' text is put straight between the object's other members and therefore has
    // to come without braces around it.
    if (b.swept)
        out += QStringLiteral(", ") + QString::fromUtf8(SweepJsonMembers(b.passes));
    else if (b.baudrate)
        out += QStringLiteral(", \"baudrate\": ") + QString::number(*b.baudrate);
    // The timing and plan texts are inserted without quoting, so each has to be a complete JSON
    // value, as TimingJson returns. An empty text leaves the member out.
    if (!b.timingJson.isEmpty()) out += QStringLiteral(", \"timing\": ") + QString::fromUtf8(b.timingJson);
    if (!b.expectJson.isEmpty()) out += QStringLiteral(", \"expect\": ") + QString::fromUtf8(b.expectJson);
    return out + QLatin1Char('}');
}

} // namespace

// Fixes the column widths from the connections and the widest texts possible, not from the rows.
// Rows can therefore be written one by one, before the later ones are known, and still line up.
TTableLayout::TTableLayout(const QStringList& connections, bool withConnection)
    : withConnection_(withConnection) {
    if (withConnection_) {
        int w = int(QStringLiteral("connection").size());
        for (const QString& c : connections)
            w = std::max(w, int(c.size()));
        width_ << w;
    }
    // Numbers start at 0, so the highest is kMostRows - 1: with addresses 0-253 and 61 VKR
    // characters there are 1 + 254 + 61 = 316 rows and the last is 315, three digits wide. The
    // order follows Cells, behind the connection if there is one.
    width_ << int(QString::number(kMostRows - 1).size()) << WidestDevice() << WidestProtocol()
           << std::max<int>(FoundListHeaderText(3).size(), 1)
           << std::max<int>(FoundListHeaderText(4).size(), 4);
}

QByteArray TTableLayout::Line(const QStringList& cells) const {
    QString line;
    for (int c = 0; c < cells.size(); ++c) {
        // The running number is the one right-aligned column; it moves from 0 to 1 when the
        // connection stands in front. The cells have to match width_ one for one, which Header and
        // Row see to by adding the connection under the same condition.
        const bool number = c == (withConnection_ ? 1 : 0);
        if (c > 0) line += QLatin1String("  ");
        line += number ? cells[c].rightJustified(width_[c]) : cells[c].leftJustified(width_[c]);
    }
    // Padding of the last cells is cut off, so lines do not end in blanks, even where the ASCII
    // cell is empty.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return (line + QLatin1Char('\n')).toUtf8();
}

QByteArray TTableLayout::Header() const {
    QStringList h = Headers();
    if (withConnection_) h.prepend(QStringLiteral("connection"));
    return Line(h);
}

// connection is used only in a layout made with withConnection; otherwise it is ignored. index is
// the find's number within its own bus, starting at 0.
QByteArray TTableLayout::Row(const QString& connection, const TFound& found, int index) const {
    QStringList cells = Cells(found, index, true);
    if (withConnection_) cells.prepend(connection);
    return Line(cells);
}

QByteArray SummaryLines(const QList<TBusReport>& buses, bool several) {
    QString out;
    for (const TBusReport& b : buses) {
        // The connection goes in front of the summary and again in front of the timing note, so
        // with several buses either line can be understood by itself.
        const QString who = several ? b.connection + QStringLiteral(": ") : QString();
        out += who + b.summary + QLatin1Char('\n');
        if (!b.timingNote.isEmpty()) out += who + b.timingNote + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray FormatReport(TFormat format, const QList<TBusReport>& buses, bool several) {
    switch (format) {
    case TFormat::Table: {
        QStringList connections;
        for (const TBusReport& b : buses)
            connections << b.connection;
        const TTableLayout layout(connections, several);
        QByteArray out;
        // Kept across buses, not reset for each: a heading appears only where a swept row's rate
        // differs from the row before it, also when that row belongs to the previous bus.
        uint32_t rate = 0; // of the rows above
        for (const TBusReport& b : buses)
            for (int i = 0; i < b.found.size(); ++i) {
                if (b.swept && b.found[i].baudrate != rate)
                    out += (RateHeading(b.found[i].baudrate) + '\n').toUtf8();
                rate = b.found[i].baudrate;
                out += layout.Row(b.connection, b.found[i], i);
            }
        // Added last because only now is it known whether there are rows. A scan that found
        // nothing prints its summary without a header, and with a sweep the header stands above
        // the first rate heading.
        if (!out.isEmpty()) out.prepend(layout.Header());
        return out + SummaryLines(buses, several);
    }
    case TFormat::Csv: {
        // One swept bus is enough to give the whole file a "baudrate" column, so that all records
        // have the same number of fields.
        bool swept = false;
        for (const TBusReport& b : buses)
            swept = swept || b.swept;
        // The header and the cells below are extended in the same order: connection in front, then
        // the five shared columns, check and baudrate. A column added to one has to be added to
        // the other. The header is written even when nothing was found.
        QStringList h = Headers();
        h << QStringLiteral("check");
        if (swept) h << QStringLiteral("baudrate");
        if (several) h.prepend(QStringLiteral("connection"));
        QString out = CsvRecord(h);
        for (const TBusReport& b : buses)
            for (int i = 0; i < b.found.size(); ++i) {
                QStringList cells = Cells(b.found[i], i, true);
                cells << CheckName(b.found[i].check);
                if (swept) cells << QString::number(b.found[i].baudrate);
                if (several) cells.prepend(b.connection);
                out += CsvRecord(cells);
            }
        return out.toUtf8();
    }
    case TFormat::Json: {
        // Without several only the first report is written, as a bare object, and an empty list
        // gives no output at all. With several the result is an array even for one bus; ReadPlan
        // tells the two shapes apart.
        if (!several)
            return (buses.isEmpty() ? QString() : JsonObject(buses.first(), QString()) + "\n").toUtf8();
        QString out = QStringLiteral("[");
        for (int i = 0; i < buses.size(); ++i)
            out += (i == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  ")) +
                   JsonObject(buses[i], QStringLiteral("  "));
        out += buses.isEmpty() ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
        return out.toUtf8();
    }
    }
    return {};
}

QByteArray FormatReport(TFormat format, const QList<TFound>& found, bool completed, const QString& summary) {
    // Only these three fields are filled, so the report carries no connection name, and JsonObject
    // has just completed to go by unless the defaults say more.
    TBusReport b;
    b.found = found;
    b.completed = completed;
    b.summary = summary;
    return FormatReport(format, QList<TBusReport>{b}, false);
}

// Returns an empty text when there is nothing to warn of. Late answers come first because they can
// name a module; stray bytes alone give the vaguer warning. With count 2 and 5 stray bytes the
// text names the first late module, adds "(2 answers came late)" and ends in "(5 stray bytes
// dropped)".
QString LateAnswerWarning(int count, int64_t first, int64_t firstDuring, int64_t droppedBytes) {
    QString w;
    if (count > 0) {
        // ScanAddressText is not asked about 0, which stands for the modem here.
        const QString who = first == 0 ? QStringLiteral("the modem")
                                       : QStringLiteral("the module at %1").arg(ScanAddressText(first));
        w = QStringLiteral("warning: late answer: %1 answered after the deadline, during the "
                           "probe of %2, and is listed under its own address")
                .arg(who, ScanAddressText(firstDuring));
        if (count > 1) w += QStringLiteral(" (%1 answers came late)").arg(count);
        w += QStringLiteral("; the line answers slowly: raise the deadline with --timeout");
    } else if (droppedBytes > 0) {
        w = QStringLiteral("warning: bytes arrived that belong to no answer: the line answers late or "
                           "is noisy; raise the deadline with --timeout");
    }
    if (!w.isEmpty() && droppedBytes > 0) w += QStringLiteral(" (%1 stray bytes dropped)").arg(droppedBytes);
    return w;
}

QString TimingNote(const TTimingOutcome& t) {
    // Only a fallback from automatic timing is worth a line; an empty note makes SummaryLines
    // leave the line out.
    if (!t.automatic || !t.fellBack) return {};
    QString n = QStringLiteral("timing: auto went back to the default timing during the probe of %1")
                    .arg(ScanAddressText(intptr_t(t.fellBackDuring)));
    if (t.reasked > 0) n += QStringLiteral(" and asked %1 addresses again").arg(t.reasked);
    return n;
}

QByteArray TimingJson(const TTimingOutcome& t) {
    // A fixed timeout that is long enough has nothing to report, and the empty result makes
    // JsonObject drop "timing". Automatic timing is reported even when all went well, as {"mode":
    // "auto", "fell_back": false}.
    if (!t.automatic && !t.timeoutBelowWireTime) return {};
    QString o = QStringLiteral("{\"mode\": \"%1\"").arg(t.automatic ? "auto" : "fixed");
    if (t.automatic) {
        o += QStringLiteral(", \"fell_back\": %1").arg(t.fellBack ? "true" : "false");
        if (t.fellBack)
            o += QStringLiteral(", \"fell_back_during\": %1, \"reasked\": %2")
                     .arg(JsonString(ScanAddressText(intptr_t(t.fellBackDuring))))
                     .arg(t.reasked);
    }
    if (t.timeoutBelowWireTime)
        o +=
            QStringLiteral(", \"timeout_below_wire_time\": true, \"answer_wire_ms\": %1").arg(t.answerWireMs);
    return (o + QLatin1Char('}')).toUtf8();
}

// Gives the time the shortest TORNEX answer needs when the timeout is below it, and 0 when there
// is nothing to warn of. If that answer takes 80 ms, a timeout of 75 returns 80, while 80 returns
// 0. A charTime of 0 or less also returns 0, as there is then no line speed to compare with.
int TimeoutBelowWireMs(int timeoutMs, double charTime) {
    const int wire = WireMs(TornexShortestAnswerChars(), charTime);
    return charTime > 0 && timeoutMs < wire ? wire : 0;
}

QString ShortTimeoutWarning(int timeoutMs, int answerWireMs) {
    return QStringLiteral("warning: --timeout %1 is shorter than a TORNEX answer takes on this line "
                          "(%2 ms): answers will come late or collide; give a longer one or --timeout auto")
        .arg(timeoutMs)
        .arg(answerWireMs);
}

// Copies only what to search: which sweeps run, the address range and the VKR characters.
// Timeouts, retries and baud rates are not carried over and have to reach the scan separately.
TScanSweeps SweepsOf(const TOptions& o) {
    TScanSweeps s;
    s.tornex = o.scanTornex;
    s.vkr = o.scanVkr;
    s.firstTornex = o.firstTornex;
    s.lastTornex = o.lastTornex;
    s.vkrChars = o.vkrChars;
    return s;
}

QString ClockText(int64_t ms) {
    // Part seconds are dropped and minutes do not turn into hours: 65900 ms is "1:05" and 3600000
    // ms is "60:00".
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {
QString PercentAndTimes(int step, int total, int64_t elapsedMs) {
    // step is the step now in progress, so step - 1 are finished: at step 51 of 200 that is 50, or
    // 25%. The max covers a step of 0, and the clamp keeps a step beyond total at 100%.
    const int pct = total > 0 ? std::clamp(100 * std::max(step - 1, 0) / total, 0, 100) : 0;
    QString line = QStringLiteral("  %1%  elapsed %2").arg(pct).arg(ClockText(elapsedMs));
    // With no step finished there is no pace to go by, and the division below would be by zero.
    // With 50 of 200 steps done in 30 s, the remaining 150 take 30 * 150 / 50 = 90 s, shown as
    // "1:30". The product is 64 bits wide because elapsedMs is.
    if (step > 1 && total > 0) {
        const int64_t remaining = elapsedMs * std::max(total - (step - 1), 0) / (step - 1);
        line += QStringLiteral("  remaining ") + ClockText(remaining);
    }
    return line;
}
} // namespace

QString ProgressLine(const QString& status, int step, int total, int64_t elapsedMs) {
    return status + PercentAndTimes(step, total, elapsedMs);
}

// The percentage and times come from step and total, not from the count of finished buses, so the
// line can move on while that count stands still.
QString BusesProgressLine(int busesDone, int buses, int step, int total, int64_t elapsedMs) {
    return QStringLiteral("buses %1/%2 done").arg(busesDone).arg(buses) +
           PercentAndTimes(step, total, elapsedMs);
}

} // namespace vkr::cli
