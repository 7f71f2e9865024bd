/*
 * Cuts a connection string into entries and looks up values by name, in two ways. The free
 * functions use the bytes as written, while TConnectionStringReader removes spaces from names and
 * values first. Both split through SplitConnectionEntries, so they agree on where an entry ends.
 */
#include "comm/uConnectionString.h"

namespace vkr {

namespace {
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAsciiText(const char* a, qsizetype na, const char* b, qsizetype nb) {
    if (na != nb) return false;
    for (qsizetype i = 0; i < na; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}
} // namespace

QList<TBytes> SplitConnectionEntries(const TBytes& text) {
    QList<TBytes> out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // i runs one past the last byte so that a final entry without a separator is closed too:
    // "a=1;b=2" yields "a=1" at i = 3 and "b=2" at i = 7.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n) {
            const char c = text[i];
            if (c != ';' && c != '\r' && c != '\n') continue;
        }
        // Empty pieces (";;", a trailing ";", the gap inside CR LF) are not entries.
        if (i > start) out.append(text.mid(start, i - start));
        start = i + 1;
    }
    return out;
}

bool FindConnectionValue(const QList<TBytes>& entries, const TBytes& name, TBytes& value) {
    // Without this test an empty name would match an entry such as "=5".
    if (name.isEmpty()) return false;
    for (const TBytes& e : entries) {
        const qsizetype eq = e.indexOf('=');
        if (eq < 0) continue;
        if (SameAsciiText(e.constData(), eq, name.constData(), name.size())) {
            value = e.mid(eq + 1);
            return true;
        }
    }
    return false;
}

bool ReadConnectionValue(const TBytes& text, const TBytes& name, TBytes& value) {
    return FindConnectionValue(SplitConnectionEntries(text), name, value);
}

bool IsActiveValue(const TBytes& value) {
    return AsciiUpper(value) == "TRUE" || value == "1";
}

TBytes NormalizeFactoryConnectionString(const TBytes& text) {
    TBytes out;
    out.reserve(text.size());
    for (const char c : text) {
        // Dropping the old line ends first leaves CR standing for ";" alone: "pro\r\nvider=x;a=1"
        // becomes "provider=x\ra=1".
        if (c == '\r' || c == '\n' || c == ' ') continue;
        out.append(c == ';' ? '\r' : c);
    }
    return out;
}

TBytes TConnectionStringReader::WithoutBlanks(TBytes text) {
    text.replace(' ', TBytes());
    return text;
}

bool TConnectionStringReader::SameName(const TBytes& a, const TBytes& b) {
    // Entries without "=" are stored with an empty name, so two empty names must not count as
    // equal.
    return !a.isEmpty() && AsciiUpper(a) == AsciiUpper(b);
}

TConnectionStringReader::TConnectionStringReader(const TBytes& text) {
    for (const TBytes& e : SplitConnectionEntries(text)) {
        const qsizetype eq = e.indexOf('=');
        // An entry without "=" keeps only its text: no lookup finds it, yet OtherEntries still
        // returns it.
        entries_.append(eq < 0 ? TEntry{TBytes(), TBytes(), e}
                               : TEntry{WithoutBlanks(e.left(eq)), WithoutBlanks(e.mid(eq + 1)), e});
    }
}

bool TConnectionStringReader::Value(const TBytes& name, TBytes& value) const {
    for (const TEntry& e : entries_)
        if (SameName(e.name, name)) {
            value = e.value;
            return true;
        }
    return false;
}

bool TConnectionStringReader::Has(const TBytes& name) const {
    TBytes ignored;
    return Value(name, ignored);
}

TBytes TConnectionStringReader::Provider() const {
    TBytes v;
    return Value("provider", v) ? v : TBytes();
}

bool TConnectionStringReader::NamesProvider(const TBytes& provider) const {
    TBytes v;
    // Only the stored value has lost its spaces, so provider must be passed without them.
    return Value("provider", v) && AsciiUpper(v) == AsciiUpper(provider);
}

// Leaves out every "provider" entry, repeated ones included, although lookups use just the first.
QList<TBytes> TConnectionStringReader::OtherEntries() const {
    QList<TBytes> out;
    for (const TEntry& e : entries_)
        if (!SameName(e.name, "provider")) out.append(e.text);
    return out;
}

} // namespace vkr
