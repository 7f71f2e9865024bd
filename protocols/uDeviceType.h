#pragma once
// Device type codes of a find, shared by the scanner, the VKR probe and the found-module list.

#include <cstdint>

namespace vkr {

enum TDeviceType : uint8_t {
    dtUnknown = 0,           // VKR probe: type letters not in its table
    dtModem = 1,             // modem test
    dtVkrTemperature = 2,    // VKR probe "VKR"
    dtVkrHumidity = 3,       // VKR probe "NDW"
    dtVkrAnalog = 4,         // VKR probe "PZB"
    dtVkrIo = 5,             // VKR probe "LXF"
    dtVkrDisplay = 6,        // VKR probe "GMJ"
    dtTornexDevice = 7,      // TORNEX sweep, no type name recognised
    dtTornexTemperature = 8, // TORNEX reply holds "VKR"
    dtTornexHumidity = 9,    // ... "YFC"
    dtTornexIoBoard = 10,    // ... "BREXO"
    dtTornexRegulation = 11, // ... "KORF"
};

// What the VKR probe reports when nothing arrived.
constexpr uint8_t kVkrNoAnswer = 255;

} // namespace vkr
