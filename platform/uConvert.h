#pragma once
// Text <-> value conversions with the system's own error texts, and the Latin-1
// bridge between byte strings (QByteArray: bus data, connection strings) and
// QString (XML attributes, widget texts). Every byte value survives both ways.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vkr {

// Byte string of the system: one byte per character, any value, no code page.
using TBytes = QByteArray;

inline QString BytesToText(const QByteArray& b) {
    return QString::fromLatin1(b);
}
inline QByteArray TextToBytes(const QString& s) {
    return s.toLatin1();
}

// Whole number in decimal, or hexadecimal with "$", "0x" or "x"; optional sign;
// leading and trailing blanks allowed. Anything else, or a value outside 32 bits,
// raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const QByteArray& text);
int32_t StrToInt(const QString& text);
// The same, false instead of raising.
bool TryStrToInt(const QByteArray& text, int32_t& value);

// A number (0 false, any other true) or "True"/"False" in any case. Anything else
// raises EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(const QByteArray& text);
bool StrToBool(const QString& text);
bool TryStrToBool(const QByteArray& text, bool& value);

// Upper-casing for protocol comparisons: ASCII a-z only, every other byte kept.
QByteArray AsciiUpper(const QByteArray& text);

} // namespace vkr
