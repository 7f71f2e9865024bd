#include "app/uVkrScanerThread.h"

#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"

#include <QCoreApplication>
#include <QThread>

namespace vkr {

namespace {

constexpr uint32_t kRunWaitMs = 200;
constexpr uint32_t kModemWaitMs = 100;
constexpr int32_t kTornexTimeoutMs = 75;
constexpr int32_t kTornexLastAddress = 253;
constexpr uint8_t kScanSignature = 1;
constexpr uint8_t kScanInstruction = 0xF3;
constexpr intptr_t kTornexBase = 1000;

int16_t TornexComplete(const TBytes& reply) {
    return static_cast<int16_t>(Tornex97CheckReply(reply));
}

// The device type a TORNEX reply names: the first of the type names, in this order, that
// occurs anywhere in it decides.
uint8_t TornexDeviceType(const TBytes& reply) {
    const TBytes u = AsciiUpper(reply);
    if (u.contains("VKR")) return dtTornexTemperature;
    if (u.contains("YFC")) return dtTornexHumidity;
    if (u.contains("BREXO")) return dtTornexIoBoard;
    if (u.contains("KORF")) return dtTornexRegulation;
    return dtTornexDevice;
}

void Warn(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("scanner: %s: %s", where, e.what());
    } catch (...) {
        qWarning("scanner: %s failed", where);
    }
}

} // namespace

void DispatchScanMessage(IScanReceiver* receiver, uint32_t message, intptr_t wparam, intptr_t lparam) {
    if (!receiver) return;
    if (message == WM_SCAN_PROGRESS)
        receiver->ScanProgress(wparam, lparam);
    else if (message == WM_MODULE_FOUND)
        receiver->ModuleFound(wparam, lparam);
}

TFunctionScanReceiver::TFunctionScanReceiver(THandler onProgress, THandler onFound, QObject* parent)
    : QObject(parent), onProgress_(std::move(onProgress)), onFound_(std::move(onFound)) {}

void TFunctionScanReceiver::ScanProgress(intptr_t wparam, intptr_t lparam) {
    if (onProgress_) onProgress_(wparam, lparam);
}

void TFunctionScanReceiver::ModuleFound(intptr_t wparam, intptr_t lparam) {
    if (onFound_) onFound_(wparam, lparam);
}

TVkrScaner::TVkrScaner() {
    thread_ = std::thread([this] { Execute(); });
}

TVkrScaner::~TVkrScaner() {
    terminate_.store(true);
    QObject* ctx = nullptr;
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        ctx = context_;
    }
    // The thread may be waiting for this thread to handle one of its messages.
    const bool pump = ctx && QThread::currentThread() == ctx->thread();
    while (!finished_.WaitFor(pump ? 5 : 100))
        if (pump) QCoreApplication::sendPostedEvents(ctx, QEvent::MetaCall);
    thread_.join();
}

void TVkrScaner::SetReceiver(IScanReceiver* receiver, QObject* context) {
    std::unique_lock<std::mutex> g(receiverMutex_);
    QObject* old = context_;
    receiver_ = receiver;
    context_ = context;
    // A message to the old receiver may be on its way; once delivered here it finds the
    // receiver changed and is dropped.
    const bool pump = old && QThread::currentThread() == old->thread();
    while (sendsInFlight_ > 0) {
        if (pump) {
            g.unlock();
            QCoreApplication::sendPostedEvents(old, QEvent::MetaCall);
            g.lock();
        }
        receiverIdle_.wait_for(g, std::chrono::milliseconds(1));
    }
}

bool TVkrScaner::IsRunning() const {
    return runEvent_.IsSet();
}

ICommunicationInterfacePtr TVkrScaner::Channel() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return channel_;
}

void TVkrScaner::Start(const ICommunicationInterfacePtr& channel) {
    std::lock_guard<std::mutex> g(stateMutex_);
    channel_ = channel;
    pendingTornex_ = scanTornex_.load();
    pendingVkr_ = scanVkr_.load();
    startGen_.fetch_add(1);
    runEvent_.SetEvent();
}

