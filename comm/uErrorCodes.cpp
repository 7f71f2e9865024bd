/*
 * Pairs a fixed table of codes and texts with one last error shared by the whole process. Setting
 * and clearing change code and message together under the mutex. The two getters lock separately,
 * so their results belong together only if no error is set between the calls.
 */
#include "comm/uErrorCodes.h"

#include "platform/uExceptions.h"

#include <mutex>

namespace vkr {

namespace {

// Lookup is a linear search, so it does not depend on the order. The FTD texts sit at ERR_FTD_BASE
// plus the status: status 4 gives 0x20000068, "FTD error - IO Error."
const TDllErrorEntry kTable[] = {
    {0x20000001, "Undefined error."},
    {0x20000002, "Exception raised."},
    {0x20000003, "API Error."},
    {0x20000004, "Need more buffer size."},
    {0x20000005, "Invalid handle."},
    {0x20000006, "Bad parameters in connection string."},
    {0x20000007, "Index out of band."},
    {0x20000008, "Required data not available."},
    {0x20000009, "Invalid parameters."},
    {0x20000010, "Device is not available."},
    {0x20000011, "No response from device."},
    {0x20000012, "Connection failure."},
    {0x20000013, "Not supported."},
    {0x20000014, "Action not successfull."},
    {0x20000015, "Required dynamic library missing."},
    {0x20000016, "Undefined critical error."},
    {0x20000000, "FTD Dll was not correctly loaded."},
    {0x20000065, "FTD error - Invalid handle."},
    {0x20000066, "FTD error - Device not found."},
    {0x20000067, "FTD error - Device not opened."},
    {0x20000068, "FTD error - IO Error."},
    {0x20000069, "FTD error - Insufficient resources."},
    {0x2000006A, "FTD error - Invalid parameter."},
};

// Only the main thread sets the last error; the mutex keeps a stray reader from
// another thread from seeing a half-written message.
std::mutex gMutex;
int32_t gCode = 0;
TBytes gMessage;

} // namespace

const TDllErrorEntry* DllErrorTable(int* count) {
    // count may be null; the table is static, so the caller must not free it.
    if (count) *count = static_cast<int>(std::size(kTable));
    return kTable;
}

TBytes DllErrorTableMessage(int32_t code) {
    for (const auto& e : kTable)
        if (e.code == code) return TBytes(e.message);
    return {};
}

int32_t SetDllError(int32_t code, const TBytes& message) {
    // A code outside the table, such as 0x2000006B, given without a message stores an empty text.
    const TBytes text = message.isEmpty() ? DllErrorTableMessage(code) : message;
    std::lock_guard<std::mutex> g(gMutex);
    gCode = code;
    gMessage = text;
    return code;
}

int32_t SetDllErrorFromException(const std::exception* e) {
    if (!e) return ClearDllError();
    // Exception carries its text in Message(), which needs converting to bytes; other types supply
    // what() as it is. If either is empty, SetDllError falls back to "Exception raised."
    if (const auto* ve = dynamic_cast<const Exception*>(e))
        return SetDllError(ERR_EXCEPTION, TextToBytes(ve->Message()));
    return SetDllError(ERR_EXCEPTION, TBytes(e->what()));
}

int32_t ClearDllError() {
    std::lock_guard<std::mutex> g(gMutex);
    gCode = 0;
    gMessage.clear();
    return 0;
}

int32_t DllErrorCode() {
    std::lock_guard<std::mutex> g(gMutex);
    return gCode;
}

TBytes DllErrorMessage() {
    // The copy is made while the lock is still held.
    std::lock_guard<std::mutex> g(gMutex);
    return gMessage;
}

} // namespace vkr
