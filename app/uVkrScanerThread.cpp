#include "app/uVkrScanerThread.h"

#include "platform/uLog.h"
#include "protocols/uScanTiming.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <vector>

namespace vkr {

namespace {

constexpr uint32_t kRunWaitMs = 200;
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
        qCWarning(lcScan, "scanner: %s: %s", where, e.what());
    } catch (...) {
        qCWarning(lcScan, "scanner: %s failed", where);
    }
}

// The scan's own end (complete or interrupted) closes its channel, under the channel's lock
// so no other user of the channel is between a request and its reply; a failure is logged,
// the end is reported all the same.
void CloseAtScanEnd(const ICommunicationInterfacePtr& ch) {
    if (!ch) return;
    try {
        TChannelLock lock(ch.get());
        ch->Close(false);
    } catch (...) {
        Warn("closing the channel");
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

TScanLateAnswers TVkrScaner::LateAnswers() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return late_;
}

TScanTimingReport TVkrScaner::TimingReport() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return timingReport_;
}

TScanInterruption TVkrScaner::Interruption() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return interruption_;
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

void TVkrScaner::SetSweepEnabled(const QString& kind, bool value) {
    std::lock_guard<std::mutex> g(stateMutex_);
    enabled_[kind] = value;
}

namespace {
// A sweep runs unless switched off; one not mentioned runs as its kind says.
bool IsOn(const std::map<QString, bool>& enabled, const TSweepKind& kind) {
    const auto it = enabled.find(kind.name);
    return it == enabled.end() ? kind.onByDefault : it->second;
}
} // namespace

bool TVkrScaner::SweepEnabled(const QString& kind) const {
    std::lock_guard<std::mutex> g(stateMutex_);
    const TSweepKind* k = FindSweepKind(kind);
    if (!k) {
        const auto it = enabled_.find(kind);
        return it != enabled_.end() && it->second;
    }
    return IsOn(enabled_, *k);
}

