#pragma once
// Handler entries (bound methods) and thread-safe handler lists (multicast events).
//
// A handler is a (code, data) pair: a routine and the context passed to it first.
// Two handlers are equal when both parts are equal. Bind a member function with
//     auto h = BindMethod<&TWindow::OnClosed>(window);
// or pass a plain routine and context: TMethod<int>{&routine, ctx}.

#include "platform/uLog.h"
#include "platform/uSync.h"

#include <QByteArray>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vkr {

template <class... Args> struct TMethod {
    using Code = void (*)(void* data, Args...);
    Code code = nullptr;
    void* data = nullptr;

    explicit operator bool() const { return code != nullptr; }
    bool operator==(const TMethod& o) const { return code == o.code && data == o.data; }
    void operator()(Args... a) const { code(data, a...); }
};

namespace detail {
template <class M> struct MemberTraits;
template <class K, class... A> struct MemberTraits<void (K::*)(A...)> {
    using Class = K;
    using Method = TMethod<A...>;
    template <auto M> static void Call(void* d, A... a) { (static_cast<K*>(d)->*M)(a...); }
};
} // namespace detail

// Binds member function M to obj. The same M and object always give an equal handler.
template <auto M, class C> auto BindMethod(C* obj) {
    using Tr = detail::MemberTraits<decltype(M)>;
    typename Tr::Method m;
    m.code = &Tr::template Call<M>;
    m.data = static_cast<typename Tr::Class*>(obj);
    return m;
}

struct ICommunicationInterface;
struct INodedInterface;

// Base of the handler lists: the lock that guards add, remove and firing.
// The lock is re-entrant, so a handler may add or remove handlers on the list it is fired from.
class TEventer {
public:
    TEventer() = default;
    virtual ~TEventer() = default;
    TEventer(const TEventer&) = delete;
    TEventer& operator=(const TEventer&) = delete;
    void Enter() { lock_.Enter(); }
    void Leave() { lock_.Leave(); }

protected:
    TCriticalSection lock_;
};

template <class... Args> class TEventerOf : public TEventer {
public:
    using Handler = TMethod<Args...>;

    // Appends; the same handler may be added more than once.
    void Add(const Handler& h) {
        TLockGuard g(lock_);
        handlers_.push_back(h);
    }
    // Removes the first equal entry, if any.
    void Remove(const Handler& h) {
        TLockGuard g(lock_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
            if (*it == h) {
                handlers_.erase(it);
                return;
            }
    }
    int Count() {
        TLockGuard g(lock_);
        return static_cast<int>(handlers_.size());
    }
    // Calls every handler in order. The bound is read again before each call, so
    // handlers added while firing are called too; a handler's exception is discarded.
    void Fire(Args... a) {
        TLockGuard g(lock_);
        for (size_t i = 0; i < handlers_.size(); ++i) {
            const Handler h = handlers_[i]; // copy: the array may change inside the call
            try {
                if (h) h(a...);
            } catch (...) {
                LogCaught(lcComm(), "an event handler");
            }
        }
    }

private:
    std::vector<Handler> handlers_;
};

// Handler types of the framework.
using TCiNotifyEvent = TMethod<ICommunicationInterface*>;
using TCiNotifyChangeEvent = TMethod<ICommunicationInterface*, int32_t, bool>;
using TDescentEvent = TMethod<INodedInterface*, int32_t>;
using TNodedInterfaceEvent = TMethod<INodedInterface*>;

class TeventerCiNotify : public TEventerOf<ICommunicationInterface*> {};
class TeventerCiNotifyChangeEvent : public TEventerOf<ICommunicationInterface*, int32_t, bool> {};
class TeventerDescentEvent : public TEventerOf<INodedInterface*, int32_t> {};
class Teventer_NodedInterface : public TEventerOf<INodedInterface*> {};

} // namespace vkr
