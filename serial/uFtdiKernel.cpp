/*
 * Implements the D2XX call set on top of ordinary FTDI ttys, so that a caller fetching functions
 * by name gets plain C entry points with the library's signatures. Adapters are found by walking
 * sysfs; opening one creates a TDevice with its own port and puts it under a made-up handle number
 * in gHandles. Later calls turn the handle back into the device, work on its port and translate
 * exceptions into D2XX statuses. Failures recorded through fail() leave a status and a text for
 * the calling thread. Listing details come from a snapshot, which has to be taken first.
 */
#include "serial/uFtdiKernel.h"

#include "platform/uComPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>

namespace vkr {

// Named, not anonymous: the folder is built as one unit, next to the binding's own helpers.
namespace kernelftdi {

// ---------------------------------------------------------------- last error

struct TLastError {
    FtStatus status = kFtOk;
    QString text;
};
// Kept per thread, so a failure in one thread cannot replace the text another is about to show. A
// successful call does not clear it: it is meaningful only right after a call that failed.
thread_local TLastError tLastError;

// Returns the status it was given, so that a caller can record the failure and leave in one
// statement.
FtStatus fail(FtStatus status, const QString& text) {
    tLastError.status = status;
    tLastError.text = text;
    return status;
}

// ---------------------------------------------------------------- sysfs

QString envPath(const char* name, const char* fallback) {
    // The variable is read at each call; unset and empty both give the fallback.
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : QFile::decodeName(v);
}

QString classTtyDir() {
    return FtdiSysfsRoot() + QStringLiteral("/class/tty");
}

// A sysfs attribute, trimmed; false when it is missing or cannot be read (a directory,
// a dangling link, no permission).
bool readAttribute(const QString& dir, const char* name, QByteArray& value) {
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    if (QFileInfo(f.fileName()).isDir() || !f.open(QIODevice::ReadOnly)) return false;
    // Trimming takes off the newline that ends a sysfs attribute. The value is overwritten even
    // when the read then fails, so a caller must go by the result or accept an empty text.
    value = f.read(4096).trimmed();
    return f.error() == QFileDevice::NoError;
}

bool hasEntry(const QString& dir, const char* name) {
    return QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name));
}

bool hexValue(const QByteArray& text, uint32_t& v) {
    bool ok = false;
    // Text that is not hexadecimal sets v to 0 as well as returning false; readEntry relies on
    // this where it ignores the result. "0403" gives 0x0403.
    v = text.toUInt(&ok, 16);
    return ok;
}

// The D2XX device type of a chip, from its USB release number.
uint32_t chipType(uint32_t bcdDevice) {
    switch (bcdDevice) {
    case 0x0200:
        return 1; // FT232AM
    case 0x0400:
        return 0; // FT232BM
    case 0x0500:
        return 4; // FT2232C
    case 0x0600:
        return 5; // FT232R
    case 0x0700:
        return 6; // FT2232H
    case 0x0800:
        return 7; // FT4232H
    case 0x0900:
        return 8; // FT232H
    case 0x1000:
        return 9; // FT-X series
    default:
        // D2XX's "unknown device". A release number that could not be read arrives as 0 and ends
        // here too.
        return 3;
    }
}

