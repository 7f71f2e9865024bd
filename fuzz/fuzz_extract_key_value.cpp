// ExtractKeyValue, the settings frames' plain key search. Input: a name of up
// to 16 bytes, then the text.

#include "fuzz/uFuzzSupport.h"
#include "settings_ui/uWxCfgFrame.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace vkr;
using namespace vkr::fuzz;

// An empty name counts as not found, although indexOf would report it at 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string nameText = in.ConsumeRandomLengthString(16);
    const TBytes name(nameText.data(), static_cast<qsizetype>(nameText.size()));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const TBytes text(rest.data(), static_cast<qsizetype>(rest.size()));

    // Stays in place unless ExtractKeyValue assigns the value, which makes an untouched result
    // visible.
    TBytes value = "untouched";
    RunGuarded([&] { ExtractKeyValue(text, name, value); });
    const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
    if (at < 0) {
        Check(value == "untouched", "the value changed although the name is not in the text");
        return 0;
    }
    Check(!value.contains(';'), "a value running past its ';'");
    // One character after the name is skipped, whatever it is. With name "ab" and text "ab=12;c",
    // at is 0, from is 3 and the value may be "12", the start of "12;c".
    const qsizetype from = at + name.size() + 1;
    Check(from >= text.size() ? value.isEmpty() : text.mid(from).startsWith(value),
          "the value is not the text after the name");
    return 0;
}
