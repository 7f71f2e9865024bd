#pragma once
// The command-line scanner's pieces that need no channel: its options, the progress line
// and the report of the found modules in the three output formats.

#include "app/uScanVocabulary.h"
#include "tools/vkrscan/uBaudSweep.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vkr::cli {

enum class TFormat { Table, Csv, Json };

// At most this many buses in one run.
constexpr int kMaxBuses = 256;

struct TOptions {
    bool scanTornex = true;
    bool scanVkr = true;
    TFormat format = TFormat::Table;
    bool trace = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    bool listFtdi = false;
    int timeoutMs = 75;
    int vkrWaitMs = 150;
    bool autoTiming = false; // --timeout auto: deadlines fitted to the line
    int retries = 0;
    int firstTornex = 0;
    int lastTornex = kTornexLastAddress;
    QByteArray vkrChars;     // the sweep's characters in the order given (all 61 by default)
    QStringList connections; // connection strings or ".CSX" file names, as given
    QString busFile;         // --bus-file
    QList<uint32_t> bauds;   // --bauds: one pass per rate, in this order (empty: no sweep)
    bool allBauds = false;   // --all-bauds: every rate, not only up to the first that answers
    QString expectFile;      // --expect: the plan the scan is compared with
    uint32_t baud = 0;       // -b/--baud: the line rate of every connection (0: as each one says)
    QString baudOption = QStringLiteral("--baud"); // -b or --baud, as typed (for the messages)
    TOptions();
    // Several buses: more than one connection, or a bus file (output gains the connection).
    bool SeveralBuses() const { return connections.size() > 1 || !busFile.isEmpty(); }
};

QString UsageText();

// Reads the VKR address characters to probe, in the order given; false with the reason (a
// character that is none, one given twice, none at all), after the option's name (none: the
// reason alone, as the window shows it).
bool ParseVkrChars(const QString& text, QByteArray& chars, QString& error,
                   const QString& option = QStringLiteral("--vkr-chars"));

// Parses the arguments after the program name. False with a reason for bad options or
// values (naming the option and what it allows), an unknown format, or no connection.
bool ParseOptions(const QStringList& args, TOptions& options, QString& error);
// The connections of a bus file: one per line (CR, LF or CRLF ends one); blank lines and
// lines starting with "#" are skipped, blanks around a line are dropped.
QStringList BusFileEntries(const QByteArray& text);
// Checks the whole list of buses (arguments and bus file) against the options; false with
// the reason (none, more than kMaxBuses, --dst with more than one).
bool CheckBuses(const TOptions& options, int busCount, QString& error);

// One find, as the scanner reported it; check: the reply check's code (0 ok).
struct TFound {
    uint8_t deviceType = 0;
    uint8_t address = 0;
    int check = 0;
    uint32_t baudrate = 0; // with --bauds: the rate of the pass that found it
};

// The reply check's verdict by name: "ok", "too_short", "no_start", "no_format",
// "bad_length", "bad_checksum", "no_end"; "unknown" for other codes.
QString CheckName(int code);

// How a bus's scan ended, as JSON names it: "completed", "interrupted", "connection_lost",
// "line_not_quiet", "not_opened", "differs_from_plan".
enum class TBusStatus { Completed, Interrupted, ConnectionLost, LineNotQuiet, NotOpened, DiffersFromPlan };
QString BusStatusName(TBusStatus status);
// The status of a scan that completed or not; lineFault: the kind of the interruption when the
// line ended it (TScanInterruptKind); notOpened: the channel was not created or not opened;
// differs: completed, and the bus is not what its plan says.
TBusStatus BusStatusOf(bool completed, std::optional<intptr_t> lineFault, bool notOpened, bool differs);

// The sweep that found a module, as JSON names it: "modem", "tornex" or "vkr".
QString SweepName(uint8_t deviceType);

// What one bus gave.
struct TBusReport {
    QString connection; // as given
    QList<TFound> found;
    bool completed = false;
    QString summary;
    QString error; // empty unless the bus failed
    // Unset: completed, else not_opened with an error, else interrupted.
    std::optional<TBusStatus> status;
    std::optional<uint32_t> baudrate; // the line rate of a channel that has one (not swept)
    bool swept = false;               // --bauds: rows carry their rate, the passes are listed
    QList<TBaudPass> passes;          // the sweep's passes run
    QByteArray expectJson;            // --expect: the comparison with the plan, a JSON object
    QString timingNote;               // TimingNote: a line after the summary (empty: none)
    QByteArray timingJson;            // TimingJson: the object's "timing" (empty: none)
};