// "ttyUSB2" before "ttyUSB10".
bool ttyNameLess(const QString& a, const QString& b) {
    // Walks both names together, comparing runs of digits as numbers and the other characters one
    // by one. For "ttyUSB2" and "ttyUSB10" the common "ttyUSB" is passed over, then the runs "2"
    // and "10" are compared.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            qsizetype is = i, js = j; // leading zeros do not count
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. No conversion to an integer is needed, so a run of any
            // length cannot overflow. "2" against "10" is decided by 1 < 2.
            const QString ta = a.mid(is, ie - is), tb = b.mid(js, je - js);
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            // Equal numbers: go on behind both runs, which may differ in length ("07" and "7").
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name is used up, so the one with less left comes first: "ttyS" before "ttyS0". Names
    // that both end here are equivalent, and the result is false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// One entry of class/tty, when it is an FTDI adapter's tty.
bool readEntry(const QString& root, const QString& tty, TKernelFtdiEntry& e) {
    // The device link is resolved to its real directory, because the parents that matter lie above
    // the link's target and not above class/tty.
    const QString device =
        QFileInfo(classTtyDir() + QLatin1Char('/') + tty + QStringLiteral("/device")).canonicalFilePath();
    if (device.isEmpty()) return false; // no device link (a virtual tty), or a dangling one
    QString interfaceDir, usbDir;
    // The closing slash keeps "/sys" from also matching a path such as "/system/x", and ends the
    // climb once d is the root itself.
    const QString below = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    for (QString d = device; d.startsWith(below); d = QFileInfo(d).path()) {
        // The climb meets the USB interface directory first and the USB device above it. Until the
        // interface is found, idVendor is not looked for, so a usbDir always comes with an
        // interfaceDir below it.
        if (interfaceDir.isEmpty()) {
            if (hasEntry(d, "bInterfaceNumber")) interfaceDir = d;
            continue;
        }
        if (hasEntry(d, "idVendor")) {
            usbDir = d;
            break;
        }
    }
    if (usbDir.isEmpty()) return false; // not a USB tty (ttyS, a platform UART)
    QByteArray text;
    uint32_t vendor = 0, product = 0, bcd = 0, iface = 0, count = 1;
    // 0x0403 is FTDI's USB vendor number, the one attribute that must be readable and match. Those
    // read after it are optional: a missing one leaves its default, and the adapter is still
    // listed.
    if (!readAttribute(usbDir, "idVendor", text) || !hexValue(text, vendor) || vendor != 0x0403) return false;
    if (readAttribute(usbDir, "idProduct", text)) hexValue(text, product);
    if (readAttribute(usbDir, "bcdDevice", text)) hexValue(text, bcd);
    if (readAttribute(interfaceDir, "bInterfaceNumber", text)) hexValue(text, iface);
    // A decimal attribute, unlike the hexadecimal ones above. Text that does not parse gives 0,
    // raised to 1 so that the adapter counts as having a single interface and gets no letter.
    if (readAttribute(usbDir, "bNumInterfaces", text)) count = std::max(1u, text.toUInt());

    e.tty = tty;
    e.node = FtdiDevDir() + QLatin1Char('/') + tty;
    // Vendor in the high half, product in the low half: 0x0403 and 0x6001 give 0x04036001.
    e.id = vendor << 16 | product;
    e.type = chipType(bcd);
    e.serialNumber.clear();
    e.description.clear();
    // The result is ignored on purpose: without a product text the description stays empty.
    readAttribute(usbDir, "product", e.description);
    if (readAttribute(usbDir, "serial", text)) e.serialNumber = text;
    // D2XX names each interface of a multi-interface chip by its letter.
    if (count > 1 && iface < 26) {
        // Interface 0 becomes "A" and 1 becomes "B", so a serial number "FT12" on the second
        // interface reads "FT12B" and a description "Dual" reads "Dual B". An empty text stays
        // empty, or the adapter would be known by a lone letter. The limit of 26 keeps the letter
        // within A to Z.
        const char letter = char('A' + iface);
        if (!e.serialNumber.isEmpty()) e.serialNumber += letter;
        if (!e.description.isEmpty()) e.description += QByteArray(" ") + letter;
    }
    return true;
}

// ---------------------------------------------------------------- open adapters

struct TDevice {
    // A copy made when opening, so messages and the check for a node already open still work after
    // the adapter has been unplugged and has left sysfs.
    TKernelFtdiEntry entry;
    std::unique_ptr<TComPort> port;
    // Guards leftover, event, eventMask and readTimeoutMs. The functions that only set or query
    // the line use the port without it.
    std::mutex m;
    std::condition_variable arrived;
    QByteArray leftover;             // read from the port, not yet handed out
    TFtEventHandle* event = nullptr; // armed by FT_SetEventNotification
    uint32_t eventMask = 0;
    // With 0 a read does not wait: it returns what has already arrived.
    uint32_t readTimeoutMs = 0;

    // The port's reader uses the members above until the port has ended it.
    ~TDevice() { port.reset(); }

    QString Where() const {
        return entry.serialNumber.isEmpty() ? QStringLiteral("FTDI adapter on %1").arg(entry.node)
                                            : QStringLiteral("FTDI adapter %1 (%2)")
                                                  .arg(QString::fromLatin1(entry.serialNumber), entry.node);
    }

    // On the port's reader thread.
    void Activity(TComPortActivity a) {
        // Taking m closes the gap in kRead between finding too few bytes and starting to wait: a
        // notification cannot fall in between. Waiting readers are woken for every kind of
        // activity, so they also notice a lost line at once.
        std::lock_guard<std::mutex> g(m);
        arrived.notify_all();
        if (!event) return;
        const bool wanted = a == TComPortActivity::Data         ? (eventMask & kFtEventRxChar) != 0
                            : a == TComPortActivity::LineChange ? (eventMask & kFtEventModemStatus) != 0
                                                                : eventMask != 0; // gone: wake the waiter
        if (!wanted) return;
        // The event is signalled with its own mutex held, so a waiter that holds it while checking
        // and then waits does not miss the signal. Locks are taken in the order m, then eMutex.
        // Since m is still held, the event cannot be disarmed in the middle of this.
        pthread_mutex_lock(&event->eMutex);
        pthread_cond_signal(&event->eCondVar);
        pthread_mutex_unlock(&event->eMutex);
    }
};

using TDevicePtr = std::shared_ptr<TDevice>;

// Guards gHandles, gNextHandle and gInfoList. It is not held while a port opens, closes or waits,
// so a slow adapter does not block calls on the others.
std::mutex gMutex;
// Ownership is shared with the calls in progress: device() hands out a copy of the pointer, so a
// handle closed by another thread leaves the TDevice alive until the last running call has
// finished with it.
std::map<uintptr_t, TDevicePtr> gHandles;
uintptr_t gNextHandle = 0x4B000001; // never 0, and no address anyone could mistake for one
QList<TKernelFtdiEntry> gInfoList;  // as of the last FT_CreateDeviceInfoList

// The device of an open handle; null (and status 1 recorded) for any other handle.
TDevicePtr device(FtHandle h) {
    {
        std::lock_guard<std::mutex> g(gMutex);
        auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
        if (it != gHandles.end()) return it->second;
    }
    fail(kFtInvalidHandle, QStringLiteral("Invalid FTDI handle"));
    return nullptr;
}

FtStatus gone(const TDevice& d) {
    return fail(kFtIoError,
                QStringLiteral("%1: the device is gone (unplugged, or its line was closed)").arg(d.Where()));
}

FtStatus notSupported(const TDevice& d, const char* what) {
    return fail(kFtNotSupported, QStringLiteral("%1: %2 is not possible through the kernel's driver")
                                     .arg(d.Where(), QLatin1String(what)));
}

// The caller must already hold gMutex; it is not recursive, so locking it here as well would hang.
bool nodeOpen(const QString& node) {
    for (const auto& [h, d] : gHandles)
        if (d->entry.node == node) return true;
    return false;
}

FtStatus openEntry(const TKernelFtdiEntry& entry, FtHandle* h) {
    // The handle is entered in gHandles only after the port has opened, so a failure on the way
    // leaves nothing to undo: the local pointer destroys the device.
    if (!h) return fail(kFtInvalidParameter, QStringLiteral("FT_OpenEx: no place for the handle"));
    auto d = std::make_shared<TDevice>();
    d->entry = entry;
    {
        std::lock_guard<std::mutex> g(gMutex);
        if (nodeOpen(entry.node))
            return fail(kFtDeviceNotOpened,
                        QStringLiteral("%1: already open in this program").arg(d->Where()));
    }
    if (!QFileInfo::exists(entry.node))
        return fail(kFtDeviceNotFound, QStringLiteral("%1: the device node does not exist").arg(d->Where()));
    // A plain pointer, because a shared one in the callback would make device and port own each
    // other and neither would ever be freed. It stays valid for as long as the port can call back,
    // since the device's destructor ends the port first.
    TDevice* raw = d.get();
    d->port = std::make_unique<TComPort>([raw](TComPortActivity a) { raw->Activity(a); });
    try {
        d->port->SetDevicePath(entry.node);
        d->port->Open();
    } catch (const EOSError& e) {
        const int err = e.ErrorCode();
        // A node that vanished or has no device behind it counts as not found; other errors, such
        // as missing permission, mean the adapter is there but could not be opened.
        const bool missing = err == ENOENT || err == ENODEV || err == ENXIO;
        return fail(missing ? kFtDeviceNotFound : kFtDeviceNotOpened,
                    QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    } catch (const Exception& e) {
        return fail(kFtDeviceNotOpened, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    std::lock_guard<std::mutex> g(gMutex);
    const uintptr_t id = gNextHandle++;
    gHandles[id] = d;
    *h = reinterpret_cast<FtHandle>(id);
    return kFtOk;
}

FtStatus listOrFail(QList<TKernelFtdiEntry>& list) {
    QString reason;
    // Only an unreadable tty directory is a failure. Having no adapters gives kFtOk and an empty
    // list. As kFtOk is 0, callers can test the returned status directly.
    if (!ListKernelFtdi(list, &reason)) return fail(kFtDeviceNotFound, reason);
    return kFtOk;
}

void copyText(const QByteArray& text, void* buffer, int size) {
    if (!buffer) return;
    // One place is kept for the NUL: with a size of 16 at most 15 characters are copied, and a
    // longer text is cut without notice. kOpenEx allows for such cut texts.
    const int n = std::min<int>(int(text.size()), size - 1);
    std::memcpy(buffer, text.constData(), size_t(n));
    static_cast<char*>(buffer)[n] = '\0';
}

// Flags and handle of a listed adapter, from the adapters open here.
void openState(const TKernelFtdiEntry& e, uint32_t& flags, FtHandle& handle) {
    // Only adapters opened through this table are known. One held by another program is reported
    // as not open.
    flags = 0;
    handle = nullptr;
    std::lock_guard<std::mutex> g(gMutex);
    for (const auto& [h, d] : gHandles)
        if (d->entry.node == e.node) {
            flags = kFtFlagOpened;
            handle = reinterpret_cast<FtHandle>(h);
        }
}

// ---------------------------------------------------------------- the D2XX functions

FtStatus kWrite(FtHandle h, void* buffer, uint32_t toWrite, uint32_t* written) {
    // Reports either the full count or 0: an exception from the port leaves written at 0. The loss
    // of the device is checked before the empty write, so writing no bytes to a lost adapter still
    // reports it.
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!written || (!buffer && toWrite))
        return fail(kFtInvalidParameter, QStringLiteral("FT_Write: no buffer"));
    *written = 0;
    if (!d->port->Active()) return gone(*d);
    if (toWrite == 0) return kFtOk;
    try {
        d->port->Write(QByteArray(static_cast<const char*>(buffer), qsizetype(toWrite)));
    } catch (const Exception& e) {
        // The same exception can mean a lost line or some other trouble; whether the port is still
        // active afterwards decides between the two statuses.
        if (!d->port->Active())
            return fail(kFtIoError, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
        return fail(kFtOtherError, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    *written = toWrite;
    return kFtOk;
}

FtStatus kOpen(int deviceNumber, FtHandle* h) {
    QList<TKernelFtdiEntry> list;
    if (FtStatus st = listOrFail(list)) return st;
    // The number is a place in a list made just now, in ttyNameLess order, not in the snapshot of
    // kCreateDeviceInfoList. Plugging an adapter in or out can shift it.
    if (deviceNumber < 0 || deviceNumber >= list.size())
        return fail(
            kFtDeviceNotFound,
            QStringLiteral("No FTDI adapter number %1 (%2 attached)").arg(deviceNumber).arg(list.size()));
    return openEntry(list[deviceNumber], h);
}

FtStatus kClose(FtHandle h) {
    TDevicePtr d;
    {
        std::lock_guard<std::mutex> g(gMutex);
        auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
        if (it == gHandles.end()) return fail(kFtInvalidHandle, QStringLiteral("Invalid FTDI handle"));
        d = it->second;
        // Removed first, so that new calls with this handle already fail while the port is
        // closing; d keeps the device alive meanwhile.
        gHandles.erase(it);
    }
    // Must run without d->m: the reader may be in Activity waiting for that mutex, and joining it
    // with the mutex held would never end.
    d->port->Close(); // joins the port's reader: no notification after this
    std::lock_guard<std::mutex> g(d->m);
    d->event = nullptr;
    d->eventMask = 0;
    d->leftover.clear();
    // Wakes a kRead still waiting in another thread; it then finds the port inactive and stops.
    d->arrived.notify_all();
    return kFtOk;
}

FtStatus kRead(FtHandle h, void* buffer, uint32_t toRead, uint32_t* got) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!got || (!buffer && toRead)) return fail(kFtInvalidParameter, QStringLiteral("FT_Read: no buffer"));
    *got = 0;
    // Held for the whole read except while waiting, so bytes move from the port to leftover and on
    // to the caller in order, even with several readers.
    std::unique_lock<std::mutex> lk(d->m);
    // One deadline for the whole call: bytes trickling in do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->readTimeoutMs);
    for (;;) {
        // The port gives everything it has, which may be more than was asked for; the surplus
        // stays in leftover for the next read. Asked for 4 with 10 waiting, this call returns 4
        // and keeps 6.
        if (d->leftover.size() < qsizetype(toRead)) d->leftover += d->port->ReadAll();
        if (d->leftover.size() >= qsizetype(toRead) || !d->port->Active()) break;
        if (d->arrived.wait_until(lk, until) == std::cv_status::timeout) {
            // A last look, for bytes that came as the time ran out. A timeout is not a failure:
            // asked for 10 with 7 there, the call returns kFtOk and 7.
            d->leftover += d->port->ReadAll();
            break;
        }
    }
    const qsizetype n = std::min<qsizetype>(d->leftover.size(), qsizetype(toRead));
    // A lost line is reported only once nothing is left to hand out, so bytes received before the
    // loss still reach the caller.
    if (n == 0 && toRead > 0 && !d->port->Active()) return gone(*d);
    if (n > 0) std::memcpy(buffer, d->leftover.constData(), size_t(n));
    d->leftover.remove(0, n);
    *got = uint32_t(n);
    return kFtOk;
}

FtStatus kSetBaudRate(FtHandle h, uint32_t baud) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!d->port->Active()) return gone(*d);
    try {
        d->port->SetBaudRate(baud);
    } catch (const Exception& e) {
        return fail(kFtInvalidBaudRate, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    return kFtOk;
}

FtStatus kSetDataCharacteristics(FtHandle h, uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!d->port->Active()) return gone(*d);
    // Starts from the settings in force, so that whatever else they hold is kept.
    TComLineSettings s = d->port->LineSettings();
    s.dataBits = dataBits;
    s.stopBits = stopBits;
    s.parity = parity;
    try {
        d->port->SetLineSettings(s);
    } catch (const Exception& e) {
        return fail(kFtInvalidParameter, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    return kFtOk;
}

FtStatus kSetFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    TFlowControl f;
    switch (flow) {
    case kFtFlowNone:
        f = TFlowControl::None;
        break;
    case kFtFlowRtsCts:
        f = TFlowControl::RtsCts;
        break;
    case kFtFlowXonXoff:
        // The two characters matter only in this mode; the others ignore them.
        if (xon != 0x11 || xoff != 0x13)
            return notSupported(*d, "XON/XOFF with characters other than DC1/DC3");
        f = TFlowControl::XonXoff;
        break;
    default:
        // DTR/DSR flow control ends here as well, before the port is touched.
        return notSupported(*d, "this flow control");
    }
    if (!d->port->Active()) return gone(*d);
    try {
        d->port->SetFlowControl(f);
    } catch (const Exception& e) {
        return fail(kFtInvalidParameter, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    return kFtOk;
}

FtStatus modemOutput(FtHandle h, bool dtr, bool on) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!d->port->Active()) return gone(*d);
    // Serves the four DTR and RTS functions: dtr picks the line, on its new level.
    try {
        if (dtr)
            d->port->SetDTR(on);
        else
            d->port->SetRTS(on);
    } catch (const Exception& e) {
        if (!d->port->Active())
            return fail(kFtIoError, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
        return fail(kFtOtherError, QStringLiteral("%1: %2").arg(d->Where(), e.Message()));
    }
    return kFtOk;
}
FtStatus kSetDtr(FtHandle h) {
    return modemOutput(h, true, true);
}
FtStatus kClrDtr(FtHandle h) {
    return modemOutput(h, true, false);
}
FtStatus kSetRts(FtHandle h) {
    return modemOutput(h, false, true);
}
FtStatus kClrRts(FtHandle h) {
    return modemOutput(h, false, false);
}

FtStatus kResetDevice(FtHandle h) {
    auto d = device(h);
    // The handle is looked up even though the answer is a refusal, so that a bad handle is
    // reported as such. The EEPROM functions do the same.
    return d ? notSupported(*d, "resetting the adapter") : kFtInvalidHandle;
}

FtStatus kGetModemStatus(FtHandle h, uint32_t* status) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!status)
        return fail(kFtInvalidParameter, QStringLiteral("FT_GetModemStatus: no place for the status"));
    if (!d->port->Active()) return gone(*d);
    // Each line that is on adds its bit: CTS and carrier detect together give 0x10 | 0x80 = 0x90.
    const TComPort& p = *d->port;
    *status = (p.CTS() ? kFtModemCts : 0) | (p.DSR() ? kFtModemDsr : 0) | (p.RING() ? kFtModemRing : 0) |
              (p.RLSD() ? kFtModemDcd : 0);
    return kFtOk;
}

FtStatus kSetChars(FtHandle h, uint8_t, uint8_t eventEnabled, uint8_t, uint8_t errorEnabled) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    // Switching both characters off is accepted, as there is nothing to undo; the characters
    // themselves are then ignored.
    if (eventEnabled || errorEnabled) return notSupported(*d, "an event or error character");
    return kFtOk;
}

FtStatus kPurge(FtHandle h, uint32_t mask) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    // A mask of 0 passes and purges nothing.
    if (mask & ~(kFtPurgeRx | kFtPurgeTx))
        return fail(kFtInvalidParameter, QStringLiteral("FT_Purge: unknown mask"));
    if (!d->port->Active()) return gone(*d);
    if (mask & kFtPurgeRx) {
        // Both places where input can wait are emptied under the mutex kRead uses, so a read
        // cannot move old bytes from the port to leftover between the two steps.
        std::lock_guard<std::mutex> g(d->m);
        d->leftover.clear();
        d->port->PurgeInput();
    }
    if (mask & kFtPurgeTx) d->port->PurgeOutput();
    return kFtOk;
}

FtStatus kSetTimeouts(FtHandle h, uint32_t readMs, uint32_t) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    std::lock_guard<std::mutex> g(d->m);
    // Applies from the next read on, since a read under way has already fixed its deadline. The
    // write timeout is not used.
    d->readTimeoutMs = readMs;
    return kFtOk;
}

