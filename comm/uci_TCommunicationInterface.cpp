#include "comm/uci_TCommunicationInterface.h"

#include "platform/uLog.h"
#include "platform/uSync.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vkr {

namespace {
const QString kConnectionString = QStringLiteral("connectionstring");
}

TCommunicationInterface::TCommunicationInterface(const char* className, const TBytes& connectionString)
    : TNodedInterface(className), pendingConnectionString_(connectionString) {}

TCommunicationInterface::TCommunicationInterface(const char* className, const QDomElement& node,
                                                 IInterface* parent)
    : TNodedInterface(className), nodeConstructor_(true), ctorNode_(node), ctorParentForChannel_(parent) {}

TCommunicationInterface::~TCommunicationInterface() {
    // The kind's destructor has released its port by now (C++ destroys the derived
    // part first), so no notification can reach a freed list.
    delete dataReceived_.load();
    delete opened_.load();
    delete closed_.load();
    delete lineStateChanged_.load();
    delete settingsChanged_.load();
}

void TCommunicationInterface::AfterConstruction() {
    RunNodedConstruction();
    // Taken out of the member, so the string is applied once and not kept here. An empty one is
    // skipped and so causes no settings-changed notification from this step.
    const TBytes cs = std::exchange(pendingConnectionString_, TBytes());
    if (!cs.isEmpty()) SetConnectionString(cs);
    if (nodeConstructor_) {
        const QDomElement node = std::exchange(ctorNode_, QDomElement());
        IInterface* parent = std::exchange(ctorParentForChannel_, nullptr);
        LoadFromNode(node, true, true);
        SetParent(parent);
    }
    TMyInterfacedObject::AfterConstruction();
}

void* TCommunicationInterface::GetInterface(const TGUID& iid) {
    // The cast selects the base subobject before the pointer becomes void*; a plain this could
    // point at a different base under multiple inheritance.
    if (iid == ICommunicationInterface::IID()) return static_cast<ICommunicationInterface*>(this);
    if (iid == ICommunicationInterfaceCore::IID()) return static_cast<ICommunicationInterfaceCore*>(this);
    return TNodedInterface::GetInterface(iid);
}

// Creates a list on first request. The atomic load keeps the usual path free of the lock, and the
// second load under it stops two threads from creating one each. A list lives until the
// destructor, so callers may keep the pointer as long as the channel exists. The Fire methods load
// without creating, so a list nobody asked for is skipped.
template <class L> L* TCommunicationInterface::ensure(std::atomic<L*>& list) {
    if (L* l = list.load()) return l;
    TLockGuard g(listCreation_);
    if (!list.load()) list.store(new L);
    return list.load();
}

TeventerCiNotify* TCommunicationInterface::DataReceivedHandlers() {
    return ensure(dataReceived_);
}
TeventerCiNotify* TCommunicationInterface::OpenedHandlers() {
    return ensure(opened_);
}
TeventerCiNotify* TCommunicationInterface::ClosedHandlers() {
    return ensure(closed_);
}
TeventerCiNotify* TCommunicationInterface::SettingsChangedHandlers() {
    return ensure(settingsChanged_);
}
TeventerCiNotifyChangeEvent* TCommunicationInterface::LineStateChangedHandlers() {
    return ensure(lineStateChanged_);
}

// With timeout 200, an 8-byte request and 1.5 ms per character, 13 * 1.5 = 19.5 is rounded up to
// 20, giving 220 ms.
int64_t TCommunicationInterface::FirstDeadlineSpan(int32_t timeout, qsizetype requestLength,
                                                   double charTime) {
    return static_cast<int64_t>(timeout) + static_cast<int64_t>(std::ceil((requestLength + 5) * charTime));
}

// At 1.5 ms per character this allows 15 + 50 = 65 ms of silence; the fixed part still leaves a
// gap allowance when the character time is 0.
int64_t TCommunicationInterface::ChunkDeadlineSpan(double charTime) {
    return static_cast<int64_t>(std::ceil(charTime * 10)) + 50;
}

void TCommunicationInterface::Query(const TBytes& request, int32_t timeout, TBytes& reply,
                                    const TQueryCompletionTest& test) {
    QueryLimited(request, timeout, reply, test, TQueryLimits{});
}

void TCommunicationInterface::ReadAtMost(TBytes& data, int32_t) {
    Read(data);
}

