/*
 * Parses integers and booleans from byte strings. The Try functions do the work and leave the
 * caller's value untouched on failure; the raising forms wrap them and quote the text in the
 * error. Boolean parsing tries a number first, then the words.
 */
#include "platform/uConvert.h"

#include "platform/uExceptions.h"

namespace vkr {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool TryStrToInt(const QByteArray& text, int32_t& value) {
    int i = 0, n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    while (n > i && isBlank(text[n - 1]))
        --n;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    // Nothing left after sign and prefix, as in "", "-", "$" or "0x", is no number.
    if (i >= n) return false;
    int64_t acc = 0;
    for (; i < n; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0 || d >= base) return false;
        acc = acc * base + d;
        // Stopping just above 32 bits keeps the next multiplication far inside int64_t, however
        // many digits follow.
        if (acc > 0x100000000LL) return false;
    }
    if (base == 16 && !neg && acc <= 0xFFFFFFFFLL) {
        // Hexadecimal fills all 32 bits, as "$FFFFFFFF" gives -1.
        value = static_cast<int32_t>(static_cast<uint32_t>(acc));
        return true;
    }
    // Decimal and negative hexadecimal values must fit the signed range: "-$80000000" gives
    // -2147483648, while "4294967295" and "-$FFFFFFFF" are refused.
    if (neg) acc = -acc;
    if (acc < INT32_MIN || acc > INT32_MAX) return false;
    value = static_cast<int32_t>(acc);
    return true;
}

int32_t StrToInt(const QByteArray& text) {
    int32_t v = 0;
    if (!TryStrToInt(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(BytesToText(text)));
    return v;
}

int32_t StrToInt(const QString& text) {
    int32_t v = 0;
    if (!TryStrToInt(text.toLatin1(), v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

bool TryStrToBool(const QByteArray& text, bool& value) {
    int32_t n = 0;
    // Any integer form counts, so "$0" is false and "-1" true; a number out of range falls through
    // to the words and fails there.
    if (TryStrToInt(text, n)) {
        value = n != 0;
        return true;
    }
    const QByteArray u = AsciiUpper(text.trimmed());
    if (u == "TRUE") {
        value = true;
        return true;
    }
    if (u == "FALSE") {
        value = false;
        return true;
    }
    return false;
}

bool StrToBool(const QByteArray& text) {
    bool v = false;
    if (!TryStrToBool(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(BytesToText(text)));
    return v;
}

bool StrToBool(const QString& text) {
    bool v = false;
    if (!TryStrToBool(text.toLatin1(), v))
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    return v;
}

QByteArray AsciiUpper(const QByteArray& text) {
    QByteArray r = text;
    // Iterating the non-const copy detaches it from the shared data, so the caller's text keeps
    // its case.
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

} // namespace vkr