FtStatus kGetQueueStatus(FtHandle h, uint32_t* rxBytes) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    if (!rxBytes)
        return fail(kFtInvalidParameter, QStringLiteral("FT_GetQueueStatus: no place for the count"));
    qsizetype n;
    {
        // kRead moves bytes from the port to leftover under this mutex; without it they could be
        // counted twice or not at all. 3 left over and 5 in the port give 8.
        std::lock_guard<std::mutex> g(d->m);
        n = d->leftover.size() + d->port->InputCount();
    }
    // What came before the line went away can still be read; then the loss is reported.
    if (n == 0 && !d->port->Active()) return gone(*d);
    *rxBytes = uint32_t(std::min<qsizetype>(n, UINT32_MAX));
    return kFtOk;
}

FtStatus kListDevices(void* arg1, void* arg2, uint32_t flags) {
    QList<TKernelFtdiEntry> list;
    if (FtStatus st = listOrFail(list)) return st;
    if (flags == kFtListNumberOnly) {
        if (!arg1)
            return fail(kFtInvalidParameter, QStringLiteral("FT_ListDevices: no place for the number"));
        *static_cast<uint32_t*>(arg1) = uint32_t(list.size());
        return kFtOk;
    }
    // Without the by-index bit, what remains says which text is wanted: 0x40000001 leaves 1, the
    // serial number.
    const uint32_t which = flags & ~kFtListByIndex;
    if ((flags & kFtListByIndex) && (which == kFtOpenBySerialNumber || which == kFtOpenByDescription)) {
        // In this form arg1 is the index itself, passed in the pointer, and must not be
        // dereferenced.
        const uintptr_t i = reinterpret_cast<uintptr_t>(arg1);
        if (i >= uintptr_t(list.size()))
            return fail(kFtDeviceNotFound,
                        QStringLiteral("No FTDI adapter number %1 (%2 attached)").arg(i).arg(list.size()));
        if (!arg2) return fail(kFtInvalidParameter, QStringLiteral("FT_ListDevices: no buffer"));
        const TKernelFtdiEntry& e = list[qsizetype(i)];
        copyText(which == kFtOpenBySerialNumber ? e.serialNumber : e.description, arg2,
                 which == kFtOpenBySerialNumber ? kFtSerialNumberSize : kFtDescriptionSize);
        return kFtOk;
    }
    return fail(kFtNotSupported, QStringLiteral("FT_ListDevices: this form of listing is not supported"));
}

