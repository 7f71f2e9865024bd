#pragma once
// A channel kind registered for one scope.

#include "comm/uci_ProviderFactory.h"

namespace vkrtest {

// Registers in its constructor and unregisters in its destructor, so a channel
// kind is removed again on every way out of the scope that registered it.
class TProviderRegistration {
public:
    TProviderRegistration(const vkr::TChannelClass* cls, const vkr::TBytes& name) : cls_(cls) {
        vkr::RegisterProvider(cls, name);
    }
    ~TProviderRegistration() { vkr::UnregisterProvider(cls_); }
    TProviderRegistration(const TProviderRegistration&) = delete;
    TProviderRegistration& operator=(const TProviderRegistration&) = delete;

private:
    const vkr::TChannelClass* cls_;
};

} // namespace vkrtest
