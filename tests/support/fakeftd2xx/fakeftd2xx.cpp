// A stand-in for FTDI's libftd2xx.so, built by the project for its tests: simulated
// adapters (serial number, description) whose line is a simulated bus, the D2XX
// calls the binding resolves, event notification through the caller's Linux event
// handle, and a control entry point for the tests.
//
// Environment, read when the library is loaded and on "reset":
//   FAKEFTD2XX_ADAPTERS   "SERIAL|Description;SERIAL|Description" (unset: two adapters,
//                         FT1A2B3C "USB Serial Converter" and FT9Z8Y7X "FT232R USB UART";
//                         empty: none)
//   FAKEFTD2XX_BUS        the simulated bus behind every adapter, in the bus's option syntax
//                         (e.g. "--echo --delay 20"; unset or empty: an empty, silent bus)
//   FAKEFTD2XX_BUS_<SERIAL>  the bus of one adapter, instead of FAKEFTD2XX_BUS
//
// FT_GetDeviceInfoDetail answers from the list the last FT_CreateDeviceInfoList made, as
// the real library does; bytes from the line reach only an open adapter.
//
// FakeFtdi_Control(command) answers an int (-1 for an unknown or malformed command):
//   reset                      closes every handle, forgets failures and counters, rereads the environment
//   fail NAME STATUS [TIMES]   the D2XX call NAME answers STATUS (TIMES times; default always)
//   clear [NAME]               takes the failure(s) back
//   detach SERIAL              unplugs the adapter: gone from the list, its handle answers 4
//   attach SERIAL [DESCRIPTION...]  plugs in a (new) adapter
//   bus SERIAL [OPTIONS...]    gives the adapter a new bus
//   inject SERIAL HEX          bytes arrive from the line at once
//   calls NAME                 how often NAME was called since reset
//   order NAME                 when NAME was last called: its place among all calls since reset
//                              (1 the first call; 0 never), so tests can tell which came first
//   lasthandle NAME            whether NAME last got a handle (1) or the null handle (0)
//   opened SERIAL              1 while a handle is open on the adapter
//   armed SERIAL               1 while an event is armed for received characters
//   events SERIAL              how often the adapter signalled the caller's event
//   sent SERIAL                bytes the host wrote to the adapter
//   baud SERIAL / databits SERIAL / stopbits SERIAL / parity SERIAL / dtr SERIAL / rts SERIAL
//   resets SERIAL / erases SERIAL
#include "fakeline.h"

#include "serial/uFtd2xxAbi.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace fakeftd2xx;

namespace {

struct TAdapter {
    QByteArray serial;
    QByteArray description;
    bool attached = true;
    std::shared_ptr<IFakeLine> line;
    QByteArray rx;
    FtHandle handle = nullptr;
    TFtEventHandle* event = nullptr;
    uint32_t eventMask = 0;
    uint32_t baud = 9600;
    uint8_t dataBits = 8, stopBits = 0, parity = 0;
    bool dtr = false, rts = false;
    int events = 0, sent = 0, resets = 0, erases = 0;
};

struct TFailure {
    FtStatus status;
    int times; // < 0: always
};

class TFake {
public:
    std::mutex m;
    std::vector<std::shared_ptr<TAdapter>> adapters;       // attached, and unplugged while open
    std::map<FtHandle, std::shared_ptr<TAdapter>> handles; // open handles
    std::vector<std::shared_ptr<TAdapter>> infoList;       // as of the last FT_CreateDeviceInfoList
    QHash<QByteArray, TFailure> failures;
    QHash<QByteArray, int> calls;
    QHash<QByteArray, int> lastCall; // place of the last call of each name
    int callCount = 0;
    QHash<QByteArray, bool> lastHandle;
    uintptr_t nextHandle = 0x1000;
    // Lines are connected to and disconnected from their sinks outside the lock:
    // connecting and disconnecting take the line's delivery lock, under which a
    // delivery waits for this lock.
    std::vector<std::shared_ptr<IFakeLine>> retired;
    std::vector<std::pair<std::shared_ptr<IFakeLine>, IFakeLine::TSink>> unconnected;

    TFake() {
        {
            std::lock_guard<std::mutex> g(m);
            configure();
        }
        flushLines();
    }
    ~TFake() {
        {
            std::lock_guard<std::mutex> g(m);
            for (auto& a : adapters)
                retire(*a);
        }
        flushLines();
    }

