#include "app/uVkrScanerThread.h"

#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vkr {

namespace {

constexpr uint32_t kRunWaitMs = 200;
constexpr uint32_t kModemWaitMs = kScanModemWaitMs;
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

// The scanners whose messages this thread is handling right now (nested when a handler
// lets events run or calls Stop).
thread_local std::vector<const void*> tDelivering;

int DeliveringHere(const void* scaner) {
    return int(std::count(tDelivering.begin(), tDelivering.end(), scaner));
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
    detail::TScanMailbox* box = nullptr;
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        box = mailbox_;
    }
    // The thread may be waiting for this thread to take one of its messages.
    const bool pump = box && QThread::currentThread() == box->thread();
    while (!finished_.WaitFor(pump ? 5 : 100))
        if (pump) Pump(box);
    thread_.join();
    Dispose(box);
}

void TVkrScaner::Pump(detail::TScanMailbox* box) {
    if (box && QThread::currentThread() == box->thread())
        QCoreApplication::sendPostedEvents(box, QEvent::MetaCall);
}

void TVkrScaner::Dispose(detail::TScanMailbox* box) {
    if (!box) return;
    if (QThread::currentThread() == box->thread())
        delete box;
    else
        box->deleteLater();
}

void TVkrScaner::SetReceiver(IScanReceiver* receiver, QObject* context) {
    std::unique_lock<std::mutex> g(receiverMutex_);
    detail::TScanMailbox* old = nullptr;
    receiver_ = receiver;
    if (context != context_) {
        old = mailbox_;
        mailbox_ = nullptr;
        if (context) {
            mailbox_ = new detail::TScanMailbox(this);
            mailbox_->moveToThread(context->thread());
        }
        context_ = context;
    }
    // A message to the old receiver may be on its way; taken here it finds the receiver
    // changed and is dropped. Messages this thread is handling itself (SetReceiver called
    // from inside a handler) cannot be waited for: they are below on this thread's stack.
    const int nested = DeliveringHere(this);
    while (sendsInFlight_ > nested) {
        g.unlock();
        Pump(old);
        g.lock();
        receiverIdle_.wait_for(g, std::chrono::milliseconds(1));
    }
    g.unlock();
    if (nested && old)
        old->deleteLater(); // its slot may be running below
    else
        Dispose(old);
}

bool TVkrScaner::IsRunning() const {
    return FRunEvent.IsSet();
}

ICommunicationInterfacePtr TVkrScaner::Channel() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return FChannel;
}

void TVkrScaner::SetOptions(const TScanOptions& options) {
    std::lock_guard<std::mutex> g(stateMutex_);
    options_ = options;
}

TScanOptions TVkrScaner::Options() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return options_;
}

void TVkrScaner::Start(const ICommunicationInterfacePtr& channel) {
    std::lock_guard<std::mutex> g(stateMutex_);
    FChannel = channel;
    pendingTornex_ = scanTornex_.load();
    pendingVkr_ = scanVkr_.load();
    pendingOptions_ = options_;
    startGen_.fetch_add(1);
    FRunEvent.SetEvent();
}

void TVkrScaner::Stop() {
    ICommunicationInterfacePtr ch;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        FRunEvent.ResetEvent();
        ch = FChannel;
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
    detail::TScanMailbox* box = nullptr;
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        r = receiver_;
        ctx = context_;
        box = mailbox_;
        if (!r) return;
        ++sendsInFlight_;
    }
    if (!ctx || QThread::currentThread() == ctx->thread()) {
        Deliver(r, message, wparam, lparam, gen); // a blocking hand-over to one's own thread would never end
    } else {
        std::lock_guard<std::mutex> one(sendMutex_);
        {
            std::lock_guard<std::mutex> g(mailMutex_);
            mail_ = TMail{r, message, wparam, lparam, gen, true};
        }
        QMetaObject::invokeMethod(box, "TakeMail", Qt::QueuedConnection);
        std::unique_lock<std::mutex> g(mailMutex_);
        mailTaken_.wait(g, [this] { return !mail_.pending; });
    }
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        --sendsInFlight_;
    }
    receiverIdle_.notify_all();
}

void detail::TScanMailbox::TakeMail() {
    owner_->TakeMail();
}