FtStatus kOpenEx(void* arg, uint32_t flags, FtHandle* h) {
    if (flags == kFtOpenByLocation)
        return fail(kFtNotSupported, QStringLiteral("Opening an FTDI adapter by location is not supported"));
    if (flags != kFtOpenBySerialNumber && flags != kFtOpenByDescription)
        return fail(kFtInvalidParameter, QStringLiteral("FT_OpenEx: unknown flags %1").arg(flags));
    if (!arg) return fail(kFtInvalidParameter, QStringLiteral("FT_OpenEx: no serial number or description"));
    const QByteArray wanted(static_cast<const char*>(arg));
    QList<TKernelFtdiEntry> list;
    if (FtStatus st = listOrFail(list)) return st;
    const bool bySerial = flags == kFtOpenBySerialNumber;
    const QString what = bySerial ? QStringLiteral("serial number") : QStringLiteral("description");
    // A listing hands out at most the structure's room less its NUL: a text of that length may
    // be a longer one cut there, and then it names the adapter whose text begins with it.
    const qsizetype listed = (bySerial ? kFtSerialNumberSize : kFtDescriptionSize) - 1;
    // Adapters with that text open by the first, as the library does; only a cut text that
    // fits more than one adapter cannot tell which was listed.
    QList<const TKernelFtdiEntry*> fits;
    bool cut = false;
    for (const TKernelFtdiEntry& e : list) {
        const QByteArray& text = bySerial ? e.serialNumber : e.description;
        // An empty text fits nothing; otherwise it would equal the missing serial number of any
        // adapter without one.
        if (wanted.isEmpty()) continue;
        if (text == wanted) {
            fits.append(&e);
        } else if (wanted.size() == listed && text.startsWith(wanted)) {
            // Only a text of exactly the listed length (15 or 63 characters) may be a cut one. A
            // shorter beginning, such as "FT1" for "FT12", does not open anything.
            fits.append(&e);
            cut = true;
        }
    }
    // Two adapters both described exactly as asked open by the first. When one has exactly the 15
    // characters asked for and another a longer serial number starting with them, cut is set with
    // two fits, and the call is refused below.
    if (fits.size() == 1 || (!fits.isEmpty() && !cut)) return openEntry(*fits[0], h);
    if (fits.size() > 1) {
        QStringList names;
        for (const TKernelFtdiEntry* e : fits)
            names << QStringLiteral("%1 (%2)").arg(
                QString::fromLatin1(bySerial ? e->serialNumber : e->description), e->node);
        return fail(
            kFtDeviceNotFound,
            QStringLiteral("The %1 \"%2\" is the first %3 characters of %4 FTDI adapters' %1s, as the "
                           "listing cuts them (%5): give the whole %1")
                .arg(what, QString::fromLatin1(wanted))
                .arg(listed)
                .arg(fits.size())
                .arg(names.join(QStringLiteral(", "))));
    }
    return fail(kFtDeviceNotFound,
                QStringLiteral("No FTDI adapter with %1 \"%2\" is attached (%3 found in %4)")
                    .arg(what, QString::fromLatin1(wanted))
                    .arg(list.size())
                    .arg(classTtyDir()));
}