    void configure() {
        for (auto& a : adapters)
            retire(*a);
        adapters.clear();
        handles.clear();
        infoList.clear();
        failures.clear();
        calls.clear();
        lastCall.clear();
        callCount = 0;
        lastHandle.clear();
        const QByteArray list = qEnvironmentVariableIsSet("FAKEFTD2XX_ADAPTERS")
                                    ? qgetenv("FAKEFTD2XX_ADAPTERS")
                                    : QByteArray("FT1A2B3C|USB Serial Converter;FT9Z8Y7X|FT232R USB UART");
        for (const QByteArray& item : list.split(';')) {
            if (item.isEmpty()) continue;
            const int bar = item.indexOf('|');
            attach(bar < 0 ? item : item.left(bar), bar < 0 ? QByteArray() : item.mid(bar + 1));
        }
    }

    void retire(TAdapter& a) {
        if (a.line) retired.push_back(std::move(a.line));
        a.line.reset();
    }
    // Call without holding m. A new line has nobody writing to it yet, so nothing it
    // could deliver before its sink is connected is lost.
    void flushLines() {
        std::vector<std::shared_ptr<IFakeLine>> old;
        std::vector<std::pair<std::shared_ptr<IFakeLine>, IFakeLine::TSink>> fresh;
        {
            std::lock_guard<std::mutex> g(m);
            old.swap(retired);
            fresh.swap(unconnected);
        }
        for (auto& l : old)
            l->SetSink({});
        for (auto& [l, sink] : fresh)
            l->SetSink(std::move(sink));
    }

    void setLine(const std::shared_ptr<TAdapter>& a, const QString& options) {
        retire(*a);
        std::shared_ptr<IFakeLine> line = MakeLine(options);
        std::weak_ptr<TAdapter> wa = a;
        unconnected.push_back({line, [this, wa](const QByteArray& bytes) { fromLine(wa, bytes); }});
        a->line = std::move(line);
    }

    std::shared_ptr<TAdapter> attach(const QByteArray& serial, const QByteArray& description) {
        detach(serial);
        auto a = std::make_shared<TAdapter>();
        a->serial = serial;
        a->description = description;
        const QByteArray own = "FAKEFTD2XX_BUS_" + serial;
        setLine(a,
                QString::fromLatin1(qEnvironmentVariableIsSet(own.constData()) ? qgetenv(own.constData())
                                                                               : qgetenv("FAKEFTD2XX_BUS")));
        adapters.push_back(a);
        return a;
    }

    bool detach(const QByteArray& serial) {
        for (auto it = adapters.begin(); it != adapters.end(); ++it)
            if ((*it)->attached && (*it)->serial == serial) {
                (*it)->attached = false;
                (*it)->event = nullptr; // an unplugged device signals nothing any more
                retire(**it);
                if (!(*it)->handle) adapters.erase(it);
                return true;
            }
        return false;
    }

    std::shared_ptr<TAdapter> find(const QByteArray& serial) {
        for (auto& a : adapters)
            if (a->attached && a->serial == serial) return a;
        return nullptr;
    }

    // Entry bookkeeping of every D2XX call: counts it and applies an injected failure.
    bool enter(const char* name, FtStatus& injected) {
        calls[name] += 1;
        lastCall[name] = ++callCount;
        auto it = failures.find(name);
        if (it == failures.end()) return false;
        injected = it->status;
        if (it->times > 0 && --it->times == 0) failures.erase(it);
        return true;
    }
    void noteHandle(const char* name, FtHandle h) { lastHandle[name] = h != nullptr; }

    // The adapter behind an open handle, or a status why there is none.
    TAdapter* lookup(FtHandle h, FtStatus& st) {
        auto it = handles.find(h);
        if (!h || it == handles.end()) {
            st = kFtInvalidHandle;
            return nullptr;
        }
        if (!it->second->attached) {
            st = kFtIoError;
            return nullptr;
        }
        st = kFtOk;
        return it->second.get();
    }