// How a bus's timing went: --timeout auto and what it did, and a fixed timeout shorter than
// a TORNEX answer takes on the line.
struct TTimingOutcome {
    bool automatic = false;
    bool fellBack = false;
    int64_t fellBackDuring = 0; // progress LParam of the probe it happened in
    int reasked = 0;
    bool timeoutBelowWireTime = false;
    int answerWireMs = 0; // the shortest TORNEX answer's wire time, with timeoutBelowWireTime
};
// The table's line about it (empty when there is nothing to say: fixed timing, or auto that
// kept its deadlines), and the JSON object (empty for a fixed timing the line allows).
QString TimingNote(const TTimingOutcome& t);
QByteArray TimingJson(const TTimingOutcome& t);
// A fixed TORNEX timeout shorter than the shortest answer takes on a line of charTime (0:
// rate not known): that answer's wire time in ms; 0 when the timeout allows it.
int TimeoutBelowWireMs(int timeoutMs, double charTime);
// The warning of a fixed --timeout shorter than a TORNEX answer's wire time.
QString ShortTimeoutWarning(int timeoutMs, int answerWireMs);

// The summary of a completed scan, the window's (ScanSummaryText).
inline QString SummaryText(int count) {
    return ScanSummaryText(count);
}
// A bus's summary: that of a completed scan, else the failure, else the user's abort.
inline QString ReportSummary(bool completed, int count, const QString& error) {
    if (completed) return SummaryText(count);
    return error.isEmpty() ? QString(kScanAbortedText) : error;
}

// The table's columns, their widths fixed before the first row: running number, "device",
// "protocol", "ADR ASCII", "ADR HEX", each wide enough for any text a scan produces; with
// several buses "connection" first, as wide as the longest connection given.
class TTableLayout {
public:
    explicit TTableLayout(const QStringList& connections = {}, bool withConnection = false);
    QByteArray Header() const;
    QByteArray Row(const QString& connection, const TFound& found, int index) const;

private:
    QByteArray Line(const QStringList& cells) const;
    bool withConnection_;
    QList<int> width_;
};

// The whole standard output of a run.
//   Table: the header and the rows (header only when there is a row), then the summary; with
//     several buses one summary line per bus, "<connection>: <summary>".
//   CSV: the header and one record per find, CRLF line ends, fields quoted where needed
//     (RFC 4180); last column "check"; nothing else (the summary goes to standard error).
//   JSON: one object {"connection", "completed", "summary", ["error",] "status", "modules":
//     [{"index", "device_type", "device", "protocol", "sweep", "address", "adr_ascii", "adr_hex",
//     "check"}] [, "baudrate"]}; with several buses an array of such objects.
//     A bus with a timing outcome (TimingJson) gains "timing" before "expect"; the table
//     its note after the summary.
// In table and CSV an address character that is a control character (the modem's 0, for one)
// shows as an empty cell; JSON's adr_ascii is empty where the window's cell is.
// A swept bus: each row gains its "baudrate" (CSV: a column after "check"), the table puts
// "at N Bd:" before the rows of each rate, the object gains "baudrates" and "baudrate" after
// "modules"; a bus with a plan gains "expect" last.
QByteArray FormatReport(TFormat format, const QList<TBusReport>& buses, bool severalBuses);
// One bus, no connection column (the single-bus output).
QByteArray FormatReport(TFormat format, const QList<TFound>& found, bool completed, const QString& summary);
// The summary lines of the table (and of standard error for CSV).
QByteArray SummaryLines(const QList<TBusReport>& buses, bool severalBuses);

// The warning after a scan that heard late answers (count > 0) or dropped stray bytes: names
// the first late address and the probe it came in, and advises a longer deadline.
QString LateAnswerWarning(int count, int64_t first, int64_t firstDuring, int64_t droppedBytes);

// The status-bar text of a progress message (empty for 0, -1 and 62..999), the window's
// (ScanStatusText).
inline QString ProgressStatusText(int64_t lparam) {
    return ScanStatusText(intptr_t(lparam));
}
// The probes of the options' sweeps, range and characters.
TScanSweeps SweepsOf(const TOptions& options);
// Probes done once the probe of this progress message has begun (1-based), and the total.
inline int ProgressStep(int64_t lparam, const TOptions& options) {
    return ScanProgressStep(intptr_t(lparam), SweepsOf(options));
}
inline int ProgressTotal(const TOptions& options) {
    return ScanProgressTotal(SweepsOf(options));
}
// Milliseconds as "M:SS", whole seconds cut off, the minutes uncapped: the progress lines' clock.
QString ClockText(int64_t ms);
// "STATUS  NN%  elapsed M:SS  remaining M:SS".
QString ProgressLine(const QString& status, int step, int total, int64_t elapsedMs);
// Several buses: "buses D/N done  NN%  elapsed M:SS  remaining M:SS" over the summed steps.
QString BusesProgressLine(int busesDone, int buses, int step, int total, int64_t elapsedMs);

} // namespace vkr::cli