FtStatus kCreateDeviceInfoList(uint32_t* count) {
    if (!count)
        return fail(kFtInvalidParameter, QStringLiteral("FT_CreateDeviceInfoList: no place for the number"));
    QList<TKernelFtdiEntry> list;
    if (FtStatus st = listOrFail(list)) return st;
    std::lock_guard<std::mutex> g(gMutex);
    // Replaced only after a successful scan, so a failed one keeps the former list. The two detail
    // functions read this snapshot, and their indexes stay steady until the next call here.
    gInfoList = list;
    *count = uint32_t(list.size());
    return kFtOk;
}

bool infoEntry(uint32_t index, TKernelFtdiEntry& e) {
    std::lock_guard<std::mutex> g(gMutex);
    if (index >= uint32_t(gInfoList.size())) return false;
    // Copied out, because the caller goes on to openState, which locks gMutex itself.
    e = gInfoList[qsizetype(index)];
    return true;
}

FtStatus kGetDeviceInfoList(void* nodes, uint32_t* count) {
    if (!nodes || !count) return fail(kFtInvalidParameter, QStringLiteral("FT_GetDeviceInfoList: no buffer"));
    QList<TKernelFtdiEntry> list;
    {
        std::lock_guard<std::mutex> g(gMutex);
        list = gInfoList;
    }
    // The count is only an output here: the caller's array must have room for as many entries as
    // the last kCreateDeviceInfoList reported.
    auto* out = static_cast<TFtDeviceListInfoNode*>(nodes);
    for (qsizetype i = 0; i < list.size(); ++i) {
        TFtDeviceListInfoNode& n = out[i];
        // Flags and handle are as of now, whereas the other fields come from the snapshot.
        openState(list[i], n.flags, n.handle);
        n.type = list[i].type;
        n.id = list[i].id;
        n.locId = 0;
        copyText(list[i].serialNumber, n.serialNumber, kFtSerialNumberSize);
        copyText(list[i].description, n.description, kFtDescriptionSize);
    }
    *count = uint32_t(list.size());
    return kFtOk;
}