TQueryEnd TCommunicationInterface::QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                                                const TQueryCompletionTest& test,
                                                const TQueryLimits& limits) {
    // Cleared before the active check, so an inactive channel leaves an empty reply and not the
    // previous one.
    reply.clear();
    TLockGuard g(channelLock_);
    if (!GetActive()) return TQueryEnd::Inactive;
    PurgeInput();
    PurgeOutput();
    dataAnnounced_.ResetEvent(); // what was announced before is purged
    Sleep(1);
    Write(request);
    // Deadlines on the monotonic clock at full resolution: a whole-millisecond tick would
    // end a silent exchange up to a millisecond late.
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // Read once, so a change of the character time during the exchange does not alter its spans.
    const double ct = charTime_.load();
    const int32_t maxReply = limits.maxReply > 0 ? limits.maxReply : kQueryMaxReply;
    Clock::time_point deadline = Clock::now() + Ms(FirstDeadlineSpan(timeout, request.size(), ct));
    const Clock::time_point firstDeadline = deadline;
    // Fixed for the whole exchange, while deadline moves with each chunk. With the general bound
    // of 66563 bytes at 1 ms per character it lies 69563 ms after the first deadline.
    const Clock::time_point ceiling =
        deadline + Ms(kQueryCeilingSlackMs) + Ms(static_cast<int64_t>(std::ceil(maxReply * ct)));
    const Ms chunkSpan(ChunkDeadlineSpan(ct));
    for (;;) {
        // The pause of a pass: 1 ms while data is announced; on a quiet line until an
        // announcement, just past the deadline, or kQueryQuietPollMs.
        if (dataAnnounced_.IsSet())
            Sleep(1);
        else
            dataAnnounced_.WaitUntil(
                std::min(deadline + std::chrono::microseconds(1), Clock::now() + Ms(kQueryQuietPollMs)));
        dataAnnounced_.ResetEvent(); // before looking: what arrives from now on wakes the next pause
        if (InputCount() != 0) {
            // Never more than the reply may still take: what lies beyond stays in the channel.
            TBytes chunk;
            // The remainder is above 0 here, because a pass that fills the reply returns below.
            // With maxReply 100 and 70 bytes received, 30 are asked for.
            ReadAtMost(chunk, std::min<int32_t>(kReadChunkMax, maxReply - int32_t(reply.size())));
            reply.append(chunk);
            // Replaces the first deadline even when that lay later: once bytes have come, a long
            // timeout no longer applies, just the gap between chunks.
            deadline = Clock::now() + chunkSpan;
        }
        const Clock::time_point now = Clock::now();
        // Checked before the test, yet a chunk read in this pass has just moved the deadline, so
        // newly arrived bytes still get tested.
        if (now > deadline) return TQueryEnd::Deadline;
        // A complete reply wins over the bounds, even one of exactly maxReply bytes. Without a
        // test, the exchange can end only by a deadline, a bound or the stop request.
        if (!test || test(reply) != 0) {
            if (reply.size() >= maxReply) return TQueryEnd::ReplyCap;
            if (now > ceiling) return TQueryEnd::Ceiling;
            // Past firstDeadline the loop is still running only because chunks moved the deadline
            // on; stop is then asked on each pass that gets this far.
            if (limits.stop && now > firstDeadline && limits.stop()) return TQueryEnd::Stopped;
            continue;
        }
        return TQueryEnd::Complete;
    }
}

namespace {
// Takes what ReadBuffered/PeekBuffered return from the buffer.
TBytes takeFrom(TBytes& buffer, int32_t count, bool consume) {
    TBytes text;
    // A negative count, or one at least the buffer's size, means everything. From 5 bytes, -1 and
    // 9 give all 5, 2 gives the first two, and 0 gives none.
    if (count < 0 || count >= buffer.size()) {
        text = buffer;
        if (consume) buffer.clear();
    } else if (count > 0) {
        text = buffer.left(count);
        if (consume) buffer.remove(0, count);
    }
    return text;
}
} // namespace

// Waiting input is appended before anything is taken, so bytes keep their order of arrival. It
// does not wait for count bytes, and text may be shorter.
void TCommunicationInterface::ReadBuffered(int32_t count, TBytes& text) {
    text.clear();
    if (InputCount() != 0) {
        TBytes chunk;
        Read(chunk);
        receiveBuffer_.append(chunk);
    }
    text = takeFrom(receiveBuffer_, count, true);
}

