/*
 * Defines the two interface identifiers and holds one process-wide trace hook, whose read, store
 * and exchange take the same mutex, so that each caller works with a whole copy.
 */
#include "comm/uci_ICommunicationInterface.h"

#include <mutex>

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
// Built on the first call, so the hook can already be used while static objects are being
// constructed.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
TTraceHook& hookValue() {
    static TTraceHook h;
    return h;
}
} // namespace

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
