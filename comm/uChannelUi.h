#pragma once
// The transports only move bytes: what a channel shows the user (its settings dialog, a
// message) lives in a user-interface library above them, which installs hooks here. Without
// a hook a channel has no dialog (HasSettingsDialog and ShowSettingsDialog answer false) and
// its messages go to the log, so the command-line tools need no widgets.

#include <QString>
#include <functional>
#include <mutex>

namespace vkr {

// One replaceable function, set and read from any thread; the caller runs a copy outside the lock.
template <class F> class THook {
public:
    void Set(std::function<F> f) {
        std::lock_guard<std::mutex> g(mutex_);
        f_ = std::move(f);
    }
    std::function<F> Get() const {
        std::lock_guard<std::mutex> g(mutex_);
        return f_;
    }
    bool IsSet() const { return bool(Get()); }

private:
    mutable std::mutex mutex_;
    std::function<F> f_;
};

// A message for the user from a channel operation, which may run on any thread and hold the
// channel lock: the hook must not block (the window's queues a message box).
using TUserMessageHook = std::function<void(const QString& text)>;
void SetUserMessageHook(TUserMessageHook hook);
// Hands text to the hook; without one it is logged as a warning.
void ShowUserMessage(const QString& text);

} // namespace vkr
