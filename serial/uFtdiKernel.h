#pragma once
// FTDI adapters without the vendor's library: the D2XX functions the binding resolves,
// served over the kernel's ftdi_sio ttys through the serial-port component. The binding
// (serial/uFtd2xx.h) fills its slots from here when libftd2xx.so cannot be loaded, so
// the FTDI channel, its dialog and the settings frame work unchanged.
//
// The adapters are found in sysfs, as the kernel lays it out: every entry of
// <sysfs>/class/tty whose "device" link leads to a USB interface of a USB device with
// vendor 0403. <sysfs> is $VKRSCANER_SYSFS (else /sys), the tty node is
// <devdir>/<tty name> with <devdir> $VKRSCANER_DEVDIR (else /dev); both are read at
// every listing and opening.
//
// Calls the kernel's tty cannot do (reset, EEPROM, event characters, DTR/DSR flow
// control, opening by location) answer FT_NOT_SUPPORTED (17) and change nothing. Every
// failure leaves a text naming the tty and the reason beside its status, per thread.

#include "serial/uFtd2xxAbi.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vkr {

QString FtdiSysfsRoot();
QString FtdiDevDir();

struct TKernelFtdiEntry {
    QString tty;             // "ttyUSB0"
    QString node;            // <devdir>/ttyUSB0
    QByteArray serialNumber; // "FT123456", "FT123456A" for interface A of a multi-interface chip;
                             // empty when the device's serial number cannot be read
    QByteArray description;  // the product text, with " A", " B" for a multi-interface chip
    uint32_t id = 0;         // vendor << 16 | product
    uint32_t type = 3;       // the chip (D2XX device type), 3 when unknown
};

// The adapters the kernel serves, sorted by tty name (numbers in the name by value).
// False, with the reason, when <sysfs>/class/tty cannot be read.
bool ListKernelFtdi(QList<TKernelFtdiEntry>& out, QString* reason = nullptr);
// Whether the substitute can list at all (<sysfs>/class/tty can be read).
bool KernelFtdiCanList(QString* reason = nullptr);

// The substitute's function for a D2XX name, as the library would export it; null for
// a name it does not know.
void* KernelFtdiFunction(const char* name);
// Closes every adapter the substitute holds open (the binding is being unloaded).
void CloseAllKernelFtdi();

// The last failure on the calling thread: its status and what happened, naming the tty.
FtStatus KernelFtdiLastStatus();
QString KernelFtdiLastError();

} // namespace vkr