    // Bytes from the line reach an open port's receive queue; a closed port drops them.
    void fromLine(const std::weak_ptr<TAdapter>& wa, const QByteArray& bytes) {
        std::lock_guard<std::mutex> g(m);
        auto a = wa.lock();
        if (!a || !a->attached || !a->handle || bytes.isEmpty()) return;
        // Copied, not shared: the line's thread lets go of its copy while a D2XX call on
        // another thread may free the queue, and a shared buffer's count changes inside Qt,
        // where the thread checker cannot see it.
        a->rx.append(bytes.constData(), bytes.size());
        signal(*a);
    }

    // Like the D2XX library on Linux: lock, signal, unlock; the int is left to the caller.
    void signal(TAdapter& a) {
        if (!a.event || !(a.eventMask & kFtEventRxChar)) return;
        pthread_mutex_lock(&a.event->eMutex);
        pthread_cond_signal(&a.event->eCondVar);
        pthread_mutex_unlock(&a.event->eMutex);
        ++a.events;
    }
};

TFake& fake() {
    static TFake f;
    return f;
}

#define ENTER(name)                                                                                          \
    TFake& F = fake();                                                                                       \
    std::unique_lock<std::mutex> guard_(F.m);                                                                \
    FtStatus injected_ = kFtOk;                                                                              \
    if (F.enter(name, injected_)) return injected_;

#define ENTER_HANDLE(name, h)                                                                                \
    ENTER(name)                                                                                              \
    F.noteHandle(name, h);                                                                                   \
    FtStatus st_ = kFtOk;                                                                                    \
    TAdapter* A = F.lookup(h, st_);                                                                          \
    if (!A) return st_;

FtStatus openAdapter(TFake& F, const std::shared_ptr<TAdapter>& a, FtHandle* h) {
    if (!h) return kFtInvalidParameter;
    if (!a) return kFtDeviceNotFound;
    if (a->handle) return kFtDeviceNotOpened; // in use
    a->handle = reinterpret_cast<FtHandle>(F.nextHandle);
    F.nextHandle += 0x10;
    a->rx.clear();
    F.handles[a->handle] = a;
    *h = a->handle;
    return kFtOk;
}

} // namespace

FAKE_EXPORT FtStatus FT_Write(FtHandle h, void* buffer, uint32_t toWrite, uint32_t* written) {
    ENTER_HANDLE("FT_Write", h)
    if (!written || (!buffer && toWrite)) return kFtInvalidParameter;
    const QByteArray data(static_cast<const char*>(buffer), static_cast<qsizetype>(toWrite));
    A->sent += static_cast<int>(toWrite);
    *written = toWrite;
    // The line may answer inside Write, through the sink, which takes the lock.
    const std::shared_ptr<IFakeLine> line = A->line;
    guard_.unlock();
    if (line && !data.isEmpty()) line->Write(data);
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_Open(int deviceNumber, FtHandle* h) {
    ENTER("FT_Open")
    int i = 0;
    for (auto& a : F.adapters)
        if (a->attached && i++ == deviceNumber) return openAdapter(F, a, h);
    return kFtDeviceNotFound;
}

FAKE_EXPORT FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* h) {
    ENTER("FT_OpenEx")
    if (!arg) return kFtInvalidParameter;
    const QByteArray key(static_cast<const char*>(arg));
    for (auto& a : F.adapters) {
        if (!a->attached) continue;
        if ((flags == kFtOpenBySerialNumber && a->serial == key) ||
            (flags == kFtOpenByDescription && a->description == key))
            return openAdapter(F, a, h);
    }
    return kFtDeviceNotFound;
}

