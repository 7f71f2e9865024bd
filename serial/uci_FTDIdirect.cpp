#include "serial/uci_FTDIdirect.h"

#include "comm/uChannelUi.h"
#include "comm/uConnectionString.h"
#include "platform/uLog.h"
#include "platform/uSync.h"

#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace vkr {

namespace {

const char kSerialNumberKey[] = "serial_number";

std::mutex gHookMutex;
TFtdiMessageHook gMessageHook;

void showMessage(const QString& text) {
    TFtdiMessageHook hook;
    {
        std::lock_guard<std::mutex> g(gHookMutex);
        hook = gMessageHook;
    }
    if (hook) {
        hook(text);
        return;
    }
    ShowUserMessage(text);
}

THook<bool(const QString&, const TSerialLine&, const std::function<void(const TSerialLine&)>&)> gDialogHook;

// Events whose handle could not be taken back from the library: kept, never freed.
std::mutex gKeptMutex;
std::vector<TFtEventHandle*> gKeptEvents;

TFtEventHandle* newEvent() {
    auto* e = new TFtEventHandle;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e->eCondVar, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&e->eMutex, nullptr);
    e->iVar = 0;
    return e;
}

void freeEvent(TFtEventHandle* e) {
    pthread_cond_destroy(&e->eCondVar);
    pthread_mutex_destroy(&e->eMutex);
    delete e;
}

// Two levels above normal, as far as the system lets an unprivileged process: a
// lower nice value needs CAP_SYS_NICE or an RLIMIT_NICE allowance, otherwise the
// thread keeps the normal priority.
void raiseThreadPriority() {
    const id_t tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice - 2);
}

} // namespace

void SetFtdiMessageHook(TFtdiMessageHook hook) {
    std::lock_guard<std::mutex> g(gHookMutex);
    gMessageHook = std::move(hook);
}

const TGUID& IFTDISerialPortInterface::IID() {
    static const TGUID id(QStringLiteral("{CBFAE6C0-8E72-4D7F-8C51-C36038E6F5F5}"));
    return id;
}

// ---------------------------------------------------------------- reader thread

namespace {
std::atomic<int> gLiveReaders{0};
// How soon the reader tries again to notify when the channel lock was busy. Retrying every
// millisecond kept the reader awake through every probe that got an answer.
constexpr int kLockBusyRetryMs = 10;
} // namespace

int TFTDIDevicecore::LiveCount() {
    return gLiveReaders.load();
}

TFTDIDevicecore::TFTDIDevicecore(TFTDIDevice* channel)
    : channel_(channel), device_(channel), event_(newEvent()) {
    // The thread starts its loop only once the construction is complete.
    std::lock_guard<std::mutex> start(startMutex_);
    gLiveReaders.fetch_add(1);
    thread_ = std::thread([this] {
        { std::lock_guard<std::mutex> wait(startMutex_); }
        Execute(); // may delete this
        gLiveReaders.fetch_sub(1);
    });
    id_ = thread_.get_id();
    const FtStatus st =
        FT_SetEventNotification(channel->GetHandle(), kFtEventRxChar | kFtEventModemStatus, event_);
    if (st != kFtOk) showMessage(QString::number(st));
}

TFTDIDevicecore::~TFTDIDevicecore() {
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
    if (keepEvent_) {
        std::lock_guard<std::mutex> g(gKeptMutex);
        gKeptEvents.push_back(event_);
    } else {
        freeEvent(event_);
    }
}

void TFTDIDevicecore::Terminate() {
    terminated_.store(true);
    pthread_mutex_lock(&event_->eMutex);
    stop_ = true;
    pthread_cond_broadcast(&event_->eCondVar);
    pthread_mutex_unlock(&event_->eMutex);
}

void TFTDIDevicecore::WaitFor() {
    if (thread_.joinable() && !IsCurrentThread()) thread_.join();
}

void TFTDIDevicecore::SignalData() {
    pthread_mutex_lock(&event_->eMutex);
    event_->iVar = 1;
    pthread_cond_signal(&event_->eCondVar);
    pthread_mutex_unlock(&event_->eMutex);
}

