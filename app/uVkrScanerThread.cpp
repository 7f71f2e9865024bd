#include "app/uVkrScanerThread.h"

#include "platform/uLog.h"
#include "protocols/uTornex97.h"
#include "protocols/uVkrProbe.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <vector>

namespace vkr {

namespace {

constexpr uint32_t kRunWaitMs = 200;
constexpr uint32_t kModemWaitMs = kScanModemWaitMs;
constexpr uint8_t kScanSignature = 1;
constexpr uint8_t kScanInstruction = 0xF3;

// Complete once the probed address's own answer is there: valid frames at the head that name
// other addresses are late answers of earlier probes and do not end the wait. The request
// itself (an echo) names the probed address, so an echoing line behaves as always.
int16_t OwnTornexAnswer(const TBytes& reply, uint8_t address) {
    qsizetype pos = 0;
    while (const qsizetype n = Tornex97FrameAt(reply, pos, kScanReplyCap)) {
        if (Tornex97Address(reply.mid(pos, n)) == address) break;
        pos += n;
    }
    if (pos == 0) return static_cast<int16_t>(Tornex97CheckReply(reply));
    if (pos == reply.size()) return r97TooShort;
    return static_cast<int16_t>(Tornex97CheckReply(reply.mid(pos)));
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

bool TVkrScaner::Interrupt(intptr_t kind, intptr_t where, const ICommunicationInterfacePtr& ch, int64_t gen) {
    if (Abandoned(gen)) return false;
    FlushPartial(gen);
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        // A Stop closes the channel itself; a newer Start runs on a channel of its own.
        if (startGen_.load() != gen || stoppedGen_.load() == gen) return false;
        FRunEvent.ResetEvent();
        interruption_ = TScanInterruption{kind, where, found_};
    }
    CloseAtScanEnd(ch);
    Send(WM_SCAN_PROGRESS, kind, kScanInterrupted, gen);
    return true;
}

intptr_t TVkrScaner::TornexFind(const TBytes& answer) const {
    intptr_t w = TornexDeviceType(answer);
    if (FOptions.reportCheck) w |= intptr_t(Tornex97CheckReply(answer) & 0xFF) << 8;
    return w;
}

void TVkrScaner::Found(intptr_t type, intptr_t lparam, int64_t gen) {
    ++found_;
    Send(WM_MODULE_FOUND, type, lparam, gen);
}

// A TORNEX answer for address, heard during the probe `during`: listed once per scan, under
// the address it names, if that lies in the sweep.
void TVkrScaner::ListTornex(const TBytes& answer, int32_t address, intptr_t during, int64_t gen) {
    if (address < FOptions.firstTornex || address > FOptions.lastTornex || listed_.test(size_t(address)))
        return;
    listed_.set(size_t(address));
    if (kScanTornexBase + address != during) {
        std::lock_guard<std::mutex> g(stateMutex_);
        if (late_.count++ == 0) {
            late_.first = kScanTornexBase + address;
            late_.firstDuring = during;
        }
    }
    Found(TornexFind(answer), kScanTornexBase + address, gen);
}

// The valid frames at the head of bytes, up to the first that names own (-1: none does), are
// late answers of earlier probes: each is listed under the address it names. Returns where
// they end.
qsizetype TVkrScaner::ListLateFrames(const TBytes& bytes, int32_t own, intptr_t during, int64_t gen) {
    qsizetype pos = 0;
    while (const qsizetype n = Tornex97FrameAt(bytes, pos, kScanReplyCap)) {
        const TBytes f = bytes.mid(pos, n);
        if (Tornex97Address(f) == own) break;
        ListTornex(f, Tornex97Address(f), during, gen);
        pos += n;
    }
    return pos;
}

// The start of an answer that was still arriving when its probe ended takes what it lacks
// from the head of bytes, as long as the two still make a possible frame. True when
// something was taken.
bool TVkrScaner::ContinuePartial(TBytes& bytes, intptr_t during, int64_t gen) {
    bool took = false;
    // A whole answer of its own at the head: the earlier one is not going to continue.
    if (!partial_.isEmpty() && Tornex97FrameAt(bytes, 0, kScanReplyCap)) FlushPartial(gen);
    while (!partial_.isEmpty() && !bytes.isEmpty()) {
        qsizetype need = 4 - partial_.size();
        if (partial_.size() >= 4)
            need = static_cast<uint8_t>(partial_[2]) * 256 + static_cast<uint8_t>(partial_[3]) + 4 -
                   partial_.size();
        const TBytes joined = partial_ + bytes.left(need);
        const bool whole = joined.size() >= 8 && joined.size() == partial_.size() + need;
        if (!whole && !Tornex97IsFramePrefix(joined, kScanReplyCap)) break; // not this answer's bytes
        if (whole && partial_.size() >= 4) {
            bytes.remove(0, need);
            took = true;
            partial_ = joined;
            if (Tornex97FrameAt(joined, 0, kScanReplyCap) == joined.size()) {
                partial_.clear();
                partialOwner_ = 0;
                ListTornex(joined, Tornex97Address(joined), during, gen);
            }
            break; // a whole frame's length: complete, or damaged (flushed below)
        }
        bytes.remove(0, std::min(need, bytes.size()));
        took = true;
        partial_ = joined;
    }
    if (!partial_.isEmpty() && !Tornex97IsFramePrefix(partial_, kScanReplyCap)) FlushPartial(gen);
    return took;
}

// An answer that never completed counts for the probe that heard its start, as any reply
// that fails the check does; without such a probe its bytes are dropped.
void TVkrScaner::FlushPartial(int64_t gen) {
    if (partial_.isEmpty()) return;
    const TBytes p = std::exchange(partial_, TBytes());
    const intptr_t owner = std::exchange(partialOwner_, 0);
    if (owner >= kScanTornexBase) {
        const int32_t a = int32_t(owner - kScanTornexBase);
        if (!listed_.test(size_t(a))) {
            listed_.set(size_t(a));
            Found(TornexFind(p), owner, gen);
        }
        return;
    }
    std::lock_guard<std::mutex> g(stateMutex_);
    late_.droppedBytes += p.size();
}

// Bytes that were waiting before a request went out belong to earlier answers: valid frames
// among them are listed under the addresses they name, an answer's start at the end waits
// for its rest, everything else is dropped.
void TVkrScaner::SortEarlier(TBytes earlier, intptr_t during, int64_t gen) {
    ContinuePartial(earlier, during, gen);
    int64_t dropped = 0;
    qsizetype pos = 0;
    while (pos < earlier.size()) {
        if (const qsizetype n = Tornex97FrameAt(earlier, pos, kScanReplyCap)) {
            const TBytes f = earlier.mid(pos, n);
            ListTornex(f, Tornex97Address(f), during, gen);
            pos += n;
        } else if (Tornex97IsFramePrefix(earlier.mid(pos), kScanReplyCap)) {
            FlushPartial(gen);
            partial_ = earlier.mid(pos);
            partialOwner_ = 0;
            break;
        } else {
            ++dropped;
            ++pos;
        }
    }
    if (dropped) {
        std::lock_guard<std::mutex> g(stateMutex_);
        late_.droppedBytes += dropped;
    }
}

// What one TORNEX probe heard, sorted by the answer it belongs to: first what waited before
// the request, then the reply. Valid frames at the reply's head that name other addresses
// are late answers; what follows is this address's answer (any non-empty reply counts, as
// always). A reply that is only the start of a frame, still arriving when the line went
// quiet for the deadline, waits for its rest in the next probes.
void TVkrScaner::SortTornexReply(int32_t a, TBytes earlier, TBytes reply, bool quietEnd, int64_t gen) {
    const intptr_t probed = kScanTornexBase + a;
    if (earlier.isEmpty() && reply.isEmpty()) {
        FlushPartial(gen); // the answer that was still arriving has stopped
        return;
    }
    if (!earlier.isEmpty()) SortEarlier(std::move(earlier), probed, gen);
    if (!partial_.isEmpty() && !ContinuePartial(reply, probed, gen)) FlushPartial(gen);
    const TBytes rest = reply.mid(ListLateFrames(reply, a, probed, gen));
    if (rest.isEmpty()) return;
    if (quietEnd && partial_.isEmpty() && Tornex97IsFramePrefix(rest, kScanReplyCap)) {
        partial_ = rest;
        partialOwner_ = probed;
        return;
    }
    if (const qsizetype n = Tornex97FrameAt(rest, 0, kScanReplyCap); n && n < rest.size()) {
        const TBytes tail = rest.mid(n); // the next answer already beginning
        if (partial_.isEmpty() && Tornex97IsFramePrefix(tail, kScanReplyCap)) partial_ = tail;
    }
    ListTornex(rest, a, probed, gen);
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
            lastProbed_ = 0;
            notQuiet_ = 0;
            found_ = 0;
            sweptTornex_ = FScanTornex;
            listed_.reset();
            partial_.clear();
            partialOwner_ = 0;
            interruption_ = TScanInterruption{};
            late_ = TScanLateAnswers{};
        }
        ch = FChannel;
        gen = appliedGen_;
    }
    // Probes end at the reply cap; one kept going past its first deadline only by more
    // incoming bytes ends when the scan is stopped.
    TQueryLimits limits;
    limits.maxReply = kScanReplyCap;
    limits.stop = [this, gen] { return Abandoned(gen); };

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
        if (!r.isEmpty() && r.contains("OK")) Found(dtModem, 0, gen);
        FTestModem = false;
    }

    // A channel that closed since the last probe: lost after that probe (or in the modem test).
    if (Lost(ch) && Interrupt(siConnectionLost, lastProbed_, ch, gen)) return;

    intptr_t probed = 0;
    bool notQuiet = false;
    if (FScanTornex) {
        const int32_t a = FAddress;
        probed = kScanTornexBase + a;
        Send(WM_SCAN_PROGRESS, 0, probed, gen);
        TBytes earlier, r;
        bool quietEnd = true;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                const TBytes request =
                    Tornex97Frame(static_cast<uint8_t>(a), kScanSignature, kScanInstruction);
                const int32_t timeout = FOptions.tornexTimeoutMs;
                const auto own = [a](const TBytes& reply) { return OwnTornexAnswer(reply, uint8_t(a)); };
                for (int attempt = 0;
                     attempt <= FOptions.retries && r.isEmpty() && (attempt == 0 || !Abandoned(gen));
                     ++attempt) {
                    // Bytes waiting before the request goes out are not this address's answer
                    // (the TCP channel purges nothing).
                    if (ch->InputCount() != 0) {
                        TBytes more;
                        ch->Read(more);
                        earlier += more;
                    }
                    TQueryEnd end = ch->QueryLimited(request, timeout, r, own, limits);
                    if (r == request && end != TQueryEnd::Stopped &&
                        !Abandoned(gen)) // the line echoed the request: the answer follows
                        end = ch->QueryLimited(TBytes(), timeout, r, own, limits);
                    notQuiet = end == TQueryEnd::ReplyCap || end == TQueryEnd::Ceiling;
                    quietEnd = end == TQueryEnd::Deadline;
                }
            } catch (...) {
                r.clear(); // counts as no answer
                Warn("TORNEX probe");
            }
        }
        SortTornexReply(a, std::move(earlier), std::move(r), quietEnd, gen);
    } else if (FScanVkr) {
        if (FAddress == 0) FAddress = 1;
        // FAddress counts through the chosen characters; progress names the character by
        // its index in VkrAddressChars.
        const QByteArray& chars = FOptions.vkrChars;
        const auto c = static_cast<uint8_t>(chars[(FAddress - 1) % chars.size()]);
        const int32_t at = VkrProgressOf(c);
        const int32_t i = at ? at : FAddress;
        probed = i;
        Send(WM_SCAN_PROGRESS, 0, i, gen);
        bool found = false;
        uint8_t type = dtUnknown;
        TBytes reply;
        if (ch) {
            try {
                TChannelLock lock(ch.get());
                found = VkrProbeReply(ch.get(), c, type, reply, FOptions.vkrWaitMs);
                notQuiet = reply.size() >= kScanReplyCap;
            } catch (...) {
                found = false;
                reply.clear();
                Warn("VKR probe");
            }
        }
        if (sweptTornex_) {
            // The last TORNEX answers may still arrive now: a reply that begins with them gives
            // them to the addresses they name and is judged on the rest.
            TBytes rest = reply;
            ContinuePartial(rest, i, gen);
            FlushPartial(gen);
            const qsizetype pos = ListLateFrames(rest, -1, i, gen);
            if (rest.size() != reply.size() || pos > 0) found = VkrClassifyReply(rest.mid(pos), c, type);
        }
        if (found) Found(type, c, gen);
    }
    if (probed) {
        lastProbed_ = probed;
        notQuiet_ = notQuiet ? notQuiet_ + 1 : 0;
        if (Lost(ch) && Interrupt(siConnectionLost, probed, ch, gen)) return;
        if (notQuiet_ >= kScanNotQuietProbes && Interrupt(siLineNotQuiet, probed, ch, gen)) return;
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
        FlushPartial(gen);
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
