/*
 * Builds TORNEX frames and recognises them in received bytes. Building and checking share one
 * checksum, taken over everything before the checksum byte. A reply can be judged as a whole with
 * an error code, or searched for frames at a given position when several may have run together.
 */
#include "protocols/uTornex97.h"

#include "platform/uExceptions.h"
#include "protocols/uDeviceType.h"

namespace vkr {

uint8_t Tornex97Checksum(const TBytes& data) {
    uint8_t sum = 0;
    for (char c : data)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return static_cast<uint8_t>(255 - sum);
}

TBytes Tornex97Frame(uint8_t address, uint8_t signature, uint8_t instruction, const TBytes& data) {
    // 65530 + 5 = 65535 is the largest value the two length bytes can hold.
    if (data.size() > kTornex97MaxData) throw ERangeError();
    // Address, signature, instruction, checksum and CR make up the 5: two data bytes give length 7
    // and a frame of 11 bytes.
    const int length = static_cast<int>(data.size()) + 5;
    TBytes f;
    f.reserve(length + 4);
    f.append('*').append('a');
    f.append(static_cast<char>((length >> 8) & 0xFF)).append(static_cast<char>(length & 0xFF));
    f.append(static_cast<char>(address))
        .append(static_cast<char>(signature))
        .append(static_cast<char>(instruction));
    f.append(data);
    f.append(static_cast<char>(Tornex97Checksum(f)));
    f.append('\r');
    return f;
}

uint16_t Tornex97CheckReply(const TBytes& reply) {
    const qsizetype n = reply.size();
    // Must come first, as the tests below index up to byte 3 and back to n - 2.
    if (n < 8) return r97TooShort;
    if (reply[0] != '*') return r97NoStart;
    if (reply[1] != 'a') return r97NoFormat;
    const int length = static_cast<uint8_t>(reply[2]) * 256 + static_cast<uint8_t>(reply[3]);
    if (n != length + 4) return r97BadLength;
    if (Tornex97Checksum(reply.left(n - 2)) != static_cast<uint8_t>(reply[n - 2])) return r97BadChecksum;
    if (reply[n - 1] != '\r') return r97NoEnd;
    return r97Ok;
}

qsizetype Tornex97FrameAt(const TBytes& bytes, qsizetype pos, qsizetype maxLength) {
    const qsizetype n = bytes.size() - pos;
    if (pos < 0 || n < 8 || bytes[pos] != '*' || bytes[pos + 1] != 'a') return 0;
    const qsizetype total =
        static_cast<uint8_t>(bytes[pos + 2]) * 256 + static_cast<uint8_t>(bytes[pos + 3]) + 4;
    // A frame that is not wholly there yet also gives 0; Tornex97IsFramePrefix tells that case
    // apart at the start of the bytes.
    if (total < 8 || total > n || total > maxLength) return 0;
    uint8_t sum = 0;
    for (qsizetype i = pos; i < pos + total - 2; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
    if (static_cast<uint8_t>(255 - sum) != static_cast<uint8_t>(bytes[pos + total - 2])) return 0;
    return bytes[pos + total - 1] == '\r' ? total : 0;
}

bool Tornex97IsFramePrefix(const TBytes& bytes, qsizetype maxLength) {
    const qsizetype n = bytes.size();
    if (n == 0 || bytes[0] != '*') return false;
    if (n >= 2 && bytes[1] != 'a') return false;
    if (n < 4) return true;
    const qsizetype total = static_cast<uint8_t>(bytes[2]) * 256 + static_cast<uint8_t>(bytes[3]) + 4;
    // With length bytes 0 and 7 the total is 11: 10 bytes are still a prefix, 11 are not, whether
    // or not their checksum holds.
    return total >= 8 && total <= maxLength && n < total;
}

uint8_t TornexDeviceType(const TBytes& reply) {
    const TBytes u = AsciiUpper(reply);
    // The first match wins, so a reply holding both VKR and KORF counts as temperature.
    if (u.contains("VKR")) return dtTornexTemperature;
    if (u.contains("YFC")) return dtTornexHumidity;
    if (u.contains("BREXO")) return dtTornexIoBoard;
    if (u.contains("KORF")) return dtTornexRegulation;
    return dtTornexDevice;
}

} // namespace vkr