void TFTDIDevicecore::FreeOnTerminate() {
    freeOnTerminate_ = true;
    thread_.detach();
    Terminate();
}

TFTDIDevicecore::TWait TFTDIDevicecore::Wait(int ms) {
    pthread_mutex_lock(&event_->eMutex);
    int rc = ETIMEDOUT;
    if (!event_->iVar && !stop_) {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        rc = pthread_cond_timedwait(&event_->eCondVar, &event_->eMutex, &until);
    }
    // The library only signals (it leaves the int alone), so a wake-up counts as data;
    // SignalData also sets the int, which survives while this thread is not waiting.
    const bool data = event_->iVar != 0 || rc == 0;
    event_->iVar = 0;
    const bool stop = stop_;
    pthread_mutex_unlock(&event_->eMutex);
    if (stop) return TWait::Stop;
    return data ? TWait::Data : TWait::Timeout;
}

void TFTDIDevicecore::Execute() {
    raiseThreadPriority();
    bool pending = false;
    while (!terminated_.load()) {
        if (channel_ && channel_->TryLock()) {
            bool again = false;
            try {
                if (pending || channel_->InputCount() > 0) {
                    pending = false;
                    const uint64_t readsBefore = device_->ReadsDone();
                    channel_->NotifyDataReceived();
                    // The library signals only a thread that waits: data that came while the
                    // handler ran has woken nobody, and is looked at before sleeping. (A handler
                    // that reads nothing is told again only after the usual wait.)
                    again = device_->ReadsDone() != readsBefore && channel_->InputCount() > 0;
                }
            } catch (...) {
                LogCaught(lcSerial(), "the FTDI reader's data notification");
            }
            channel_->Unlock();
            if (again) continue;
        } else {
            std::this_thread::yield();
        }
        if (terminated_.load()) break;
        // While the lock is busy (a Query or a probe holds it) the notification waits;
        // the holder reads the data itself and has been told it came.
        const TWait w = Wait(pending ? kLockBusyRetryMs : 100);
        if (w == TWait::Stop) break;
        if (w == TWait::Data) {
            pending = true;
            device_->AnnounceInput();
        }
    }
    if (freeOnTerminate_) delete this; // releases the channel; may be its last reference
}

// ---------------------------------------------------------------- channel

TFTDIDevice::TFTDIDevice(const TBytes& connectionString)
    : TSerialPortCoreInterface("TFTDIDevice", connectionString) {}

TFTDIDevice::TFTDIDevice(const QDomElement& node, IInterface* parent)
    : TSerialPortCoreInterface("TFTDIDevice", node, parent) {}

TFTDIDevice::~TFTDIDevice() {
    {
        TChannelLock g(AsChannel());
        Close(false);
    }
    Sleep(10);
}

void* TFTDIDevice::GetInterface(const TGUID& iid) {
    if (iid == IFTDISerialPortInterface::IID()) return static_cast<IFTDISerialPortInterface*>(this);
    return TSerialPortCoreInterface::GetInterface(iid);
}

void TFTDIDevice::GetSerialNumber(TBytes& text) {
    std::lock_guard<std::mutex> g(textMutex_);
    text = serialNumber_;
}

void TFTDIDevice::ReportFtdiError(const char* label, FtStatus status) {
    if (status == kFtIoError) {
        {
            std::lock_guard<std::mutex> g(textMutex_);
            closedBy_ = label;
        }
        Close(false);
    }
}

