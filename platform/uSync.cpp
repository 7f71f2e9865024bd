/*
 * Builds an event from a mutex-guarded flag and a condition variable that wakes its waiters, and
 * adds a tick count and a sleep.
 */
#include "platform/uSync.h"

#include <chrono>
#include <thread>

namespace vkr {

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> g(m_);
        signalled_ = true;
    }
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> g(m_);
    return signalled_;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
    std::unique_lock<std::mutex> g(m_);
    auto ready = [this] { return signalled_; };
    if (timeoutMs < 0)
        cv_.wait(g, ready);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Still under the lock that saw the flag set, so two waiters cannot both consume one
    // automatic-reset signal.
    if (!manual_) signalled_ = false;
    return true;
}

bool TEvent::WaitUntil(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_until(g, t, [this] { return signalled_; })) return false;
    if (!manual_) signalled_ = false;
    return true;
}

uint32_t GetTickCount() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits: 4294967301 ms becomes 5, which is why ticks are compared
    // with TickAfter.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace vkr