void TVkrScaner::Stop() {
    ICommunicationInterfacePtr ch;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        runEvent_.ResetEvent();
        ch = channel_;
        stoppedGen_.store(startGen_.load());
    }
    std::exception_ptr failure;
    if (ch) {
        try {
            ch->Close(false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    Send(WM_SCAN_PROGRESS, 0, -1, kAlways);
    if (failure) std::rethrow_exception(failure);
}

void TVkrScaner::Send(uint32_t message, intptr_t wparam, intptr_t lparam, int64_t gen) {
    IScanReceiver* r = nullptr;
    QObject* ctx = nullptr;
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        r = receiver_;
        ctx = context_;
        if (!r) return;
        ++sendsInFlight_;
    }
    auto deliver = [this, r, message, wparam, lparam, gen] {
        // A message of a pass that a newer Start has overtaken belongs to no running scan.
        if (gen != kAlways && gen != startGen_.load()) return;
        // A progress text still on its way when Stop came would overwrite the end of the
        // scan; finds, and the completion of a last probe, still count.
        if (message == WM_SCAN_PROGRESS && lparam > 0 && gen == stoppedGen_.load()) return;
        {
            std::lock_guard<std::mutex> g(receiverMutex_);
            if (receiver_ != r) return;
        }
        try {
            DispatchScanMessage(r, message, wparam, lparam);
        } catch (...) {
            Warn("message handler");
        }
    };
    if (!ctx || QThread::currentThread() == ctx->thread())
        deliver(); // a blocking queued invocation onto one's own thread would never return
    else
        QMetaObject::invokeMethod(ctx, deliver, Qt::BlockingQueuedConnection);
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        --sendsInFlight_;
    }
    receiverIdle_.notify_all();
}

void TVkrScaner::Execute() {
    for (;;) {
        if (runEvent_.WaitFor(kRunWaitMs)) {
            try {
                Pass();
            } catch (...) {
                Warn("scan pass"); // the thread keeps serving Start and Stop
            }
            passesDone_.fetch_add(1);
        }
        if (terminate_.load()) break;
    }
    finished_.SetEvent();
}

void TVkrScaner::Pass() {
    // One reference to the channel for the whole pass, read together with a new Start's
    // settings; a Start during the pass takes effect with the next one.
    ICommunicationInterfacePtr ch;
    int64_t gen = 0;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        if (appliedGen_ != startGen_.load()) {
            appliedGen_ = startGen_.load();
            address_ = 0;
            testModem_ = true;
            scanTornexNow_ = pendingTornex_;
            scanVkrNow_ = pendingVkr_;
        }
        ch = channel_;
        gen = appliedGen_;
    }

    if (testModem_) { // without the channel lock
        TBytes r;
        if (ch) {
            try {
                ch->Write("AT\r");
                Sleep(kModemWaitMs);
                ch->Read(r);
            } catch (...) {
                r.clear();
                Warn("modem test");
            }
        }
        if (!r.isEmpty() && r.contains("OK")) Send(WM_MODULE_FOUND, dtModem, 0, gen);
        testModem_ = false;
    }

    if (scanTornexNow_) {
        const int32_t a = address_;
        Send(WM_SCAN_PROGRESS, 0, kTornexBase + a, gen);
        TBytes r;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                const TBytes request =
                    Tornex97Frame(static_cast<uint8_t>(a), kScanSignature, kScanInstruction);
                ch->Query(request, kTornexTimeoutMs, r, TornexComplete);
                if (r == request) // the line echoed the request: the answer follows
                    ch->Query(TBytes(), kTornexTimeoutMs, r, TornexComplete);
            } catch (...) {
                r.clear(); // counts as no answer
                Warn("TORNEX probe");
            }
        }
        if (!r.isEmpty()) Send(WM_MODULE_FOUND, TornexDeviceType(r), kTornexBase + a, gen);
    } else if (scanVkrNow_) {
        if (address_ == 0) address_ = 1;
        const int32_t i = address_;
        Send(WM_SCAN_PROGRESS, 0, i, gen);
        const auto c = static_cast<uint8_t>(VkrAddressChars[(i - 1) % kVkrAddressCount]);
        bool found = false;
        uint8_t type = dtUnknown;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                found = VkrProbe(ch.get(), c, type);
            } catch (...) {
                found = false;
                Warn("VKR probe");
            }
        }
        if (found) Send(WM_MODULE_FOUND, type, c, gen);
    }

    ++address_;
    if (!scanTornexNow_ && scanVkrNow_ && address_ > kVkrAddressCount) {
        scanVkrNow_ = false;
        address_ = 0;
    }
    if (scanTornexNow_ && address_ > kTornexLastAddress) {
        scanTornexNow_ = false;
        address_ = 1;
    }

    if (!scanVkrNow_ && !scanTornexNow_) {
        {
            std::lock_guard<std::mutex> g(stateMutex_);
            // Overtaken by a newer Start: its scan is already running, on its channel.
            if (startGen_.load() != gen) return;
            runEvent_.ResetEvent();
        }
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                ch->Close(false);
            } catch (...) {
                Warn("closing the channel");
            }
        }
        Send(WM_SCAN_PROGRESS, 0, 0, gen);
    }
}

TVkrScaner* ScanerThread = nullptr;

void CreateScanerThread() {
    if (!ScanerThread) ScanerThread = new TVkrScaner;
}

void DestroyScanerThread() {
    delete std::exchange(ScanerThread, nullptr);
}

} // namespace vkr
