#pragma once
// Binding to FTDI's D2XX library "libftd2xx.so", loaded at run time by its plain
// name through the dynamic loader's search. The program loads it once at start
// (LoadFtdiLibrary, before any channel or window exists) and unloads it at the end.
// When the library cannot be loaded, the project's substitute over the kernel's
// ftdi_sio ttys (serial/uFtdiKernel.h) serves every slot instead. VKRSCANER_FTDI,
// read when loading, picks a side: "kernel" the substitute even when the library is
// there, "d2xx" the library only; otherwise the library wins when present.
//
// Each wrapper calls its D2XX function and returns its status; when the library or
// the name is missing it returns kFtNotLoaded (0xFFFF) without calling anything.
// The device-listing functions report failures through the last error of
// comm/uErrorCodes.h and are meant for the main thread.

#include "serial/uFtd2xxAbi.h"

#include "platform/uConvert.h"

#include <cstdint>

namespace vkr {

constexpr FtStatus kFtNotLoaded = 0xFFFF;
constexpr int kFtdiSlotCount = 28;
extern const char kFtdiLibraryName[];      // "libftd2xx.so"
extern const char kFtdiNotLoadedMessage[]; // "Library libftd2xx.so was not loaded."

enum class TFtdiBackend { None, Library, Kernel };

// Resolves the 28 names; a second call while loaded does nothing. Returns whether
// the library was found or the substitute took its place (IsFtdiLibraryLoaded says
// whether the slots are usable).
bool LoadFtdiLibrary();
// Frees the library (or closes what the substitute holds open) and forgets every
// slot and the missing names.
void UnloadFtdiLibrary();

// Who serves the slots.
TFtdiBackend FtdiBackend();
// "libftd2xx.so", "kernel driver (ftdi_sio)" or "none", for the user.
QString FtdiBackendName();
// The library was loaded and every one of the 28 names was found, or the substitute serves.
bool IsFtdiLibraryLoaded();
// The library itself was loaded, whether complete or not.
bool IsFtdiLibraryPresent();
// What the last failed call on this thread met, naming the adapter's tty; empty when
// the library serves (it says no more than its status).
QString FtdiLastErrorText();
// The names that could not be resolved, each followed by "\r".
TBytes FtdiMissingNames();
// The D2XX name of slot i (0..27), in resolution order.
const char* FtdiSlotName(int i);
// Whether slot i was resolved.
bool FtdiSlotResolved(int i);

// Wrappers, with the arguments as the D2XX functions take them.
FtStatus FT_Write(FtHandle h, const void* data, uint32_t count, uint32_t& written);
FtStatus FT_Close(FtHandle h);
FtStatus FT_Read(FtHandle h, void* buffer, uint32_t count, uint32_t& got);
FtStatus FT_SetBaudRate(FtHandle h, uint32_t baud);
FtStatus FT_SetDataCharacteristics(FtHandle h, uint8_t dataBits, uint8_t stopBits, uint8_t parity);
// Also answers kFtNotLoaded for the null handle, without calling the library.
FtStatus FT_ResetDevice(FtHandle h);
FtStatus FT_SetDtr(FtHandle h);
FtStatus FT_ClrDtr(FtHandle h);
FtStatus FT_SetRts(FtHandle h);
FtStatus FT_ClrRts(FtHandle h);
FtStatus FT_Purge(FtHandle h, uint32_t mask);
FtStatus FT_GetQueueStatus(FtHandle h, uint32_t& rxBytes);
FtStatus FT_OpenEx(const char* serialNumber, uint32_t flags, FtHandle& h);
FtStatus FT_CreateDeviceInfoList(uint32_t& count);
FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t& flags, uint32_t& type, uint32_t& id,
                                uint32_t& locId, char* serialNumber, char* description, FtHandle& h);
FtStatus FT_SetEventNotification(FtHandle h, uint32_t mask, TFtEventHandle* event);
FtStatus FT_EraseEE(FtHandle h);

// Number of attached devices, or -1 with the last error set. With the substitute,
// a sysfs that cannot be read counts as no library.
int32_t FtdiDeviceCount();
// Copy the serial number / description of device index (from 0) into buffer.
// length: buffer size in; text length on success, needed size (text length + 1)
// without a buffer or when the buffer is too short. Returns 0 or an error code
// (also set as the last error): ERR_LIBRARY_MISSING, ERR_NEED_MORE_BUFFER,
// ERR_FTD_BASE + D2XX status (buffer and length untouched), ERR_EXCEPTION.
int32_t FtdiGetSerialNumber(int32_t index, char* buffer, int32_t& length);
int32_t FtdiGetDescription(int32_t index, char* buffer, int32_t& length);

} // namespace vkr
