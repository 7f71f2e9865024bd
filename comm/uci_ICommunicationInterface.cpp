#include "comm/uci_ICommunicationInterface.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vkr {

const TGUID& ICommunicationInterfaceCore::IID() {
    static const TGUID id{"{76A7FD53-30E9-4F5A-9B92-90AC61E19EA0}"};
    return id;
}

const TGUID& ICommunicationInterface::IID() {
    static const TGUID id{"{A08B3416-51DC-4315-940D-D6110F114164}"};
    return id;
}

namespace {
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
TTraceHook& hookValue() {
    static TTraceHook h;
    return h;
}

// The mutes in force; the count spares every traced piece the lock while none is.
std::mutex& muteMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::pair<ICommunicationInterface*, uint8_t>>& mutes() {
    static std::vector<std::pair<ICommunicationInterface*, uint8_t>> v;
    return v;
}
std::atomic<int> muteCount{0};
} // namespace

TTraceMute::TTraceMute(ICommunicationInterface* channel, uint8_t direction)
    : channel_(channel), direction_(direction) {
    std::lock_guard<std::mutex> g(muteMutex());
    mutes().emplace_back(channel, direction);
    muteCount.fetch_add(1);
}

TTraceMute::~TTraceMute() {
    std::lock_guard<std::mutex> g(muteMutex());
    auto& v = mutes();
    v.erase(std::find(v.begin(), v.end(), std::make_pair(channel_, direction_)));
    muteCount.fetch_sub(1);
}

bool TraceMuted(ICommunicationInterface* channel, uint8_t direction) {
    if (muteCount.load() == 0) return false;
    std::lock_guard<std::mutex> g(muteMutex());
    const auto& v = mutes();
    return std::find(v.begin(), v.end(), std::make_pair(channel, direction)) != v.end();
}

TTraceHook GetTraceHook() {
    std::lock_guard<std::mutex> g(hookMutex());
    return hookValue();
}

void SetTraceHook(const TTraceHook& hook) {
    std::lock_guard<std::mutex> g(hookMutex());
    hookValue() = hook;
}

TTraceHook ExchangeTraceHook(const TTraceHook& hook) {
    std::lock_guard<std::mutex> g(hookMutex());
    TTraceHook old = hookValue();
    hookValue() = hook;
    return old;
}

} // namespace vkr
