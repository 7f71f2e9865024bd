#pragma once
// The command-line scanner's pieces that need no channel: its options, the progress line
// and the report of the found modules in the three output formats.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vkr::cli {

enum class TFormat { Table, Csv, Json };

struct TOptions {
    bool scanTornex = true;
    bool scanVkr = true;
    TFormat format = TFormat::Table;
    bool trace = false;
    bool help = false;
    QString connection; // a connection string, or a ".CSX" file name
};

QString UsageText();

// Parses the arguments after the program name. False with a reason for bad options,
// an unknown format, or not exactly one connection argument.
bool ParseOptions(const QStringList& args, TOptions& options, QString& error);

// One find, as the scanner reported it.
struct TFound {
    uint8_t deviceType = 0;
    uint8_t address = 0;
};

// The window's summary texts: "No modules founded.", "One module found.", "Found %d modules.".
QString SummaryText(int count);

// The whole report for stdout. Table and CSV: the found list in the list's columns (running
// number, "device", "protocol", "ADR ASCII", "ADR HEX"), then the summary as the last line.
// JSON: one object {"completed", "summary", "modules": [{"index", "device_type", "device",
// "protocol", "address", "adr_ascii", "adr_hex"}]}, with "error" after "completed" when error is
// not empty (the scan ended early; table and CSV leave the error to stderr). In table and CSV
// an address character that is a control character (the modem's 0, for one) shows as an empty
// cell; JSON escapes it.
QByteArray FormatReport(TFormat format, const QList<TFound>& found, bool completed, const QString& summary,
                        const QString& error = QString());

// The warning after a scan that heard late answers (count > 0) or dropped stray bytes: names
// the first late address and the probe it came in, and advises a longer deadline.
QString LateAnswerWarning(int count, int64_t first, int64_t firstDuring, int64_t droppedBytes);

// The status-bar text of a progress message (empty for 0, -1 and 62..999).
QString ProgressStatusText(int64_t lparam);
// Probes done once the probe of this progress message has begun (1-based), and the total.
int ProgressStep(int64_t lparam, bool scanTornex);
int ProgressTotal(bool scanTornex, bool scanVkr);
// "STATUS  NN%  elapsed M:SS  remaining M:SS".
QString ProgressLine(const QString& status, int step, int total, int64_t elapsedMs);

} // namespace vkr::cli