void TVkrScaner::Start(const ICommunicationInterfacePtr& channel) {
    std::lock_guard<std::mutex> g(stateMutex_);
    FChannel = channel;
    pendingEnabled_ = enabled_;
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

bool TVkrScaner::Lost(const ICommunicationInterfacePtr& ch) {
    if (!ch) return false;
    try {
        return !ch->GetActive();
    } catch (...) {
        Warn("asking whether the channel is open");
        return false;
    }
}

bool TVkrScaner::Abandoned(int64_t gen) const {
    return stoppedGen_.load() == gen || startGen_.load() != gen || terminate_.load();
}

// The scan of one pass as its sweeps see it.
class TVkrScaner::TPassScan final : public ISweepScan {
public:
    TPassScan(TVkrScaner& owner, ICommunicationInterfacePtr ch, int64_t gen)
        : owner_(owner), ch_(std::move(ch)), gen_(gen) {
        // Probes end at the reply cap; one kept going past its first deadline only by more
        // incoming bytes ends when the scan is stopped.
        limits_.maxReply = kScanReplyCap;
        limits_.stop = [this] { return Abandoned(); };
    }
    ICommunicationInterface* Channel() override { return ch_.get(); }
    const TQueryLimits& Limits() override { return limits_; }
    bool Abandoned() override { return owner_.Abandoned(gen_); }
    IScanTiming& Timing() override { return *owner_.timing_; }
    void Found(intptr_t wparam, intptr_t lparam) override { owner_.Found(wparam, lparam, gen_); }
    void NoteLate(const TSweepKind& kind, intptr_t listedAt, intptr_t during) override {
        owner_.timing_->LateAnswer(kind, during);
        std::lock_guard<std::mutex> g(owner_.stateMutex_);
        if (owner_.late_.count++ == 0) {
            owner_.late_.first = listedAt;
            owner_.late_.firstDuring = during;
        }
    }
    void NoteDropped(int64_t bytes) override {
        owner_.timing_->Disturbed();
        std::lock_guard<std::mutex> g(owner_.stateMutex_);
        owner_.late_.droppedBytes += bytes;
    }
    void ClaimLate(const ISweep& asking, TBytes& bytes, intptr_t during) override {
        ClaimAll(&asking, bytes, during);
    }
    // Every sweep but asking (each at least once: a sweep may settle what it kept pending)
    // claims its late answers at the head of bytes; they may follow each other, so until
    // none takes more.
    void ClaimAll(const ISweep* asking, TBytes& bytes, intptr_t during) {
        qsizetype before = 0;
        do {
            before = bytes.size();
            for (const auto& s : owner_.sweeps_)
                if (s.get() != asking) s->ClaimLate(bytes, during, *this);
        } while (!bytes.isEmpty() && bytes.size() != before);
    }
    void Warn(const char* where) override { vkr::Warn(where); }

    const ICommunicationInterfacePtr& Ptr() const { return ch_; }
    int64_t Gen() const { return gen_; }

private:
    TVkrScaner& owner_;
    ICommunicationInterfacePtr ch_;
    int64_t gen_;
    TQueryLimits limits_;
};

TProbeOutcome TVkrScaner::RunProbe(size_t at, int step, intptr_t during, TPassScan& scan) {
    timing_->BeginProbe();
    const TProbeOutcome out = sweeps_[at]->Probe(step, scan);
    AfterProbe(at, step, during);
    return out;
}

void TVkrScaner::AfterProbe(size_t at, int step, intptr_t during) {
    const IScanTiming::TProbeVerdict v = timing_->EndProbe();
    if (v.shortened && !reaskFrom_) reaskFrom_.emplace(at, step);
    if (v.fellBack) {
        int reasked = 0;
        if (reaskFrom_) {
            // Everything from there up to the cursor is asked again (the sweeps list nothing twice).
            for (size_t s = reaskFrom_->first; s < sweeps_.size() && s <= sweep_; ++s) {
                const int from = s == reaskFrom_->first ? reaskFrom_->second : 0;
                const int to = s == sweep_ ? step_ : sweeps_[s]->Steps();
                reasked += std::max(to - from, 0);
            }
            sweep_ = reaskFrom_->first;
            step_ = reaskFrom_->second;
        }
        reaskFrom_.reset();
        std::lock_guard<std::mutex> g(stateMutex_);
        timingReport_.fellBack = true;
        timingReport_.fellBackDuring = during;
        timingReport_.reasked = reasked;
    } else if (v.answered) {
        reaskFrom_.reset();
    }
}

bool TVkrScaner::AwaitStragglers(TPassScan& scan) {
    const int32_t wait = timing_->StragglerWaitMs();
    ICommunicationInterface* ch = scan.Channel();
    if (wait <= 0 || !ch || scan.Abandoned()) return true;
    timing_->BeginProbe();
    try {
        // In slices: a Stop meanwhile ends the wait.
        for (int32_t left = wait; left > 0 && !scan.Abandoned(); left -= 10)
            Sleep(uint32_t(std::min<int32_t>(left, 10)));
        TBytes bytes;
        {
            // Read under the lock, claim without it: a claim may list a find, and no message
            // goes to the receiver while the scanner holds the channel lock.
            TChannelLock lock(ch);
            if (ch->GetActive() && ch->InputCount() != 0) ch->Read(bytes);
        }
        if (!bytes.isEmpty()) scan.ClaimAll(nullptr, bytes, lastProbed_);
        if (!bytes.isEmpty()) scan.NoteDropped(bytes.size());
    } catch (...) {
        vkr::Warn("waiting for the last answers");
    }
    const size_t sweepBefore = sweep_;
    const int stepBefore = step_;
    AfterProbe(sweep_, step_, lastProbed_);
    return sweep_ == sweepBefore && step_ == stepBefore;
}

void TVkrScaner::FinishSweeps(TPassScan& scan) {
    for (const auto& s : sweeps_)
        s->Finish(scan);
}

bool TVkrScaner::Interrupt(intptr_t kind, intptr_t where, TPassScan& scan) {
    const int64_t gen = scan.Gen();
    if (Abandoned(gen)) return false;
    FinishSweeps(scan);
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        // A Stop closes the channel itself; a newer Start runs on a channel of its own.
        if (startGen_.load() != gen || stoppedGen_.load() == gen) return false;
        FRunEvent.ResetEvent();
        interruption_ = TScanInterruption{kind, where, found_};
    }
    CloseAtScanEnd(scan.Ptr());
    Send(WM_SCAN_PROGRESS, kind, kScanInterrupted, gen);
    return true;
}

