/*
 * Routes FTDI calls through a table of function pointers, filled from libftd2xx.so or from a
 * substitute on the kernel driver. LoadFtdiLibrary chooses the source; until it has run, the FT_
 * wrappers return kFtNotLoaded, and UnloadFtdiLibrary brings that state back. Loading and
 * unloading hold gLoadMutex, while the wrappers read the atomic slots without it. The device
 * listing functions sit on top: they check that listing is possible, call a wrapper, and turn bad
 * statuses and exceptions into the DLL error state.
 */
#include "serial/uFtd2xx.h"

#include "comm/uErrorCodes.h"
#include "serial/uFtdiKernel.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <mutex>

namespace vkr {

const char kFtdiLibraryName[] = "libftd2xx.so";
const char kFtdiNotLoadedMessage[] = "Library libftd2xx.so was not loaded.";

namespace {

// Indexes both kNames and gSlots, so the order here must match kNames entry for entry; a shifted
// entry would call a function through the wrong signature.
enum Slot {
    sWrite,
    sOpen,
    sClose,
    sRead,
    sSetBaudRate,
    sSetDataCharacteristics,
    sSetFlowControl,
    sResetDevice,
    sSetDtr,
    sClrDtr,
    sSetRts,
    sClrRts,
    sGetModemStatus,
    sSetChars,
    sPurge,
    sSetTimeouts,
    sGetQueueStatus,
    // Three slots share the symbol FT_ListDevices, so if the library lacks it, gMissing names it
    // three times.
    sListDevices1,
    sListDevices2,
    sListDevices3,
    sOpenEx,
    sGetDeviceInfoList,
    sCreateDeviceInfoList,
    sGetDeviceInfoDetail,
    sSetEventNotification,
    sEraseEE,
    sEE_Read,
    sEE_Program,
};

const char* const kNames[kFtdiSlotCount] = {
    "FT_Write",
    "FT_Open",
    "FT_Close",
    "FT_Read",
    "FT_SetBaudRate",
    "FT_SetDataCharacteristics",
    "FT_SetFlowControl",
    "FT_ResetDevice",
    "FT_SetDtr",
    "FT_ClrDtr",
    "FT_SetRts",
    "FT_ClrRts",
    "FT_GetModemStatus",
    "FT_SetChars",
    "FT_Purge",
    "FT_SetTimeouts",
    "FT_GetQueueStatus",
    "FT_ListDevices",
    "FT_ListDevices",
    "FT_ListDevices",
    "FT_OpenEx",
    "FT_GetDeviceInfoList",
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoDetail",
    "FT_SetEventNotification",
    "FT_EraseEE",
    "FT_EE_Read",
    "FT_EE_Program",
};

// Written while loading, before other threads run; atomics keep late readers
// (a test that unloads while a channel thread winds down) well defined.
std::atomic<void*> gSlots[kFtdiSlotCount];
// Stays null with the kernel substitute, so a non-null value means the real library is open.
std::atomic<void*> gLibrary{nullptr};
std::atomic<TFtdiBackend> gBackend{TFtdiBackend::None};
std::mutex gLoadMutex;
// Names the library did not export, each ended by CR; guarded by gLoadMutex.
TBytes gMissing;

// The cast is unchecked: F must be the exact signature of the function in slot s. The result is
// null when nothing is loaded or the name was not found.
template <class F> F slot(Slot s) {
    return reinterpret_cast<F>(gSlots[s].load(std::memory_order_acquire));
}

// The buffers the listing functions hand to FT_GetDeviceInfoDetail: far more than
// the 16 and 64 bytes the library writes.
constexpr int kInfoBufferSize = 256;

enum class Text { SerialNumber, Description };

// The listing can be served: a complete library, or the substitute with a readable sysfs.
bool canList() {
    // Takes gLoadMutex when the library is in use, so this must not be called with that mutex
    // held: it is not recursive.
    if (!IsFtdiLibraryLoaded()) return false;
    return gBackend.load() != TFtdiBackend::Kernel || KernelFtdiCanList();
}

enum class TChoice { Either, Kernel, Library };

// Unset or unrecognised values give Either: the library is tried first, then the kernel
// substitute. Case and surrounding blanks do not matter.
TChoice choiceFromEnvironment() {
    const QByteArray v = qgetenv("VKRSCANER_FTDI").trimmed().toLower();
    if (v == "kernel") return TChoice::Kernel;
    if (v == "d2xx") return TChoice::Library;
    return TChoice::Either;
}

// Serves both text queries. A null buffer asks for the size; otherwise length holds the buffer's
// size on entry. For a text of 4 characters, the size query sets length to 5, a buffer of 4 sets
// it to 5 with ERR_NEED_MORE_BUFFER, and a buffer of 5 is filled and length becomes 4.
int32_t getInfoText(Text which, int32_t index, char* buffer, int32_t& length) {
    ClearDllError();
    try {
        if (!canList()) return SetDllError(ERR_LIBRARY_MISSING, kFtdiNotLoadedMessage);
        char serial[kInfoBufferSize] = {};
        char description[kInfoBufferSize] = {};
        uint32_t flags = 0, type = 0, id = 0, locId = 0;
        FtHandle h = nullptr;
        const FtStatus st = FT_GetDeviceInfoDetail(static_cast<uint32_t>(index), flags, type, id, locId,
                                                   serial, description, h);
        // The offset keeps library statuses apart from this program's own codes.
        if (st != kFtOk) return SetDllError(ERR_FTD_BASE + static_cast<int32_t>(st));
        const char* src = which == Text::SerialNumber ? serial : description;
        // Bounded even if the library left no terminator.
        const int32_t len = static_cast<int32_t>(strnlen(src, kInfoBufferSize - 1));
        if (!buffer) {
            length = len + 1;
            return 0;
        }
        if (length < len + 1) {
            length = len + 1;
            return SetDllError(ERR_NEED_MORE_BUFFER);
        }
        std::memcpy(buffer, src, static_cast<size_t>(len));
        buffer[len] = '\0';
        // Without the terminator, unlike the size query, so a caller reusing the variable must set
        // it to the buffer size again.
        length = len;
        return 0;
    } catch (const std::exception& e) {
        return SetDllErrorFromException(&e);
    } catch (...) {
        return SetDllError(ERR_EXCEPTION);
    }
}

} // namespace

bool LoadFtdiLibrary() {
    std::lock_guard<std::mutex> g(gLoadMutex);
    // A repeated load changes nothing; a new VKRSCANER_FTDI value takes effect after
    // UnloadFtdiLibrary.
    if (gBackend.load() != TFtdiBackend::None) return true;
    gMissing.clear();
    const TChoice choice = choiceFromEnvironment();
    // RTLD_NOW makes unresolved symbols fail here, not at a later call. A forced kernel choice
    // skips the library and takes the path of a failed open.
    void* lib = choice == TChoice::Kernel ? nullptr : dlopen(kFtdiLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib) {
        for (int i = 0; i < kFtdiSlotCount; ++i) {
            void* p = dlsym(lib, kNames[i]);
            gSlots[i].store(p, std::memory_order_release);
            // A missing name does not fail the load: calls through the other slots work, but
            // IsFtdiLibraryLoaded reports false and listing is refused.
            if (!p) gMissing.append(kNames[i]).append('\r');
        }
        gLibrary.store(lib, std::memory_order_release);
        // Stored after the slots, so a thread that sees this backend finds the table filled.
        gBackend.store(TFtdiBackend::Library);
        return true;
    }
    // With the library demanded there is no fallback; the backend stays None and a later call
    // tries again.
    if (choice == TChoice::Library) return false;
    for (int i = 0; i < kFtdiSlotCount; ++i)
        gSlots[i].store(KernelFtdiFunction(kNames[i]), std::memory_order_release);
    gBackend.store(TFtdiBackend::Kernel);
    return true;
}

void UnloadFtdiLibrary() {
    std::lock_guard<std::mutex> g(gLoadMutex);
    // Emptied before the library is closed, so that later wrapper calls return kFtNotLoaded and do
    // not jump into unmapped code.
    for (auto& s : gSlots)
        s.store(nullptr, std::memory_order_release);
    // The exchange reads and clears the backend in one step, and the substitute's devices are
    // closed only if it was in use.
    if (gBackend.exchange(TFtdiBackend::None) == TFtdiBackend::Kernel) CloseAllKernelFtdi();
    if (void* lib = gLibrary.exchange(nullptr)) dlclose(lib);
    gMissing.clear();
}

TFtdiBackend FtdiBackend() {
    return gBackend.load();
}

QString FtdiBackendName() {
    switch (gBackend.load()) {
    case TFtdiBackend::Library:
        return QString::fromLatin1(kFtdiLibraryName);
    case TFtdiBackend::Kernel:
        return QStringLiteral("kernel driver (ftdi_sio)");
    default:
        return QStringLiteral("none");
    }
}

QString FtdiLastErrorText() {
    return gBackend.load() == TFtdiBackend::Kernel ? KernelFtdiLastError() : QString();
}

bool IsFtdiLibraryLoaded() {
    const TFtdiBackend b = gBackend.load(std::memory_order_acquire);
    if (b == TFtdiBackend::Kernel) return true;
    if (b != TFtdiBackend::Library) return false;
    // The lock is needed for gMissing, which is a plain byte string and not atomic like the
    // backend.
    std::lock_guard<std::mutex> g(gLoadMutex);
    return gMissing.isEmpty();
}

bool IsFtdiLibraryPresent() {
    // True even for a library with missing names, and false for the kernel substitute, where
    // IsFtdiLibraryLoaded is true.
    return gLibrary.load(std::memory_order_acquire) != nullptr;
}

TBytes FtdiMissingNames() {
    std::lock_guard<std::mutex> g(gLoadMutex);
    return gMissing;
}

const char* FtdiSlotName(int i) {
    return i >= 0 && i < kFtdiSlotCount ? kNames[i] : nullptr;
}

bool FtdiSlotResolved(int i) {
    return i >= 0 && i < kFtdiSlotCount && gSlots[i].load() != nullptr;
}

// The wrappers below follow this pattern: fetch the slot once, so that an unload between test and
// call cannot turn the pointer null, and pass references on as the pointers the C interface
// expects.
FtStatus FT_Write(FtHandle h, const void* data, uint32_t count, uint32_t& written) {
    auto f = slot<TFT_Write>(sWrite);
    return f ? f(h, const_cast<void*>(data), count, &written) : kFtNotLoaded;
}

FtStatus FT_Close(FtHandle h) {
    auto f = slot<TFT_Close>(sClose);
    return f ? f(h) : kFtNotLoaded;
}

FtStatus FT_Read(FtHandle h, void* buffer, uint32_t count, uint32_t& got) {
    auto f = slot<TFT_Read>(sRead);
    return f ? f(h, buffer, count, &got) : kFtNotLoaded;
}

FtStatus FT_SetBaudRate(FtHandle h, uint32_t baud) {
    auto f = slot<TFT_SetBaudRate>(sSetBaudRate);
    return f ? f(h, baud) : kFtNotLoaded;
}

FtStatus FT_SetDataCharacteristics(FtHandle h, uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
    auto f = slot<TFT_SetDataCharacteristics>(sSetDataCharacteristics);
    return f ? f(h, dataBits, stopBits, parity) : kFtNotLoaded;
}

FtStatus FT_ResetDevice(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sResetDevice);
    // Unlike its neighbours it also turns away a null handle, with the same status as a missing
    // function.
    return f && h ? f(h) : kFtNotLoaded;
}

