// The trace receiver's printer. Input: a clock of four bytes (signed, so times
// out of range occur), the size the sender claims, then the datagram.

#include "fuzz/uFuzzSupport.h"
#include "tools/vkrtrace/uTraceReceiver.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace vkr;
using namespace vkr::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TTraceClock clock;
    clock.hour = in.ConsumeIntegral<int>();
    clock.minute = in.ConsumeIntegral<int>();
    clock.second = in.ConsumeIntegral<int>();
    clock.millisecond = in.ConsumeIntegral<int>();
    const size_t claimed = in.ConsumeIntegral<uint32_t>();
    const std::string datagram = in.ConsumeRemainingBytesAsString();

    std::string line;
    RunGuarded([&] { line = FormatTraceLine(clock, datagram, claimed); });
    if (datagram.empty()) {
        Check(line.empty(), "a line for an empty datagram");
        return 0;
    }
    for (const char c : line)
        Check(c >= 0x20 && c <= 0x7E, "an unprintable byte in the line");
    // Per data byte three characters of hex and one of text, plus head and tail.
    Check(line.size() >= (datagram.size() - 1) * 4 && line.size() <= (datagram.size() - 1) * 4 + 160,
          "a line of unexpected length");
    const std::string_view dir = std::string_view(line).substr(line.find(' ') + 1, 2);
    const unsigned char d = static_cast<unsigned char>(datagram[0]);
    Check(d == 1 ? dir == "->" : d == 2 ? dir == "<-" : dir[0] == '?', "the direction mark does not match");
    return 0;
}
