#pragma once
// TORNEX format 97 frames: "*a", 16-bit length (high byte first), address,
// signature, instruction, data, checksum, CR. The length counts the bytes after
// the length field (n + 5); the whole frame is n + 9 bytes.

#include "platform/uConvert.h"

#include <cstdint>

namespace vkr {

enum : uint16_t {
    r97Ok = 0,
    r97TooShort = 1,
    r97NoStart = 2,
    r97NoFormat = 3,
    r97BadLength = 4,
    r97BadChecksum = 5,
    r97NoEnd = 6,
};

constexpr int kTornex97MaxData = 65530;

// 255 minus the 8-bit sum of all bytes.
uint8_t Tornex97Checksum(const TBytes& data);

// Complete request frame. More than 65 530 data bytes raises ERangeError.
TBytes Tornex97Frame(uint8_t address, uint8_t signature, uint8_t instruction, const TBytes& data = {});

// Envelope check of a received frame; the first failing test decides the code.
// Usable as a Query completion test (0 = complete).
uint16_t Tornex97CheckReply(const TBytes& reply);

// Frames inside a longer byte string (several answers run together, bytes left over):
// Tornex97FrameAt gives the length of the frame starting at pos that passes the check
// whole and is at most maxLength bytes long, 0 when none starts there.
qsizetype Tornex97FrameAt(const TBytes& bytes, qsizetype pos, qsizetype maxLength);
// Whether bytes may still grow into such a frame: the start of one, not yet complete.
bool Tornex97IsFramePrefix(const TBytes& bytes, qsizetype maxLength);
// The address field of a frame (byte 4).
inline uint8_t Tornex97Address(const TBytes& frame) {
    return static_cast<uint8_t>(frame[4]);
}

} // namespace vkr
