#include "comm/uci_ProviderFactory.h"

#include "comm/uConnectionString.h"

#include <mutex>
#include <vector>

namespace vkr {

namespace {
struct TProviderEntry {
    TBytes upperName;
    const TChannelClass* cls;
};

struct TRegistry {
    std::mutex lock;
    std::vector<TProviderEntry> entries;
};

TRegistry& Registry() {
    static TRegistry r;
    return r;
}
} // namespace

bool RegisterProvider(const TChannelClass* cls, const TBytes& name) {
    if (!cls || !cls->create) return false;
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.entries.push_back({AsciiUpper(name), cls});
    return true;
}

bool UnregisterProvider(const TChannelClass* cls) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
        if (it->cls == cls) {
            r.entries.erase(it);
            return true;
        }
    return false;
}

bool FindProvider(const TBytes& name, const TChannelClass*& cls) {
    const TBytes upper = AsciiUpper(name);
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const TProviderEntry& e : r.entries)
        if (e.upperName == upper) {
            cls = e.cls;
            return true;
        }
    return false;
}

bool CreateChannel(const TBytes& text, IPtr<ICommunicationInterface>& channel) {
    const TBytes normalized = NormalizeFactoryConnectionString(text);
    TBytes providerName;
    if (!ReadConnectionValue(normalized, "provider", providerName) || providerName.isEmpty()) return false;
    const TChannelClass* cls = nullptr;
    if (!FindProvider(providerName, cls)) return false;
    // Built aside first, so a constructor that throws leaves the caller's channel alone.
    IPtr<ICommunicationInterface> created = cls->create(normalized);
    if (!created) return false;
    channel = std::move(created);
    return true;
}

} // namespace vkr
