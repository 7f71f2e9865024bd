/*
 * Joins the channel interface to a simulated bus. A write goes straight to the bus; what the bus
 * sends enters through the sink that Open installs, gathers in rx_ under rxMutex_ and leaves
 * through the read methods. active_ holds the open state, and whichever of Close and OnDrop
 * switches it from true to false does the closing work. Notifications fire with rxMutex_ released,
 * so a handler can read at once. The instant variant replaces the waiting query with one write and
 * one read.
 */
#include "tools/simbus/uSimBusChannel.h"

#include <algorithm>

namespace vkr::sim {

TSimBusChannel::TSimBusChannel(std::shared_ptr<TSimBus> bus, double charTimeMs)
    : TSimBusChannel("TSimBusChannel", std::move(bus), charTimeMs) {}

TSimBusChannel::TSimBusChannel(const char* className, std::shared_ptr<TSimBus> bus, double charTimeMs)
    : TCommunicationInterface(className, TBytes()), bus_(std::move(bus)), charTime_(charTimeMs) {
    bus_->SetOnDrop([this] { OnDrop(); });
}

TSimBusChannel::~TSimBusChannel() {
    // No delivery may reach this object once it is gone.
    bus_->SetOnDrop({});
    active_.store(false);
    bus_->SetSink({});
}

void TSimBusChannel::OnDrop() {
    // The exchange lets just one of OnDrop and Close win, so a cut line that meets a Close gives
    // one count and one notification.
    if (!active_.exchange(false)) return;
    {
        std::lock_guard<std::mutex> g(rxMutex_);
        rx_.clear();
    }
    ++closes_;
    FireClosed();
}

void TSimBusChannel::SetOperationHook(TOperationHook hook) {
    std::lock_guard<std::mutex> g(hookMutex_);
    hook_ = std::move(hook);
}

void TSimBusChannel::Hook(const char* operation) {
    TOperationHook h;
    {
        std::lock_guard<std::mutex> g(hookMutex_);
        // Working on a copy keeps hookMutex_ free during the call, so a hook may itself call
        // SetOperationHook.
        h = hook_;
    }
    if (h) h(operation);
}

void TSimBusChannel::OnLine(const TBytes& bytes) {
    {
        std::lock_guard<std::mutex> g(rxMutex_);
        // Keeps the oldest bytes: with 4194300 unread and 10 arriving, the limit of 4194304 leaves
        // room for 4 and the other 6 are lost.
        rx_ += bytes.left(std::max<qsizetype>(0, kInputLimit - rx_.size()));
    }
    FireDataReceived();
}

bool TSimBusChannel::GetActive() {
    Hook("GetActive");
    return active_.load();
}

bool TSimBusChannel::Open() {
    Hook("Open");
    TChannelLock lock(this);
    if (active_.load()) return true;
    {
        std::lock_guard<std::mutex> g(rxMutex_);
        rx_.clear();
    }
    SetCharTime(charTime_);
    bus_->SetSink([this](const TBytes& b) { OnLine(b); });
    active_.store(true);
    ++opens_;
    FireOpened();
    return true;
}

bool TSimBusChannel::Close(bool) {
    Hook("Close");
    auto doClose = [this] {
        if (!active_.exchange(false)) return false;
        // The sink goes before the input is cleared; the other way round, a delivery in between
        // could refill rx_.
        bus_->SetSink({});
        {
            std::lock_guard<std::mutex> g(rxMutex_);
            rx_.clear();
        }
        ++closes_;
        return true;
    };
    bool closed;
    if (closeTakesLock_.load()) {
        TChannelLock lock(this);
        closed = doClose();
    } else {
        closed = doClose();
    }
    if (closed) FireClosed();
    return closed;
}

int32_t TSimBusChannel::Write(const TBytes& data) {
    Hook("Write");
    if (!active_.load()) return 0;
    // Traced before the bus sees it: an instant bus answers inside Write, and a handler reading
    // there would otherwise log the answer ahead of the request.
    Trace(kTraceSent, data);
    bus_->Write(data);
    return static_cast<int32_t>(data.size());
}

void TSimBusChannel::Read(TBytes& data) {
    ReadAtMost(data, kReadChunkMax);
}

void TSimBusChannel::ReadAtMost(TBytes& data, int32_t maxBytes) {
    Hook("Read");
    {
        std::lock_guard<std::mutex> g(rxMutex_);
        if (rx_.size() <= maxBytes) {
            data = std::exchange(rx_, TBytes());
        } else {
            // With 10 bytes unread and maxBytes 4, the caller gets the first 4 and 6 stay for the
            // next read.
            data = rx_.left(maxBytes);
            rx_.remove(0, maxBytes);
        }
    }
    if (!data.isEmpty()) Trace(kTraceReceived, data);
}

int32_t TSimBusChannel::InputCount() {
    Hook("InputCount");
    std::lock_guard<std::mutex> g(rxMutex_);
    return static_cast<int32_t>(rx_.size());
}

void TSimBusChannel::PurgeInput() {
    Hook("PurgeInput");
    std::lock_guard<std::mutex> g(rxMutex_);
    rx_.clear();
}

void TSimBusChannel::PurgeOutput() {
    Hook("PurgeOutput");
}

void TSimBusChannel::Lock() {
    Hook("Lock");
    TCommunicationInterface::Lock();
}

// No hook here: Unlock runs from scope guards, where nothing may raise.
void TSimBusChannel::Unlock() {
    TCommunicationInterface::Unlock();
}

TQueryEnd TSimBusChannel::QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                                       const TQueryCompletionTest& test, const TQueryLimits& limits) {
    Hook("Query");
    return TCommunicationInterface::QueryLimited(request, timeout, reply, test, limits);
}

TInstantChannel::TInstantChannel(const TBusConfig& config)
    : TSimBusChannel("TInstantChannel", std::make_shared<TSimBus>(config, true), 0.0) {}

TQueryEnd TInstantChannel::QueryLimited(const TBytes& request, int32_t, TBytes& reply,
                                        const TQueryCompletionTest& test, const TQueryLimits&) {
    Hook("Query");
    reply.clear();
    TChannelLock lock(this);
    if (!GetActive()) return TQueryEnd::Inactive;
    PurgeInput();
    PurgeOutput();
    Write(request);
    Read(reply);
    // Without a test the result is Deadline even when a reply arrived; the caller still finds the
    // bytes in reply.
    return test && test(reply) == 0 ? TQueryEnd::Complete : TQueryEnd::Deadline;
}

} // namespace vkr::sim