namespace {

// "D2XX status 4 (FT_IO_ERROR)"
QString statusText(FtStatus st) {
    static const char* const names[] = {"FT_OK",
                                        "FT_INVALID_HANDLE",
                                        "FT_DEVICE_NOT_FOUND",
                                        "FT_DEVICE_NOT_OPENED",
                                        "FT_IO_ERROR",
                                        "FT_INSUFFICIENT_RESOURCES",
                                        "FT_INVALID_PARAMETER",
                                        "FT_INVALID_BAUD_RATE",
                                        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                        "FT_FAILED_TO_WRITE_DEVICE",
                                        "FT_EEPROM_READ_FAILED",
                                        "FT_EEPROM_WRITE_FAILED",
                                        "FT_EEPROM_ERASE_FAILED",
                                        "FT_EEPROM_NOT_PRESENT",
                                        "FT_EEPROM_NOT_PROGRAMMED",
                                        "FT_INVALID_ARGS",
                                        "FT_NOT_SUPPORTED",
                                        "FT_OTHER_ERROR"};
    const QString text = QStringLiteral("D2XX status %1").arg(st);
    return st < std::size(names) ? text + QStringLiteral(" (%1)").arg(QLatin1String(names[st])) : text;
}

// The serial numbers of the attached adapters, as the library lists them now.
QStringList attachedSerialNumbers() {
    QStringList out;
    uint32_t count = 0;
    if (FT_CreateDeviceInfoList(count) != kFtOk) return out;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        char serial[256] = {};
        char description[256] = {};
        uint32_t flags = 0, type = 0, id = 0, locId = 0;
        FtHandle h = nullptr;
        if (FT_GetDeviceInfoDetail(i, flags, type, id, locId, serial, description, h) == kFtOk)
            out << QString::fromLatin1(serial, int(strnlen(serial, sizeof serial - 1)));
    }
    return out;
}

QString openExFailure(const TBytes& serial, FtStatus st) {
    if (st == kFtNotLoaded) return QString::fromLatin1(kFtdiNotLoadedMessage);
    const QString sn = BytesToText(serial);
    const QStringList present = attachedSerialNumbers();
    if (!present.contains(sn))
        return QStringLiteral("No FTDI adapter with the serial number %1 is attached; %2")
            .arg(sn, present.isEmpty() ? QStringLiteral("no FTDI adapter is attached")
                                       : QStringLiteral("attached: ") + present.join(QStringLiteral(", ")));
    QString text = QStringLiteral("FTDI adapter %1 could not be opened: %2").arg(sn, statusText(st));
    if (st == kFtDeviceNotOpened)
        text += QStringLiteral("; it is in use, or the kernel's ftdi_sio driver holds it");
    return text;
}

} // namespace

bool TFTDIDevice::Open() {
    TChannelLock g(AsChannel());
    SetLastOpenError({});
    TBytes serial;
    GetSerialNumber(serial);
    if (handle_.load()) {
        SetLastOpenError(QStringLiteral("FTDI adapter %1 is open already").arg(BytesToText(serial)));
        return false;
    }
    if (serial.isEmpty()) {
        SetLastOpenError(QStringLiteral("No FTDI adapter is selected (the serial number is empty)"));
        return false;
    }
    FtHandle h = nullptr;
    const FtStatus st = FT_OpenEx(serial.constData(), kFtOpenBySerialNumber, h);
    if (st != kFtOk) {
        // The substitute says which tty and why; the library only gives its status, so the
        // adapters attached are listed instead. Taken first: the listing makes calls of its own.
        const QString substitute = st == kFtNotLoaded ? QString() : FtdiLastErrorText();
        ReportFtdiError("Open_USB_Device_By_Serial_Number", st);
        SetLastOpenError(substitute.isEmpty() ? openExFailure(serial, st) : substitute);
        return false;
    }
    {
        std::lock_guard<std::mutex> t(textMutex_);
        closedBy_.clear();
    }
    handle_.store(h);
    FT_ResetDevice(h);
    if (!reader_) reader_ = new TFTDIDevicecore(this);
    SetBaudRate(baud_.load());
    // An input/output error while the line was set closed the channel again.
    if (!handle_.load()) {
        QString call;
        {
            std::lock_guard<std::mutex> t(textMutex_);
            call = QString::fromLatin1(closedBy_);
        }
        SetLastOpenError(QStringLiteral("FTDI adapter %1 failed while it was opened: %2 answered %3")
                             .arg(BytesToText(serial), call.isEmpty() ? QStringLiteral("the adapter") : call,
                                  statusText(kFtIoError)));
        return false;
    }
    // The line settings the connection string named, after the baud rate; refused: no Open.
    if (const QString refused = applyNamedLineSettings(h); !refused.isEmpty()) {
        Close(true);
        SetLastOpenError(refused);
        return false;
    }
    FireOpened();
    return true;
}

