#pragma once
// Result codes for operations that report failure by a code instead of raising
// (the FTDI device listing), with their English texts, and the process-wide last
// error: a code (0 = none) and a message.

#include "platform/uConvert.h"

#include <cstdint>
#include <exception>

namespace vkr {

constexpr int32_t ERR_UNDEFINED = 0x20000001;
constexpr int32_t ERR_EXCEPTION = 0x20000002;
constexpr int32_t ERR_API = 0x20000003;
constexpr int32_t ERR_NEED_MORE_BUFFER = 0x20000004;
constexpr int32_t ERR_INVALID_HANDLE = 0x20000005;
constexpr int32_t ERR_BAD_CONNECTION_STRING = 0x20000006;
constexpr int32_t ERR_INDEX_OUT_OF_BAND = 0x20000007;
constexpr int32_t ERR_DATA_NOT_AVAILABLE = 0x20000008;
constexpr int32_t ERR_INVALID_PARAMETERS = 0x20000009;
// The table goes on at ...10 after ...09: the codes are used as they stand.
constexpr int32_t ERR_DEVICE_NOT_AVAILABLE = 0x20000010;
constexpr int32_t ERR_NO_RESPONSE = 0x20000011;
constexpr int32_t ERR_CONNECTION_FAILURE = 0x20000012;
constexpr int32_t ERR_NOT_SUPPORTED = 0x20000013;
constexpr int32_t ERR_ACTION_FAILED = 0x20000014;
constexpr int32_t ERR_LIBRARY_MISSING = 0x20000015;
constexpr int32_t ERR_CRITICAL = 0x20000016;
constexpr int32_t ERR_FTD_NOT_LOADED = 0x20000000;
// A D2XX status s other than 0 is reported as ERR_FTD_BASE + s.
constexpr int32_t ERR_FTD_BASE = 0x20000064;

struct TDllErrorEntry {
    int32_t code;
    const char* message;
};

// The 23 known codes with their texts, in table order.
const TDllErrorEntry* DllErrorTable(int* count);
// The table's text for code; empty for a code not in the table.
TBytes DllErrorTableMessage(int32_t code);

// Sets the last error. An empty message takes the table's text for the code
// (empty when the code is not in the table); a given message always wins.
// Returns code.
int32_t SetDllError(int32_t code, const TBytes& message = TBytes());
// With an exception: ERR_EXCEPTION and the exception's own message. Without one
// (nullptr): ClearDllError. Returns the code now set.
int32_t SetDllErrorFromException(const std::exception* e);
// Code 0, empty message; returns 0.
int32_t ClearDllError();

int32_t DllErrorCode();
TBytes DllErrorMessage();

} // namespace vkr
