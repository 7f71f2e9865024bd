#pragma once
// Connection strings: name=value entries separated by ";" (or by line ends, which
// the factory puts in place of ";"). The name is everything before the first "=",
// the value everything after it, so a value may itself hold "=". Names compare
// without regard to ASCII case and the first entry with a name counts. Empty
// entries are ignored; an entry without "=" has no name and is never found.
// Nothing is trimmed here: blanks are part of names and values.

#include "platform/uConvert.h"

#include <QList>

namespace vkr {

// Splits at ";", CR and LF; a CR LF pair ends one entry. Empty entries are dropped.
QList<TBytes> SplitConnectionEntries(const TBytes& text);

// Value of the first entry named name (ASCII case ignored) among already split entries.
// False, and value untouched, when there is none; an empty name is never found.
bool FindConnectionValue(const QList<TBytes>& entries, const TBytes& name, TBytes& value);

// The same on a whole connection string.
bool ReadConnectionValue(const TBytes& text, const TBytes& name, TBytes& value);

// The entries of one connection string, split once, for channels that read several keys.
class TConnectionEntries {
public:
    TConnectionEntries() = default;
    explicit TConnectionEntries(const TBytes& text) : entries_(SplitConnectionEntries(text)) {}
    bool Value(const TBytes& name, TBytes& value) const { return FindConnectionValue(entries_, name, value); }
    bool Has(const TBytes& name) const {
        TBytes ignored;
        return Value(name, ignored);
    }
    const QList<TBytes>& Entries() const { return entries_; }

private:
    QList<TBytes> entries_;
};

// The "active" entry's rule: "TRUE" in any case, or "1", means yes; anything else no.
bool IsActiveValue(const TBytes& value);

// The factory's rewriting before it looks at the entries: every CR, LF and space
// removed wherever it stands, then every ";" replaced by a CR.
TBytes NormalizeFactoryConnectionString(const TBytes& text);

// The one reader of connection strings, for the provider factory and every settings frame:
// entries split at ";" and line ends, blanks dropped from names and values, names and the
// provider's value compared without regard to ASCII case, the first entry of a name counts.
// Each entry's own text is kept, so a frame can write back what it has no control for. (The
// factory first applies NormalizeFactoryConnectionString, which joins a name broken by a line end.)
class TConnectionStringReader {
public:
    explicit TConnectionStringReader(const TBytes& text);
    // Whether the "provider" entry names provider.
    bool NamesProvider(const TBytes& provider) const;
    bool Value(const TBytes& name, TBytes& value) const;
    bool Has(const TBytes& name) const;
    // The provider's name, blanks removed; empty when there is none.
    TBytes Provider() const;
    // Whether two entry names are the same name (neither empty, ASCII case ignored).
    static bool SameName(const TBytes& a, const TBytes& b);
    // name without blanks, as the reader compares it.
    static TBytes WithoutBlanks(TBytes text);
    // Every entry as written (empty ones left out), except "provider".
    QList<TBytes> OtherEntries() const;

private:
    struct TEntry {
        TBytes name;  // blanks removed; empty for an entry without "="
        TBytes value; // blanks removed
        TBytes text;  // as written
    };
    QList<TEntry> entries_;
};

} // namespace vkr