FtStatus kGetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* locId,
                              void* serialNumber, void* description, FtHandle* h) {
    TKernelFtdiEntry e;
    if (!infoEntry(index, e))
        return fail(kFtDeviceNotFound,
                    QStringLiteral("No FTDI adapter number %1 in the last list").arg(index));
    uint32_t f = 0;
    FtHandle handle = nullptr;
    openState(e, f, handle);
    // Any output may be null and is then skipped; copyText does the same for the two texts.
    if (flags) *flags = f;
    if (type) *type = e.type;
    if (id) *id = e.id;
    if (locId) *locId = 0;
    if (h) *h = handle;
    copyText(e.serialNumber, serialNumber, kFtSerialNumberSize);
    copyText(e.description, description, kFtDescriptionSize);
    return kFtOk;
}

FtStatus kSetEventNotification(FtHandle h, uint32_t mask, void* event) {
    auto d = device(h);
    if (!d) return kFtInvalidHandle;
    std::lock_guard<std::mutex> g(d->m);
    // A mask of 0 or a null event disarms, and the two fields are cleared together. As Activity
    // signals under the same mutex, the former event is no longer touched once this returns, and
    // the caller may then destroy it.
    d->event = mask ? static_cast<TFtEventHandle*>(event) : nullptr;
    d->eventMask = d->event ? mask : 0;
    return kFtOk;
}

