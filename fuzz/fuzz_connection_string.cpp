// The connection-string reader and the conversions its values go through:
// splitting, lookup by name, the factory's rewriting, "active", integers and
// Booleans. Input: a name of up to 16 bytes, then the text.

#include "comm/uConnectionString.h"
#include "fuzz/uFuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace vkr;
using namespace vkr::fuzz;

namespace {
bool IsSeparator(char c) {
    return c == ';' || c == '\r' || c == '\n';
}

// The raising and the Try form of each conversion must accept the same texts and give the same
// value; RunGuarded's result stands for the raising form having returned.
void CheckConversions(const TBytes& text) {
    int32_t tried = 0;
    const bool isInt = TryStrToInt(text, tried);
    int32_t raised = 0;
    const bool ok = RunGuarded([&] { raised = StrToInt(text); });
    Check(ok == isInt, "StrToInt and TryStrToInt disagree");
    if (isInt) {
        Check(raised == tried, "StrToInt and TryStrToInt give different values");
        // The number is written out and read again; the input text is not compared, since one
        // integer can have several spellings.
        Check(StrToInt(TBytes::number(tried)) == tried, "an integer does not survive its decimal text");
    }
    bool b = false;
    const bool isBool = TryStrToBool(text, b);
    bool rb = false;
    Check(RunGuarded([&] { rb = StrToBool(text); }) == isBool, "StrToBool and TryStrToBool disagree");
    if (isBool) Check(rb == b, "StrToBool and TryStrToBool give different values");
    // Whatever reads as an integer must also read as a Boolean: 0 is false, 2 is true.
    if (isInt) Check(isBool && b == (tried != 0), "a number is not read as its Boolean");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string nameText = in.ConsumeRandomLengthString(16);
    const TBytes name(nameText.data(), static_cast<qsizetype>(nameText.size()));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const TBytes text(rest.data(), static_cast<qsizetype>(rest.size()));

    const QList<TBytes> entries = SplitConnectionEntries(text);
    qsizetype kept = 0;
    for (const TBytes& e : entries) {
        Check(!e.isEmpty(), "an empty entry");
        for (const char c : e)
            Check(!IsSeparator(c), "a separator inside an entry");
        kept += e.size();
    }
    // Only separators may vanish. In "a=1;;b=2" 2 of 8 bytes are separators, so the two entries
    // must hold 6.
    qsizetype expected = 0;
    for (const char c : text)
        expected += IsSeparator(c) ? 0 : 1;
    Check(kept == expected, "bytes lost or invented by the split");

    TBytes value = "untouched";
    const bool found = FindConnectionValue(entries, name, value);
    if (found) {
        Check(!name.isEmpty(), "an empty name found");
        bool matched = false;
        // Repeats the lookup by hand: ASCII case is ignored, the first match wins and a name
        // containing '=' never matches. The size test comes first so that e[name.size()] stays
        // inside the entry.
        for (const TBytes& e : entries)
            if (e.size() > name.size() && e[name.size()] == '=' &&
                AsciiUpper(e.left(name.size())) == AsciiUpper(name) && !e.left(name.size()).contains('=')) {
                // The value is everything after the first '=', so the entry "Key=a=b" gives "a=b"
                // for the name "key".
                Check(e.mid(name.size() + 1) == value, "the value is not the first match's");
                matched = true;
                break;
            }
        Check(matched, "a value found for a name no entry has");
    } else {
        Check(value == "untouched", "the value changed although nothing was found");
    }
    TBytes again = "untouched";
    Check(ReadConnectionValue(text, name, again) == found && again == value, "ReadConnectionValue differs");
    const TConnectionEntries split(text);
    Check(split.Has(name) == found, "TConnectionEntries differs");

    const TBytes normalized = NormalizeFactoryConnectionString(text);
    Check(!normalized.contains(' ') && !normalized.contains('\n') && !normalized.contains(';'),
          "the factory's rewriting left a blank, a line feed or a ';'");
    // A ';' must be replaced by exactly one byte: "a=1; b=2" has 8 bytes, loses the blank and must
    // come out with 7.
    Check(normalized.size() == text.size() - text.count(' ') - text.count('\r') - text.count('\n'),
          "the factory's rewriting lost or invented bytes");

    // Without a match value is still "untouched", which must not count as active.
    if (IsActiveValue(value)) Check(value == "1" || AsciiUpper(value) == "TRUE", "a value taken as active");
    // Without a match the start of the text is converted instead, so the conversions still get
    // fuzzed bytes.
    CheckConversions(found ? value : text.left(64));
    return 0;
}