QString TFTDIDevice::applyNamedLineSettings(FtHandle h) {
    const uint8_t named = namedLine_.load();
    TBytes serial;
    GetSerialNumber(serial);
    const QString adapter = QStringLiteral("FTDI adapter %1").arg(BytesToText(serial));
    auto refusal = [&](const QString& what, FtStatus st) {
        return QStringLiteral("%1 refused %2 (D2XX status %3)").arg(adapter, what).arg(st);
    };
    if (named & kNamedDataCharacteristics) {
        const uint8_t bits = dataBits_.load(), stop = stopBits_.load(), parity = parity_.load();
        const FtStatus st = FT_SetDataCharacteristics(h, bits, stop, parity);
        if (st != kFtOk) {
            ReportFtdiError("FT_SetDataCharacteristics", st);
            return refusal(QStringLiteral("%1 data bits, parity %2, stop bits %3")
                               .arg(bits)
                               .arg(BytesToText(ParityName(parity <= 4 ? parity : 0)))
                               .arg(BytesToText(StopBitsName(stop <= 2 ? stop : 0))),
                           st);
        }
    }
    // DTR and RTS only when named: a converter may take its power from them.
    if (named & kNamedDtr) {
        const bool on = dtr_.load();
        const FtStatus st = on ? FT_SetDtr(h) : FT_ClrDtr(h);
        if (st != kFtOk) {
            ReportFtdiError("FT_SetDTR/FT_ClrDTR", st);
            return refusal(on ? QStringLiteral("DTR on") : QStringLiteral("DTR off"), st);
        }
    }
    if (named & kNamedRts) {
        const bool on = rts_.load();
        const FtStatus st = on ? FT_SetRts(h) : FT_ClrRts(h);
        if (st != kFtOk) {
            ReportFtdiError("FT_SetRTS/FT_ClrRTS", st);
            return refusal(on ? QStringLiteral("RTS on") : QStringLiteral("RTS off"), st);
        }
    }
    return {};
}

bool TFTDIDevice::Close(bool force) {
    // Declared first, released last: the reader's reference may be the channel's
    // last one, and the channel must outlive the lock guard below.
    IFTDISerialPortInterfacePtr keepAlive;
    TChannelLock g(AsChannel());
    FtHandle h = handle_.exchange(nullptr);
    if (!h) return true;
    const FtStatus st = FT_Close(h);
    const bool ok = st == kFtOk;
    if (!ok && !force) ReportFtdiError("FT_Close", st);
    if (TFTDIDevicecore* reader = std::exchange(reader_, nullptr)) {
        // A handle that would not close may still have our event armed: take it back
        // before the event goes; if even that fails the event is kept for good.
        if (!ok && FT_SetEventNotification(h, 0, nullptr) != kFtOk) reader->KeepEventAlive();
        if (reader->IsCurrentThread()) {
            // Closed from a data-received handler or an error met by the reader:
            // it must not wait for itself; it frees itself when its loop ends.
            reader->FreeOnTerminate();
            Sleep(1);
        } else {
            keepAlive = this;
            reader->Terminate();
            reader->WaitFor();
            delete reader;
        }
    }
    FireClosed();
    return ok;
}

int32_t TFTDIDevice::Write(const TBytes& data) {
    TChannelLock g(AsChannel());
    const FtHandle h = handle_.load();
    if (!h) return 0;
    Trace(kTraceSent, data);
    if (data.isEmpty()) return 0;
    uint32_t written = 0;
    const FtStatus st = FT_Write(h, data.constData(), static_cast<uint32_t>(data.size()), written);
    if (st != kFtOk) {
        ReportFtdiError("FT_WRITE", st);
        return 0;
    }
    return static_cast<int32_t>(std::min<uint32_t>(written, static_cast<uint32_t>(data.size())));
}