// Peeking also moves waiting input out of the channel into the buffer; since nothing is removed
// there, the next ReadBuffered starts with the same bytes.
void TCommunicationInterface::PeekBuffered(int32_t count, TBytes& text) {
    text.clear();
    if (InputCount() != 0) {
        TBytes chunk;
        Read(chunk);
        receiveBuffer_.append(chunk);
    }
    text = takeFrom(receiveBuffer_, count, false);
}

// Without readFirst, input still waiting in the channel is not counted.
int32_t TCommunicationInterface::BufferedCount(bool readFirst) {
    if (readFirst && InputCount() != 0) {
        TBytes chunk;
        Read(chunk);
        receiveBuffer_.append(chunk);
    }
    return static_cast<int32_t>(receiveBuffer_.size());
}

void TCommunicationInterface::SetConnectionString(const TBytes&) {
    FireSettingsChanged();
}

bool TCommunicationInterface::SetActive(bool active) {
    if (GetActive() == active) return active;
    return active ? Open() : Close(false);
}

bool TCommunicationInterface::Open() {
    // The default of 10 ms per character gives a chunk span of 100 + 50 = 150 ms.
    charTime_.store(10.0);
    return false;
}

bool TCommunicationInterface::Close(bool) {
    return false;
}

QString TCommunicationInterface::LastOpenError() {
    std::lock_guard<std::mutex> g(openErrorMutex_);
    return lastOpenError_;
}

void TCommunicationInterface::SetLastOpenError(const QString& reason) {
    std::lock_guard<std::mutex> g(openErrorMutex_);
    lastOpenError_ = reason;
}

bool TCommunicationInterface::SetLinkFlag(bool value) {
    linkFlag_.store(value);
    return value;
}

void TCommunicationInterface::LoadFromNode(const QDomElement& node, bool bind, bool reloadGuid) {
    TNodedInterface::LoadFromNode(node, bind, reloadGuid);
    // An absent attribute leaves the current string in force, while a present but empty one is
    // applied.
    if (!node.isNull() && node.hasAttribute(kConnectionString))
        SetConnectionString(TextToBytes(node.attribute(kConnectionString)));
}

void TCommunicationInterface::SaveToNode() {
    TNodedInterface::SaveToNode();
    QDomElement node;
    GetNode(node);
    // With no element there is nowhere to store the string.
    if (node.isNull()) return;
    TBytes cs;
    GetConnectionString(cs);
    node.setAttribute(kConnectionString, BytesToText(cs));
}

// The wake-up comes first, so a slow handler cannot hold back a waiting Query. The single handler
// runs before the list, and both share one try, so an exception from the first skips the second.
void TCommunicationInterface::FireDataReceived(ICommunicationInterface* channel) {
    AnnounceInput(); // wakes a Query waiting on a quiet line
    try {
        ICommunicationInterface* ch = channel ? channel : Self();
        if (const auto h = getHandler(onDataReceived_)) h(ch);
        if (auto* l = dataReceived_.load()) l->Fire(ch);
    } catch (...) {
        LogCaught(lcComm(), "a data-received handler");
    }
}

// Here the list runs before the single handler, the reverse of FireDataReceived; an exception is
// logged and does not reach the channel kind.
void TCommunicationInterface::FireOpened() {
    try {
        if (auto* l = opened_.load()) l->Fire(Self());
        if (const auto h = getHandler(onOpened_)) h(Self());
    } catch (...) {
        LogCaught(lcComm(), "an opened handler");
    }
}

void TCommunicationInterface::FireClosed() {
    try {
        if (auto* l = closed_.load()) l->Fire(Self());
        if (const auto h = getHandler(onClosed_)) h(Self());
    } catch (...) {
        LogCaught(lcComm(), "a closed handler");
    }
}

void TCommunicationInterface::FireLineStateChanged(int32_t line, bool state) {
    try {
        if (auto* l = lineStateChanged_.load()) l->Fire(Self(), line, state);
        if (const auto h = getHandler(onLineStateChanged_)) h(Self(), line, state);
    } catch (...) {
        LogCaught(lcComm(), "a line-state handler");
    }
}

void TCommunicationInterface::FireSettingsChanged() {
    try {
        if (auto* l = settingsChanged_.load()) l->Fire(Self());
    } catch (...) {
        LogCaught(lcComm(), "a settings-changed handler");
    }
}

void TCommunicationInterface::Trace(uint8_t direction, const TBytes& data) {
    const TTraceHook hook = GetTraceHook();
    if (!hook || TraceMuted(Self(), direction)) return;
    try {
        hook(Self(), data, direction);
    } catch (...) {
        LogCaught(lcComm(), "the trace hook");
    }
}

} // namespace vkr
