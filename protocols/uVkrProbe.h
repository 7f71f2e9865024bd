#pragma once
// The VKR probe: asks one one-character address whether a module is there and which kind.
//
// Request "T" <address> "?" in three separate writes with 5 ms pauses; the reply is what
// has arrived 150 ms later. A module answered when the reply has at least 10 characters and
// its second character is the address; characters 3-5 (upper-cased) are its type code. A
// reply that begins with exactly the three bytes sent (a line that echoes) is judged
// without them; the reply out-parameter still holds everything that arrived.
//
//   situation                                result  deviceType             reply
//   no channel, or channel not open          false   left unchanged         empty
//   nothing arrived (or only the echo)       false   255 (kVkrNoAnswer)     empty (the echo)
//   reply too short or another address       false   0                      the reply
//   a module answered                        true    2-6 by code, else 0    the reply
//
// The probe holds the channel lock throughout (it is re-entrant: the scanner holds it too).
// The three writes are kept from the trace hook (for this channel only) and the whole request
// is then traced once as sent. Exceptions from the channel pass to the caller, after the lock
// has been left.

#include "comm/uci_ICommunicationInterface.h"
#include "protocols/uDeviceType.h"

#include <cstdint>

namespace vkr {

// The probe's pauses: before, between and after the three writes, and the wait for the reply.
constexpr uint32_t kVkrWritePauseMs = 5;
constexpr uint32_t kVkrReplyWaitMs = 150;
// The shortest answer that counts as a module's.
constexpr int kVkrMinAnswerChars = 10;

// The request for address: "T" <address> "?" (also what a line that echoes returns first).
TBytes VkrRequest(uint8_t address);

// When the bytes of an answer arrived, in milliseconds after the wait began (-1: none did).
struct TArrival {
    int32_t firstMs = -1;
    int32_t lastMs = -1;
};
// Waits ms as Sleep does; with arrival, looks at the channel's input count every millisecond
// meanwhile and notes when bytes first came and when more last came (nothing is read).
void WaitWatching(ICommunicationInterface* channel, uint32_t ms, TArrival* arrival);

// replyWaitMs: the wait between the request and reading (vkrscan may set another);
// arrival: when given, the wait notes when the reply's bytes came (WaitWatching).
bool VkrProbeReply(ICommunicationInterface* channel, uint8_t address, uint8_t& deviceType, TBytes& reply,
                   uint32_t replyWaitMs = kVkrReplyWaitMs, TArrival* arrival = nullptr);
// The probe's verdict on what arrived for address (the last three rows above).
bool VkrClassifyReply(const TBytes& reply, uint8_t address, uint8_t& deviceType);
bool VkrProbe(ICommunicationInterface* channel, uint8_t address, uint8_t& deviceType,
              uint32_t replyWaitMs = kVkrReplyWaitMs);

// Device type of a VKR type code (compared after ASCII upper-casing); 0 when not listed.
uint8_t VkrTypeOfCode(const TBytes& code);

} // namespace vkr