void TFTDIDevice::Read(TBytes& data) {
    ReadAtMost(data, kReadChunkMax);
}

void TFTDIDevice::ReadAtMost(TBytes& data, int32_t maxBytes) {
    TChannelLock g(AsChannel());
    data.clear();
    if (!handle_.load()) return;
    uint32_t n = 0;
    FtStatus st = FT_GetQueueStatus(handle_.load(), n);
    if (st != kFtOk) {
        ReportFtdiError("FT_GetQueueStatus", st);
    } else if (n > 0) {
        const uint32_t want = std::min(n, static_cast<uint32_t>(std::max(maxBytes, 1)));
        TBytes buffer(static_cast<qsizetype>(want), '\0');
        uint32_t got = 0;
        st = FT_Read(handle_.load(), buffer.data(), want, got);
        if (st != kFtOk) {
            ReportFtdiError("FR_Read", st);
        } else {
            buffer.truncate(static_cast<qsizetype>(std::min(got, want)));
            data = buffer;
            if (!data.isEmpty()) reads_.fetch_add(1);
        }
        uint32_t left = 0;
        if (FT_GetQueueStatus(handle_.load(), left) == kFtOk && left > 0 && reader_) reader_->SignalData();
    }
    Trace(kTraceReceived, data);
}

int32_t TFTDIDevice::InputCount() {
    TChannelLock g(AsChannel());
    const FtHandle h = handle_.load();
    if (!h) return 0;
    uint32_t n = 0;
    const FtStatus st = FT_GetQueueStatus(h, n);
    if (st != kFtOk) {
        ReportFtdiError("FT_GetQueueStatus", st);
        return 0;
    }
    return static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX));
}

void TFTDIDevice::PurgeInput() {
    const FtStatus st = FT_Purge(handle_.load(), kFtPurgeRx);
    if (st != kFtOk) ReportFtdiError("FT_Purge RX", st);
}

void TFTDIDevice::PurgeOutput() {
    const FtStatus st = FT_Purge(handle_.load(), kFtPurgeTx);
    if (st != kFtOk) ReportFtdiError("FT_Purge TX", st);
}

void TFTDIDevice::GetConnectionString(TBytes& text) {
    TBytes serial, core;
    GetSerialNumber(serial);
    TSerialPortCoreInterface::GetConnectionString(core);
    text = "provider=FTD_USB;serial_number=" + serial + ";" + core;
}

void TFTDIDevice::SetConnectionString(const TBytes& text) {
    const TConnectionEntries entries(text);
    const bool wasOpen = GetActive();
    SetActive(false);
    TBytes serial;
    if (entries.Value(kSerialNumberKey, serial)) {
        std::lock_guard<std::mutex> g(textMutex_);
        serialNumber_ = serial;
    }
    SetActive(wasOpen);
    // The serial keys, one settings-changed, then "active".
    TSerialPortCoreInterface::SetConnectionString(text);
}

bool TFTDIDevice::SetLinkFlag(bool value) {
    TCommunicationInterface::SetLinkFlag(value);
    Close(true);
    if (!value) handle_.store(nullptr);
    return value;
}

void SetFtdiDialogHook(TFtdiDialogHook hook) {
    gDialogHook.Set(std::move(hook));
}

bool TFTDIDevice::HasSettingsDialog() {
    return gDialogHook.IsSet();
}

bool TFTDIDevice::ShowSettingsDialog() {
    const auto dialog = gDialogHook.Get();
    if (!dialog) return false;
    TBytes serial;
    GetSerialNumber(serial);
    const TSerialLine current{GetBaudRate(), GetDataBits(), GetStopBits(), GetParity(), GetDTR(), GetRTS()};
    const bool ok = dialog(BytesToText(serial), current, [this](const TSerialLine& l) {
        SetBaudRate(l.baud);
        SetDataBits(l.dataBits);
        SetParity(l.parity);
        SetStopBits(l.stopBits);
    });
    if (ok) FireSettingsChanged();
    return ok;
}