FtStatus kEraseEE(FtHandle h) {
    auto d = device(h);
    return d ? notSupported(*d, "erasing the EEPROM") : kFtInvalidHandle;
}

FtStatus kEEData(FtHandle h, void*) {
    auto d = device(h);
    return d ? notSupported(*d, "reading or writing the EEPROM") : kFtInvalidHandle;
}

struct TFunction {
    const char* name;
    void* address;
};

template <class F> void* address(F f) {
    // Naming the function type at each use makes the compiler check the function against the D2XX
    // signature before the type is lost in void*; a changed parameter list fails to build instead
    // of corrupting a call.
    return reinterpret_cast<void*>(f);
}

// Looked up by name, so the order of the entries does not matter.
const TFunction kFunctions[] = {
    {"FT_Write", address<TFT_Write>(&kWrite)},
    {"FT_Open", address<TFT_Open>(&kOpen)},
    {"FT_Close", address<TFT_Close>(&kClose)},
    {"FT_Read", address<TFT_Read>(&kRead)},
    {"FT_SetBaudRate", address<TFT_SetBaudRate>(&kSetBaudRate)},
    {"FT_SetDataCharacteristics", address<TFT_SetDataCharacteristics>(&kSetDataCharacteristics)},
    {"FT_SetFlowControl", address<TFT_SetFlowControl>(&kSetFlowControl)},
    {"FT_ResetDevice", address<TFT_HandleOnly>(&kResetDevice)},
    {"FT_SetDtr", address<TFT_HandleOnly>(&kSetDtr)},
    {"FT_ClrDtr", address<TFT_HandleOnly>(&kClrDtr)},
    {"FT_SetRts", address<TFT_HandleOnly>(&kSetRts)},
    {"FT_ClrRts", address<TFT_HandleOnly>(&kClrRts)},
    {"FT_GetModemStatus", address<TFT_GetModemStatus>(&kGetModemStatus)},
    {"FT_SetChars", address<TFT_SetChars>(&kSetChars)},
    {"FT_Purge", address<TFT_Purge>(&kPurge)},
    {"FT_SetTimeouts", address<TFT_SetTimeouts>(&kSetTimeouts)},
    {"FT_GetQueueStatus", address<TFT_GetQueueStatus>(&kGetQueueStatus)},
    {"FT_ListDevices", address<TFT_ListDevices>(&kListDevices)},
    {"FT_OpenEx", address<TFT_OpenEx>(&kOpenEx)},
    {"FT_GetDeviceInfoList", address<TFT_GetDeviceInfoList>(&kGetDeviceInfoList)},
    {"FT_CreateDeviceInfoList", address<TFT_CreateDeviceInfoList>(&kCreateDeviceInfoList)},
    {"FT_GetDeviceInfoDetail", address<TFT_GetDeviceInfoDetail>(&kGetDeviceInfoDetail)},
    {"FT_SetEventNotification", address<TFT_SetEventNotification>(&kSetEventNotification)},
    {"FT_EraseEE", address<TFT_HandleOnly>(&kEraseEE)},
    {"FT_EE_Read", address<TFT_EE_Data>(&kEEData)},
    {"FT_EE_Program", address<TFT_EE_Data>(&kEEData)},
};

} // namespace kernelftdi

