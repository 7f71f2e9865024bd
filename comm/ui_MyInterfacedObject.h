#pragma once
// Reference-counted interfaces: the root interface IInterface, GUID identities,
// the counted base object TMyInterfacedObject and the smart pointer IPtr that the
// whole system uses for shared references.
//
// Lifetime rule: an object is made with NewObject<T>(...) (count 0 after
// construction) or MakeIntf<T>(...) (already held by one IPtr). During its
// constructor the count is 1, so the constructor may take and drop references to
// itself. The object is destroyed when the last reference is released, once.

#include <QUuid>
#include <atomic>
#include <cstdint>
#include <utility>

namespace vkr {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

using TGUID = QUuid;

// Root of every interface. Interfaces derive from it virtually so that one
// object implementing several of them has a single count.
struct IInterface {
    virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// Counted shared reference to an interface (or an object class).
// Assigning to a variable releases what it held before, as out-values do.
template <class T> class IPtr {
public:
    IPtr() = default;
    IPtr(std::nullptr_t) {}
    IPtr(T* p) : p_(p) { // takes a new reference
        if (p_) p_->_AddRef();
    }
    IPtr(const IPtr& o) : IPtr(o.p_) {}
    IPtr(IPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U> IPtr(const IPtr<U>& o) : IPtr(static_cast<T*>(o.get())) {}
    ~IPtr() { reset(); }

    IPtr& operator=(const IPtr& o) {
        IPtr(o).swap(*this);
        return *this;
    }
    IPtr& operator=(IPtr&& o) noexcept {
        IPtr(std::move(o)).swap(*this);
        return *this;
    }
    IPtr& operator=(T* p) {
        IPtr(p).swap(*this);
        return *this;
    }
    IPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Wraps a pointer whose reference the caller already owns (e.g. from QueryInterface).
    static IPtr Adopt(T* p) {
        IPtr r;
        r.p_ = p;
        return r;
    }
    // Gives up ownership without releasing.
    T* Detach() { return std::exchange(p_, nullptr); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->_Release();
    }
    void swap(IPtr& o) noexcept { std::swap(p_, o.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const IPtr& a, const IPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const IPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Asks obj for interface T (identity T::IID()); empty when unsupported.
template <class T> IPtr<T> Supports(IInterface* obj) {
    void* p = nullptr;
    if (obj && obj->QueryInterface(T::IID(), &p) == S_OK) return IPtr<T>::Adopt(static_cast<T*>(p));
    return {};
}

class TMyInterfacedObject : public virtual IInterface {
public:
    TMyInterfacedObject() = default;
    TMyInterfacedObject(const TMyInterfacedObject&) = delete;
    TMyInterfacedObject& operator=(const TMyInterfacedObject&) = delete;

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    int32_t _AddRef() override;
    int32_t _Release() override;

    int32_t RefCount() const { return count_.load(); }
    bool Destroying() const { return destroying_; }

    // Step after construction: the construction-time count of 1 drops to 0.
    // Called by NewObject; call it yourself only for objects made with plain new.
    // Descendants that must make virtual calls once the whole object exists
    // (C++ constructors do not dispatch to derived classes) override it, do their
    // work while the count is still 1, and call the base last.
    virtual void AfterConstruction() { count_.fetch_sub(1); }

protected:
    ~TMyInterfacedObject() override = default;
    // Hooks for descendants; the base does nothing.
    virtual void AfterAddRef(int32_t newCount) { (void)newCount; }
    virtual void AfterRelease(int32_t newCount) { (void)newCount; }
    // Runs once, when the last reference went and before the destructors: the
    // whole object still exists, so virtual calls reach the actual class.
    virtual void BeforeDestruction() {}
    // Returns this object as interface iid, or nullptr. Descendants add their
    // interfaces and defer to the base for the rest.
    virtual void* GetInterface(const TGUID& iid);

private:
    bool destroying_ = false;
    std::atomic<int32_t> count_{1};
};

// Creates T and runs the step after construction: the result has count 0.
// When the step after construction throws (a bad connection string, say), the
// half-made object is released before the exception goes on, so it does not leak.
template <class T, class... A> T* NewObject(A&&... args) {
    T* o = new T(std::forward<A>(args)...);
    try {
        static_cast<TMyInterfacedObject*>(o)->AfterConstruction(); // public in the base
    } catch (...) {
        static_cast<TMyInterfacedObject*>(o)->_Release(); // the construction-time reference
        throw;
    }
    return o;
}

template <class T, class... A> IPtr<T> MakeIntf(A&&... args) {
    return IPtr<T>(NewObject<T>(std::forward<A>(args)...));
}

} // namespace vkr