void TFTDIDevice::SetBaudRate(uint32_t baud) {
    TSerialPortCoreInterface::SetBaudRate(baud);
    {
        TChannelLock g(AsChannel());
        bool ok = true;
        if (const FtHandle h = handle_.load()) {
            const FtStatus st = FT_SetBaudRate(h, baud);
            if (st != kFtOk) {
                ReportFtdiError("FT_SetBaudRate", st);
                ok = false;
            }
        }
        if (ok) baud_.store(baud);
    }
    FireSettingsChanged();
}

void TFTDIDevice::applyDataCharacteristics(std::atomic<uint8_t>& field, uint8_t value) {
    const FtHandle h = handle_.load();
    if (!h) {
        // Kept for the next Open, which sends it after the baud rate.
        field.store(value);
        namedLine_.fetch_or(kNamedDataCharacteristics);
        FireSettingsChanged();
        return;
    }
    const uint8_t old = field.exchange(value);
    const FtStatus st = FT_SetDataCharacteristics(h, dataBits_.load(), stopBits_.load(), parity_.load());
    if (st != kFtOk) {
        ReportFtdiError("FT_SetDataCharacteristics", st);
        field.store(old);
    } else {
        namedLine_.fetch_or(kNamedDataCharacteristics);
    }
    FireSettingsChanged();
}

void TFTDIDevice::SetDataBits(uint8_t bits) {
    applyDataCharacteristics(dataBits_, bits);
}
void TFTDIDevice::SetStopBits(uint8_t code) {
    applyDataCharacteristics(stopBits_, code);
}
void TFTDIDevice::SetParity(uint8_t code) {
    applyDataCharacteristics(parity_, code);
}

void TFTDIDevice::SetDTR(bool on) {
    const FtHandle h = handle_.load();
    const FtStatus st = !h ? kFtOk : on ? FT_SetDtr(h) : FT_ClrDtr(h); // closed: kept for Open
    if (st != kFtOk) {
        ReportFtdiError("FT_SetDTR/FT_ClrDTR", st);
    } else {
        dtr_.store(on);
        namedLine_.fetch_or(kNamedDtr);
    }
}

void TFTDIDevice::SetRTS(bool on) {
    TChannelLock g(AsChannel());
    const FtHandle h = handle_.load();
    const FtStatus st = !h ? kFtOk : on ? FT_SetRts(h) : FT_ClrRts(h); // closed: kept for Open
    if (st != kFtOk) {
        ReportFtdiError("FT_SetRTS/FT_ClrRTS", st);
    } else {
        rts_.store(on);
        namedLine_.fetch_or(kNamedRts);
    }
}

// ---------------------------------------------------------------- registration

namespace {
// As the factory's ConstructChannel, but through AsChannel(): the channel reaches
// ICommunicationInterface by more than one base.
IPtr<ICommunicationInterface> createFtdiDevice(const TBytes& connectionString) {
    auto* o = new TFTDIDevice(connectionString);
    try {
        static_cast<TMyInterfacedObject*>(o)->AfterConstruction(); // public in the base
    } catch (...) {
        static_cast<TMyInterfacedObject*>(o)
            ->_Release(); // the construction-time reference: count 0, destroyed
        throw;
    }
    return IPtr<ICommunicationInterface>(o->AsChannel());
}
} // namespace

const TChannelClass kFtdiKind{.className = "TFTDIDevice",
                              .create = &createFtdiDevice,
                              .providerName = "FTD_USB",
                              .caption = "FTD USB",
                              .xmlKind = "USB",
                              .hasLineRate = true,
                              .urlScheme = "ftdi",
                              .urlRest = TChannelClass::TUrlRest::Value,
                              .urlValueKey = "serial_number",
                              .urlValueName = "SERIAL",
                              .urlValueHint = "the adapter's serial number, as --list-ftdi shows it",
                              .urlHelp = "an FTDI adapter by its serial number"};

} // namespace vkr
