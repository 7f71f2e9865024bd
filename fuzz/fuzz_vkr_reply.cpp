// The VKR probe's verdict on what arrived. Input: the address, then the reply.

#include "fuzz/uFuzzSupport.h"
#include "protocols/uVkrProbe.h"

using namespace vkr;
using namespace vkr::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t address = data[0];
    const TBytes text = Bytes(data + 1, size - 1);
    uint8_t type = 0xAA;
    const bool found = VkrClassifyReply(text, address, type);
    // The echo of the request is not part of the answer.
    const TBytes echo = TBytes("T") + char(address) + '?';
    const TBytes reply = text.startsWith(echo) ? text.mid(3) : text;
    if (reply.isEmpty()) {
        Check(!found && type == kVkrNoAnswer, "silence taken for an answer");
    } else if (found) {
        Check(reply.size() >= 10 && static_cast<uint8_t>(reply[1]) == address,
              "a module found in a foreign reply");
        Check(type == dtUnknown || (type >= dtVkrTemperature && type <= dtVkrDisplay),
              "a VKR find of a non-VKR type");
    } else {
        Check(type == dtUnknown, "a refused reply with a device type");
    }
    const uint8_t byCode = VkrTypeOfCode(reply.left(3));
    Check(byCode == dtUnknown || (byCode >= dtVkrTemperature && byCode <= dtVkrDisplay),
          "a type code outside the table");
    return 0;
}
