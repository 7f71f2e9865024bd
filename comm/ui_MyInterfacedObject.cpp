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
    const int32_t r = count_.fetch_sub(1) - 1;
    if (r == 0 && !destroying_) {
        destroying_ = true;
        AfterRelease(0);
        BeforeDestruction();
        delete this;
    } else {
        AfterRelease(count_.load());
    }
    return r;
}

} // namespace vkr
