#pragma once
// Operating-system synchronisation pieces the system is built on: a re-entrant
// critical section, an event object with manual or automatic reset, the 32-bit
// millisecond tick count and sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vkr {

// Re-entrant for the owning thread: a holder may enter again and must leave as often.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    // BasicLockable, so std::lock_guard / std::unique_lock work.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

// Scoped Enter/Leave that also leaves when an exception passes through.
class TLockGuard {
public:
    explicit TLockGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~TLockGuard() { cs_.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TCriticalSection& cs_;
};

// Event object. Manual reset: stays signalled until ResetEvent, releases every waiter.
// Auto reset: one successful wait consumes the signal.
class TEvent {
public:
    explicit TEvent(bool manualReset, bool initialState = false)
        : manual_(manualReset), signalled_(initialState) {}
    void SetEvent();
    void ResetEvent();
    // Waits up to timeoutMs (negative: for ever). True when signalled.
    bool WaitFor(int64_t timeoutMs);
    // Waits until the monotonic clock reaches t, at its full resolution. True when signalled.
    bool WaitUntil(std::chrono::steady_clock::time_point t);
    bool IsSet() const;

private:
    const bool manual_;
    bool signalled_;
    mutable std::mutex m_;
    std::condition_variable cv_;
};

// Milliseconds of a monotonic clock as unsigned 32 bits: wraps after about 49.7 days.
uint32_t GetTickCount();

// True when tick a lies after tick b, correct across one wrap of the counter
// (the two must be less than 2^31 ms apart).
inline bool TickAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

void Sleep(uint32_t ms);

} // namespace vkr