void TVkrScaner::TakeMail() {
    TMail m;
    {
        std::lock_guard<std::mutex> g(mailMutex_);
        if (!mail_.pending) return; // taken already
        m = mail_;
    }
    Deliver(m.receiver, m.message, m.wparam, m.lparam, m.gen);
    {
        std::lock_guard<std::mutex> g(mailMutex_);
        mail_.pending = false;
    }
    mailTaken_.notify_all();
}

void TVkrScaner::Deliver(IScanReceiver* r, uint32_t message, intptr_t wparam, intptr_t lparam, int64_t gen) {
    // A message of a pass that a newer Start has overtaken belongs to no running scan.
    if (gen != kAlways && gen != startGen_.load()) return;
    // A progress text still on its way when Stop came would overwrite the end of the
    // scan; finds, and the completion of a last probe, still count.
    if (message == WM_SCAN_PROGRESS && lparam > 0 && gen == stoppedGen_.load()) return;
    {
        std::lock_guard<std::mutex> g(receiverMutex_);
        if (receiver_ != r) return;
    }
    tDelivering.push_back(this);
    try {
        DispatchScanMessage(r, message, wparam, lparam);
    } catch (...) {
        Warn("message handler");
    }
    tDelivering.pop_back();
}

void TVkrScaner::Execute() {
    for (;;) {
        if (FRunEvent.WaitFor(kRunWaitMs)) {
            inPass_.store(true);
            try {
                Pass();
            } catch (...) {
                Warn("scan pass"); // the thread keeps serving Start and Stop
            }
            passesDone_.fetch_add(1);
            inPass_.store(false);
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
            FOptions = pendingOptions_;
            FAddress = FOptions.firstTornex;
            FTestModem = true;
            FScanTornex = pendingTornex_;
            FScanVkr = pendingVkr_ && !FOptions.vkrChars.isEmpty();
        }
        ch = FChannel;
        gen = appliedGen_;
    }

    const bool check = FOptions.reportCheck;
    if (FTestModem) { // without the channel lock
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
        FTestModem = false;
    }

    if (FScanTornex) {
        const int32_t a = FAddress;
        Send(WM_SCAN_PROGRESS, 0, kTornexBase + a, gen);
        TBytes r;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                const TBytes request =
                    Tornex97Frame(static_cast<uint8_t>(a), kScanSignature, kScanInstruction);
                const int32_t timeout = FOptions.tornexTimeoutMs;
                for (int attempt = 0; attempt <= FOptions.retries && r.isEmpty(); ++attempt) {
                    ch->Query(request, timeout, r, TornexComplete);
                    if (r == request) // the line echoed the request: the answer follows
                        ch->Query(TBytes(), timeout, r, TornexComplete);
                }
            } catch (...) {
                r.clear(); // counts as no answer
                Warn("TORNEX probe");
            }
        }
        if (!r.isEmpty()) {
            intptr_t w = TornexDeviceType(r);
            if (check) w |= intptr_t(Tornex97CheckReply(r) & 0xFF) << 8;
            Send(WM_MODULE_FOUND, w, kTornexBase + a, gen);
        }
    } else if (FScanVkr) {
        if (FAddress == 0) FAddress = 1;
        // FAddress counts through the chosen characters; progress names the character by
        // its index in VkrAddressChars.
        const QByteArray& chars = FOptions.vkrChars;
        const auto c = static_cast<uint8_t>(chars[(FAddress - 1) % chars.size()]);
        const char* at = std::strchr(VkrAddressChars, c);
        const int32_t i = at && c ? int32_t(at - VkrAddressChars) + 1 : FAddress;
        Send(WM_SCAN_PROGRESS, 0, i, gen);
        bool found = false;
        uint8_t type = dtUnknown;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                found = VkrProbe(ch.get(), c, type, FOptions.vkrWaitMs);
            } catch (...) {
                found = false;
                Warn("VKR probe");
            }
        }
        if (found) Send(WM_MODULE_FOUND, type, c, gen);
    }

    ++FAddress;
    if (!FScanTornex && FScanVkr && FAddress > FOptions.vkrChars.size()) {
        FScanVkr = false;
        FAddress = 0;
    }
    if (FScanTornex && FAddress > FOptions.lastTornex) {
        FScanTornex = false;
        FAddress = 1;
    }

    if (!FScanVkr && !FScanTornex) {
        {
            std::lock_guard<std::mutex> g(stateMutex_);
            // Overtaken by a newer Start: its scan is already running, on its channel.
            if (startGen_.load() != gen) return;
            FRunEvent.ResetEvent();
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