FAKE_EXPORT FtStatus FT_Close(FtHandle h) {
    ENTER("FT_Close")
    F.noteHandle("FT_Close", h);
    auto it = F.handles.find(h);
    if (!h || it == F.handles.end()) return kFtInvalidHandle;
    auto a = it->second;
    F.handles.erase(it);
    a->handle = nullptr;
    a->event = nullptr;
    a->eventMask = 0;
    if (!a->attached)
        for (auto i = F.adapters.begin(); i != F.adapters.end(); ++i)
            if (*i == a) {
                F.adapters.erase(i);
                break;
            }
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_Read(FtHandle h, void* buffer, uint32_t toRead, uint32_t* got) {
    ENTER_HANDLE("FT_Read", h)
    if (!got || (!buffer && toRead)) return kFtInvalidParameter;
    const uint32_t n = std::min<uint32_t>(toRead, static_cast<uint32_t>(A->rx.size()));
    if (n) std::memcpy(buffer, A->rx.constData(), n);
    A->rx.remove(0, n);
    *got = n;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetBaudRate(FtHandle h, uint32_t baud) {
    ENTER_HANDLE("FT_SetBaudRate", h)
    if (baud == 0) return kFtInvalidParameter;
    A->baud = baud;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetDataCharacteristics(FtHandle h, uint8_t dataBits, uint8_t stopBits,
                                               uint8_t parity) {
    ENTER_HANDLE("FT_SetDataCharacteristics", h)
    if ((dataBits != 7 && dataBits != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return kFtInvalidParameter;
    A->dataBits = dataBits;
    A->stopBits = stopBits;
    A->parity = parity;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetFlowControl(FtHandle h, uint16_t, uint8_t, uint8_t) {
    ENTER_HANDLE("FT_SetFlowControl", h)
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_ResetDevice(FtHandle h) {
    ENTER_HANDLE("FT_ResetDevice", h)
    ++A->resets;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetDtr(FtHandle h) {
    ENTER_HANDLE("FT_SetDtr", h)
    A->dtr = true;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_ClrDtr(FtHandle h) {
    ENTER_HANDLE("FT_ClrDtr", h)
    A->dtr = false;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetRts(FtHandle h) {
    ENTER_HANDLE("FT_SetRts", h)
    A->rts = true;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_ClrRts(FtHandle h) {
    ENTER_HANDLE("FT_ClrRts", h)
    A->rts = false;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_GetModemStatus(FtHandle h, uint32_t* status) {
    ENTER_HANDLE("FT_GetModemStatus", h)
    if (!status) return kFtInvalidParameter;
    *status = 0;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetChars(FtHandle h, uint8_t, uint8_t, uint8_t, uint8_t) {
    ENTER_HANDLE("FT_SetChars", h)
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_Purge(FtHandle h, uint32_t mask) {
    ENTER_HANDLE("FT_Purge", h)
    if (mask & kFtPurgeRx) A->rx.clear();
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetTimeouts(FtHandle h, uint32_t, uint32_t) {
    ENTER_HANDLE("FT_SetTimeouts", h)
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_GetQueueStatus(FtHandle h, uint32_t* rxBytes) {
    ENTER_HANDLE("FT_GetQueueStatus", h)
    if (!rxBytes) return kFtInvalidParameter;
    *rxBytes = static_cast<uint32_t>(A->rx.size());
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_ListDevices(void* arg1, void*, uint32_t flags) {
    ENTER("FT_ListDevices")
    if (flags != kFtListNumberOnly || !arg1) return kFtInvalidParameter;
    uint32_t n = 0;
    for (auto& a : F.adapters)
        n += a->attached ? 1 : 0;
    *static_cast<uint32_t*>(arg1) = n;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_CreateDeviceInfoList(uint32_t* count) {
    ENTER("FT_CreateDeviceInfoList")
    if (!count) return kFtInvalidParameter;
    F.infoList.clear();
    for (auto& a : F.adapters)
        if (a->attached) F.infoList.push_back(a);
    *count = static_cast<uint32_t>(F.infoList.size());
    return kFtOk;
}

namespace {
// Device details as the library writes them: serial number in 16 bytes, description in 64.
void copyText(void* dst, const QByteArray& text, int size) {
    if (!dst) return;
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(dst, text.constData(), static_cast<size_t>(n));
    static_cast<char*>(dst)[n] = '\0';
}

struct TInfoNode { // this library's layout of one FT_GetDeviceInfoList entry
    uint32_t flags, type, id, locId;
    char serialNumber[16];
    char description[64];
    FtHandle handle;
};
} // namespace

FAKE_EXPORT FtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                            uint32_t* locId, void* serialNumber, void* description,
                                            FtHandle* h) {
    ENTER("FT_GetDeviceInfoDetail")
    if (index >= F.infoList.size()) return kFtDeviceNotFound;
    const auto& a = F.infoList[index];
    if (flags) *flags = a->handle ? 1u : 0u;
    if (type) *type = 5;
    if (id) *id = 0x04036001;
    if (locId) *locId = 0x11 + index;
    copyText(serialNumber, a->serial, 16);
    copyText(description, a->description, 64);
    if (h) *h = a->handle;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_GetDeviceInfoList(void* nodes, uint32_t* count) {
    ENTER("FT_GetDeviceInfoList")
    if (!nodes || !count) return kFtInvalidParameter;
    auto* out = static_cast<TInfoNode*>(nodes);
    for (size_t i = 0; i < F.infoList.size(); ++i) {
        const auto& a = F.infoList[i];
        out[i] =
            TInfoNode{a->handle ? 1u : 0u, 5, 0x04036001, static_cast<uint32_t>(0x11 + i), {}, {}, a->handle};
        copyText(out[i].serialNumber, a->serial, 16);
        copyText(out[i].description, a->description, 64);
    }
    *count = static_cast<uint32_t>(F.infoList.size());
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_SetEventNotification(FtHandle h, uint32_t mask, void* event) {
    ENTER_HANDLE("FT_SetEventNotification", h)
    A->event = mask ? static_cast<TFtEventHandle*>(event) : nullptr;
    A->eventMask = event ? mask : 0;
    if (!A->rx.isEmpty()) F.signal(*A);
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_EraseEE(FtHandle h) {
    ENTER_HANDLE("FT_EraseEE", h)
    ++A->erases;
    return kFtOk;
}

FAKE_EXPORT FtStatus FT_EE_Read(FtHandle h, void*) {
    ENTER_HANDLE("FT_EE_Read", h)
    return kFtOk;
}

#ifndef FAKEFTD2XX_WITHOUT_EE_PROGRAM
FAKE_EXPORT FtStatus FT_EE_Program(FtHandle h, void*) {
    ENTER_HANDLE("FT_EE_Program", h)
    return kFtOk;
}
#endif

namespace {
int control(TFake& F, const char* command);
}

FAKE_EXPORT int FakeFtdi_Control(const char* command) {
    if (!command) return -1;
    TFake& F = fake();
    int r = -1;
    {
        std::lock_guard<std::mutex> g(F.m);
        r = control(F, command);
    }
    F.flushLines();
    return r;
}

namespace {
int control(TFake& F, const char* command) {
    const QList<QByteArray> w = QByteArray(command).split(' ');
    const QByteArray& cmd = w.value(0);
    const QByteArray arg = w.value(1);
    try {
        if (cmd == "reset") {
            F.configure();
            return 0;
        }
        if (cmd == "fail" && w.size() >= 3) {
            F.failures[arg] = TFailure{w[2].toUInt(), w.size() > 3 ? w[3].toInt() : -1};
            return 0;
        }
        if (cmd == "clear") {
            if (arg.isEmpty())
                F.failures.clear();
            else
                F.failures.remove(arg);
            return 0;
        }
        if (cmd == "calls") return F.calls.value(arg);
        if (cmd == "order") return F.lastCall.value(arg);
        if (cmd == "lasthandle") return F.lastHandle.contains(arg) ? int(F.lastHandle.value(arg)) : -1;
        if (cmd == "detach") return F.detach(arg) ? 0 : -1;
        if (cmd == "attach" && !arg.isEmpty()) {
            F.attach(arg, w.mid(2).join(' '));
            return 0;
        }
        auto a = F.find(arg);
        if (!a) {
            // Counters stay readable for an adapter unplugged while open.
            for (auto& b : F.adapters)
                if (b->serial == arg) a = b;
            if (!a) return -1;
        }
        if (cmd == "bus") {
            F.setLine(a, QString::fromLatin1(w.mid(2).join(' ')));
            return 0;
        }
        if (cmd == "inject" && w.size() >= 3) {
            a->rx.append(QByteArray::fromHex(w[2]));
            F.signal(*a);
            return 0;
        }
        if (cmd == "opened") return a->handle ? 1 : 0;
        if (cmd == "armed") return a->event && (a->eventMask & kFtEventRxChar) ? 1 : 0;
        if (cmd == "events") return a->events;
        if (cmd == "sent") return a->sent;
        if (cmd == "baud") return static_cast<int>(a->baud);
        if (cmd == "databits") return a->dataBits;
        if (cmd == "stopbits") return a->stopBits;
        if (cmd == "parity") return a->parity;
        if (cmd == "dtr") return a->dtr;
        if (cmd == "rts") return a->rts;
        if (cmd == "resets") return a->resets;
        if (cmd == "erases") return a->erases;
    } catch (...) {
    }
    return -1;
}
} // namespace
