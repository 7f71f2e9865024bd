#include "comm/ui_MyInterfacedObject.h"

namespace vkr {

namespace {
// IInterface's own identity (the root interface of COM).
const TGUID kIID_IInterface{"{00000000-0000-0000-C000-000000000046}"};
} // namespace

void* TMyInterfacedObject::GetInterface(const TGUID& iid) {
    if (iid == kIID_IInterface) return static_cast<IInterface*>(this);
    return nullptr;
}

HRESULT TMyInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
    void* p = GetInterface(iid);
    if (!p) {
        if (obj) *obj = nullptr;
        return E_NOINTERFACE;
    }
    if (obj) {
        _AddRef();
        *obj = p;
    }
    return S_OK;
}

int32_t TMyInterfacedObject::_AddRef() {
    const int32_t r = count_.fetch_add(1) + 1;
    AfterAddRef(count_.load());
    return r;
}

int32_t TMyInterfacedObject::_Release() {
    // Once this reference is gone another thread may destroy the object, so a release
    // that does not end it calls the hook while the reference is still held.
    const int32_t expected = count_.load() - 1;
    if (expected > 0) AfterRelease(expected);
    const int32_t r = count_.fetch_sub(1) - 1;
    if (r == 0) {
        AfterRelease(0);
        if (!destroying_) { // not a reference the destructor took and dropped
            destroying_ = true;
            BeforeDestruction();
            delete this;
        }
    }
    return r;
}

} // namespace vkr
