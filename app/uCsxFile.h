#pragma once
// The ".CSX" start-up file: a text file whose first line is a connection string.

#include "platform/uConvert.h"

#include <QString>
#include <QStringList>

namespace vkr {

// The first of args[1..] whose upper-case form contains ".CSX" (argument 0, the
// program itself, is not looked at); empty when there is none.
QString FindCsxParameter(const QStringList& args);

// A UTF-8 byte-order mark at the start of a file, not part of its first line.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The first line of text: everything before the first CR or LF (every byte kept), after
// a leading UTF-8 byte-order mark.
TBytes FirstLineOf(const TBytes& text);

enum class TCsxRead { Ok, NotFound, Unreadable };

// A first line longer than this is no connection string: the file is refused rather
// than taken into memory without end.
constexpr int kCsxMaxLineBytes = 65536;

// Reads the first line of the file (a leading UTF-8 byte-order mark is dropped). NotFound when it does not
// exist; Unreadable (with the reason in error) when it exists but cannot be read, is no regular file (a
// folder, a FIFO, a device: reading those may wait or never end) or its first line is longer than
// kCsxMaxLineBytes.
TCsxRead ReadCsxFirstLine(const QString& fileName, TBytes& line, QString& error);

} // namespace vkr
