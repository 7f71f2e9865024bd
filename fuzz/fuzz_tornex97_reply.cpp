// Tornex97CheckReply and the frame finders on any bytes, and the frame builder fed back into it.
// Input: the reply to check; its first three bytes and the rest also serve as
// address, signature, instruction and data of a frame to build.

#include "fuzz/uFuzzSupport.h"
#include "protocols/uTornex97.h"

using namespace vkr;
using namespace vkr::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TBytes reply = Bytes(data, size);
    const uint16_t code = Tornex97CheckReply(reply);
    Check(code <= r97NoEnd, "a result code outside 0..6");
    if (code == r97Ok) {
        const auto byte = [&](qsizetype i) { return static_cast<uint8_t>(reply[i]); };
        Check(reply.size() >= 8, "a short reply accepted");
        Check(reply.size() == byte(2) * 256 + byte(3) + 4, "a reply accepted with the wrong length");
        Check(reply[0] == '*' && reply[1] == 'a' && reply.endsWith('\r'),
              "a reply accepted without its marks");
        Check(Tornex97Checksum(reply.left(reply.size() - 2)) == byte(reply.size() - 2),
              "a reply accepted with a wrong checksum");
    }
    // Frames found inside the bytes pass the check whole and fit the bound; a frame's start
    // is never a whole frame.
    for (qsizetype pos = 0; pos < reply.size(); ++pos) {
        const qsizetype n = Tornex97FrameAt(reply, pos, 256);
        Check(n >= 0 && n <= 256 && pos + n <= reply.size(), "a frame found outside the bytes or the bound");
        if (n) Check(Tornex97CheckReply(reply.mid(pos, n)) == r97Ok, "a frame found that fails the check");
    }
    Check(!(Tornex97IsFramePrefix(reply, 256) && code == r97Ok), "a whole frame taken for a frame's start");

    // The same bytes as one more chunk arriving: still a code, never a crash.
    Check(Tornex97CheckReply(reply + reply) <= r97NoEnd, "a result code outside 0..6");

    if (size >= 3) {
        const TBytes payload = reply.mid(3);
        const TBytes frame = Tornex97Frame(data[0], data[1], data[2], payload);
        Check(frame.size() == payload.size() + 9, "a frame of the wrong size");
        Check(Tornex97CheckReply(frame) == r97Ok, "a built frame fails the reply check");
    }
    return 0;
}
