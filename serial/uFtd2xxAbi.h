#pragma once
// The D2XX library's calling interface on Linux, declared by this project for the
// functions it resolves: plain C calls, a pointer-sized device handle, 32-bit
// status and counts. Shared by the binding and the project's own stand-in library
// used by the tests, so both sides agree on every argument.

#include <pthread.h>
#include <stdint.h>

extern "C" {

typedef void* FtHandle;
typedef uint32_t FtStatus;

enum : FtStatus {
    kFtOk = 0,
    kFtInvalidHandle = 1,
    kFtDeviceNotFound = 2,
    kFtDeviceNotOpened = 3,
    kFtIoError = 4,
    kFtInsufficientResources = 5,
    kFtInvalidParameter = 6,
    kFtInvalidBaudRate = 7,
    kFtNotSupported = 17,
    kFtOtherError = 18,
};

// FT_OpenEx flags.
constexpr uint32_t kFtOpenBySerialNumber = 1;
constexpr uint32_t kFtOpenByDescription = 2;
constexpr uint32_t kFtOpenByLocation = 4;
// FT_Purge mask bits.
constexpr uint32_t kFtPurgeRx = 1;
constexpr uint32_t kFtPurgeTx = 2;
// FT_SetEventNotification mask bits.
constexpr uint32_t kFtEventRxChar = 1;
constexpr uint32_t kFtEventModemStatus = 2;
// FT_ListDevices flags (with an FT_OpenEx flag saying which text).
constexpr uint32_t kFtListNumberOnly = 0x80000000u;
constexpr uint32_t kFtListByIndex = 0x40000000u;
constexpr uint32_t kFtListAll = 0x20000000u;
// FT_SetFlowControl modes.
constexpr uint16_t kFtFlowNone = 0x0000;
constexpr uint16_t kFtFlowRtsCts = 0x0100;
constexpr uint16_t kFtFlowDtrDsr = 0x0200;
constexpr uint16_t kFtFlowXonXoff = 0x0400;
// FT_GetModemStatus bits (modem status in the low byte).
constexpr uint32_t kFtModemCts = 0x10;
constexpr uint32_t kFtModemDsr = 0x20;
constexpr uint32_t kFtModemRing = 0x40;
constexpr uint32_t kFtModemDcd = 0x80;
// Device-list flags.
constexpr uint32_t kFtFlagOpened = 1;
// The text fields of a device-list entry, terminator included.
constexpr int kFtSerialNumberSize = 16;
constexpr int kFtDescriptionSize = 64;

// One entry of FT_GetDeviceInfoList.
struct TFtDeviceListInfoNode {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t locId;
    char serialNumber[kFtSerialNumberSize];
    char description[kFtDescriptionSize];
    FtHandle handle;
};

// The event a caller hands to FT_SetEventNotification on Linux: the library locks
// the mutex, signals the condition variable and unlocks when an armed condition
// occurs. The int belongs to the caller.
struct TFtEventHandle {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

typedef FtStatus (*TFT_Write)(FtHandle h, void* buffer, uint32_t toWrite, uint32_t* written);
typedef FtStatus (*TFT_Open)(int deviceNumber, FtHandle* h);
typedef FtStatus (*TFT_Close)(FtHandle h);
typedef FtStatus (*TFT_Read)(FtHandle h, void* buffer, uint32_t toRead, uint32_t* got);
typedef FtStatus (*TFT_SetBaudRate)(FtHandle h, uint32_t baud);
typedef FtStatus (*TFT_SetDataCharacteristics)(FtHandle h, uint8_t dataBits, uint8_t stopBits,
                                               uint8_t parity);
typedef FtStatus (*TFT_SetFlowControl)(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff);
typedef FtStatus (*TFT_HandleOnly)(FtHandle h); // ResetDevice, Set/ClrDtr, Set/ClrRts, EraseEE
typedef FtStatus (*TFT_GetModemStatus)(FtHandle h, uint32_t* status);
typedef FtStatus (*TFT_SetChars)(FtHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                                 uint8_t errorEnabled);
typedef FtStatus (*TFT_Purge)(FtHandle h, uint32_t mask);
typedef FtStatus (*TFT_SetTimeouts)(FtHandle h, uint32_t readMs, uint32_t writeMs);
typedef FtStatus (*TFT_GetQueueStatus)(FtHandle h, uint32_t* rxBytes);
typedef FtStatus (*TFT_ListDevices)(void* arg1, void* arg2, uint32_t flags);
typedef FtStatus (*TFT_OpenEx)(void* arg, uint32_t flags, FtHandle* h);
typedef FtStatus (*TFT_GetDeviceInfoList)(void* nodes, uint32_t* count);
typedef FtStatus (*TFT_CreateDeviceInfoList)(uint32_t* count);
typedef FtStatus (*TFT_GetDeviceInfoDetail)(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                            uint32_t* locId, void* serialNumber, void* description,
                                            FtHandle* h);
typedef FtStatus (*TFT_SetEventNotification)(FtHandle h, uint32_t mask, void* event);
typedef FtStatus (*TFT_EE_Data)(FtHandle h, void* programData); // EE_Read, EE_Program

} // extern "C"