QString FtdiSysfsRoot() {
    return kernelftdi::envPath("VKRSCANER_SYSFS", "/sys");
}

QString FtdiDevDir() {
    return kernelftdi::envPath("VKRSCANER_DEVDIR", "/dev");
}

bool KernelFtdiCanList(QString* reason) {
    const QString dir = kernelftdi::classTtyDir();
    // Opening the directory tells one that cannot be read from one without ttys; QDir's listing is
    // empty in both cases.
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) {
        if (reason)
            *reason = QStringLiteral("%1 cannot be read: %2")
                          .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::closedir(d);
    return true;
}

bool ListKernelFtdi(QList<TKernelFtdiEntry>& out, QString* reason) {
    // Cleared before the check, so a failure leaves no old entries behind.
    out.clear();
    if (!KernelFtdiCanList(reason)) return false;
    // readEntry compares this with resolved device paths, so the root has to be resolved too; a
    // root reached through a link would otherwise match none of them.
    const QString root = QFileInfo(FtdiSysfsRoot()).canonicalFilePath();
    // System: dangling links are listed too (and then skipped as such).
    QStringList names =
        QDir(kernelftdi::classTtyDir()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // This order is what gives the adapters their numbers in kOpen and the listings.
    std::sort(names.begin(), names.end(), kernelftdi::ttyNameLess);
    for (const QString& tty : names) {
        TKernelFtdiEntry e;
        if (kernelftdi::readEntry(root, tty, e)) out.append(e);
    }
    return true;
}

void* KernelFtdiFunction(const char* name) {
    if (!name) return nullptr;
    // A name not in the table gives null, which the caller must check before calling.
    for (const kernelftdi::TFunction& f : kernelftdi::kFunctions)
        if (std::strcmp(f.name, name) == 0) return f.address;
    return nullptr;
}

void CloseAllKernelFtdi() {
    // The handles are collected first because kClose locks gMutex and removes its entry from the
    // map, which would hang or upset a loop over the map itself. One closed by another thread in
    // the meantime merely fails as an invalid handle.
    std::vector<uintptr_t> open;
    {
        std::lock_guard<std::mutex> g(kernelftdi::gMutex);
        for (const auto& [h, d] : kernelftdi::gHandles)
            open.push_back(h);
    }
    for (uintptr_t h : open)
        kernelftdi::kClose(reinterpret_cast<FtHandle>(h));
    std::lock_guard<std::mutex> g(kernelftdi::gMutex);
    kernelftdi::gInfoList.clear();
}

FtStatus KernelFtdiLastStatus() {
    return kernelftdi::tLastError.status;
}

QString KernelFtdiLastError() {
    return kernelftdi::tLastError.text;
}

} // namespace vkr