FtStatus FT_SetDtr(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sSetDtr);
    return f ? f(h) : kFtNotLoaded;
}

FtStatus FT_ClrDtr(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sClrDtr);
    return f ? f(h) : kFtNotLoaded;
}

FtStatus FT_SetRts(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sSetRts);
    return f ? f(h) : kFtNotLoaded;
}

FtStatus FT_ClrRts(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sClrRts);
    return f ? f(h) : kFtNotLoaded;
}

FtStatus FT_Purge(FtHandle h, uint32_t mask) {
    auto f = slot<TFT_Purge>(sPurge);
    return f ? f(h, mask) : kFtNotLoaded;
}

FtStatus FT_GetQueueStatus(FtHandle h, uint32_t& rxBytes) {
    auto f = slot<TFT_GetQueueStatus>(sGetQueueStatus);
    return f ? f(h, &rxBytes) : kFtNotLoaded;
}

FtStatus FT_OpenEx(const char* serialNumber, uint32_t flags, FtHandle& h) {
    auto f = slot<TFT_OpenEx>(sOpenEx);
    return f ? f(const_cast<char*>(serialNumber), flags, &h) : kFtNotLoaded;
}

FtStatus FT_CreateDeviceInfoList(uint32_t& count) {
    auto f = slot<TFT_CreateDeviceInfoList>(sCreateDeviceInfoList);
    return f ? f(&count) : kFtNotLoaded;
}

FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t& flags, uint32_t& type, uint32_t& id,
                                uint32_t& locId, char* serialNumber, char* description, FtHandle& h) {
    auto f = slot<TFT_GetDeviceInfoDetail>(sGetDeviceInfoDetail);
    return f ? f(index, &flags, &type, &id, &locId, serialNumber, description, &h) : kFtNotLoaded;
}

FtStatus FT_SetEventNotification(FtHandle h, uint32_t mask, TFtEventHandle* event) {
    auto f = slot<TFT_SetEventNotification>(sSetEventNotification);
    return f ? f(h, mask, event) : kFtNotLoaded;
}

FtStatus FT_EraseEE(FtHandle h) {
    auto f = slot<TFT_HandleOnly>(sEraseEE);
    return f ? f(h) : kFtNotLoaded;
}

// Returns -1 on failure, with the reason in the DLL error state, so 0 means that the listing
// worked and found no device.
int32_t FtdiDeviceCount() {
    ClearDllError();
    try {
        if (!canList()) {
            SetDllError(ERR_LIBRARY_MISSING, kFtdiNotLoadedMessage);
            return -1;
        }
        uint32_t n = 0;
        const FtStatus st = FT_CreateDeviceInfoList(n);
        if (st != kFtOk) {
            SetDllError(ERR_FTD_BASE + static_cast<int32_t>(st));
            return -1;
        }
        return static_cast<int32_t>(n);
    } catch (const std::exception& e) {
        SetDllErrorFromException(&e);
    } catch (...) {
        SetDllError(ERR_EXCEPTION);
    }
    return -1;
}

int32_t FtdiGetSerialNumber(int32_t index, char* buffer, int32_t& length) {
    return getInfoText(Text::SerialNumber, index, buffer, length);
}

int32_t FtdiGetDescription(int32_t index, char* buffer, int32_t& length) {
    return getInfoText(Text::Description, index, buffer, length);
}

} // namespace vkr