void TVkrScaner::Found(intptr_t type, intptr_t lparam, int64_t gen) {
    ++found_;
    Send(WM_MODULE_FOUND, type, lparam, gen);
}

void TVkrScaner::Pass() {
    // One reference to the channel for the whole pass, read together with a new Start's
    // settings; a Start during the pass takes effect with the next one.
    ICommunicationInterfacePtr ch;
    int64_t gen = 0;
    bool fresh = false, autoTiming = false, quickLook = false;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        if (appliedGen_ != startGen_.load()) {
            appliedGen_ = startGen_.load();
            sweeps_.clear();
            for (const TSweepKind* k : SweepKinds()) {
                if (!IsOn(pendingEnabled_, *k)) continue;
                if (auto s = k->create ? k->create(pendingOptions_) : nullptr)
                    sweeps_.push_back(std::move(s));
            }
            sweep_ = 0;
            step_ = 0;
            lastProbed_ = 0;
            notQuiet_ = 0;
            found_ = 0;
            fresh = true;
            autoTiming = pendingOptions_.autoTiming;
            quickLook = pendingOptions_.quickLook;
            reaskFrom_.reset();
            timingReport_ = TScanTimingReport{};
            timingReport_.automatic = pendingOptions_.autoTiming;
            interruption_ = TScanInterruption{};
            late_ = TScanLateAnswers{};
        }
        ch = FChannel;
        gen = appliedGen_;
    }
    if (fresh) {
        double charTime = 0;
        if (ch && (autoTiming || quickLook)) {
            try {
                charTime = ch->GetCharTime();
            } catch (...) {
                Warn("asking for the line rate");
            }
        }
        if (quickLook)
            timing_ = std::make_unique<TQuickLookTiming>(charTime);
        else if (autoTiming)
            timing_ = std::make_unique<TAutoScanTiming>(charTime);
        else
            timing_ = std::make_unique<TFixedScanTiming>();
    }
    TPassScan scan(*this, ch, gen);
    // The next probe: sweep_ at step_, past the sweeps with no steps (left).
    const auto next = [this] {
        while (sweep_ < sweeps_.size() && step_ >= sweeps_[sweep_]->Steps()) {
            ++sweep_;
            step_ = 0;
        }
        return sweep_ < sweeps_.size() ? sweeps_[sweep_].get() : nullptr;
    };

    // Probes without progress (the modem test) run before the next one with.
    for (ISweep* s = next(); s && s->Kind().bandSize == 0; s = next()) {
        const int step = step_++;
        RunProbe(sweep_, step, lastProbed_, scan);
    }
    // A channel that closed since the last probe: lost after that probe (or in the modem test).
    if (Lost(ch) && Interrupt(siConnectionLost, lastProbed_, scan)) return;

    if (ISweep* s = next()) {
        const int step = step_++;
        const intptr_t probed = SweepProgress(s->Kind(), s->IndexAt(step));
        Send(WM_SCAN_PROGRESS, 0, probed, gen);
        const TProbeOutcome out = RunProbe(sweep_, step, probed, scan);
        lastProbed_ = probed;
        notQuiet_ = out.notQuiet ? notQuiet_ + 1 : 0;
        if (Lost(ch) && Interrupt(siConnectionLost, probed, scan)) return;
        if (notQuiet_ >= kScanNotQuietProbes && Interrupt(siLineNotQuiet, probed, scan)) return;
    }

    if (!next() && AwaitStragglers(scan) && !next()) {
        FinishSweeps(scan);
        {
            std::lock_guard<std::mutex> g(stateMutex_);
            // Overtaken by a newer Start: its scan is already running, on its channel.
            if (startGen_.load() != gen) return;
            FRunEvent.ResetEvent();
        }
        CloseAtScanEnd(ch);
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
