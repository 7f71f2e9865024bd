#pragma once
// How vkrscan reads its command line before any bus is touched: the options with the exit
// status and message of a bad one, and the connection string each connection given stands for.

#include "platform/uConvert.h"
#include "tools/vkrscan/uScanReport.h"

#include <QString>
#include <QStringList>

namespace vkr::cli {

constexpr int kExitBadInput = 1; // an input file that cannot be read, a connection not made
constexpr int kExitBadUsage = 2;

// The line after every usage error.
inline constexpr char kTryHelpLine[] = "Try 'vkrscan --help'.\n";
// What standard error shows for a bad option or value: its one line, then kTryHelpLine.
QString UsageErrorText(const QString& error);

// The arguments after the program name, read. exitStatus -1: go on with options; else the
// program ends with it, errorText on standard error.
struct TCommandLine {
    TOptions options;
    int exitStatus = -1;
    QString errorText;
};
TCommandLine ReadCommandLine(const QStringList& args);

// The connection string one connection given stands for: a .CSX file's first line, a device
// path or URL mapped (ConnectionStringOfForm), or the connection string itself, with the
// line rate of -b. 0, or the exit status with the reason: kExitBadInput for a .CSX file that
// cannot be read or a URL that names no connection, kExitBadUsage for -b on a connection
// without a line rate.
int ConnectionStringFor(const QString& given, const TOptions& options, TBytes& connectionString,
                        QString& error);

} // namespace vkr::cli
