#include "protocols/uSweep.h"

#include <QList>
#include <mutex>
#include <stdexcept>

namespace vkr {

namespace {

struct TSweepRegistry {
    std::mutex mutex;
    // The built-in kinds, in the order a scan runs them; RegisterSweepKind adds after them.
    std::vector<const TSweepKind*> kinds{&ModemSweepKind(), &TornexSweepKind(), &VkrSweepKind()};
    std::vector<std::unique_ptr<TSweepKind>> added;
};

TSweepRegistry& Registry() {
    static TSweepRegistry r;
    return r;
}

bool BandsMeet(const TSweepKind& a, const TSweepKind& b) {
    return a.bandSize > 0 && b.bandSize > 0 && a.bandFirst < b.bandFirst + b.bandSize &&
           b.bandFirst < a.bandFirst + a.bandSize;
}

} // namespace

std::vector<const TSweepKind*> SweepKinds() {
    TSweepRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.mutex);
    return r.kinds;
}

const TSweepKind* FindSweepKind(const QString& name) {
    for (const TSweepKind* k : SweepKinds())
        if (k->name == name) return k;
    return nullptr;
}

const TSweepKind* RegisterSweepKind(TSweepKind kind) {
    TSweepRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.mutex);
    // Progress numbers 0, -1 and -2 end a scan; a find's address is its LParam below 1000.
    if (kind.bandSize > 0 && kind.bandFirst < 1) throw std::invalid_argument("sweep band below 1");
    for (const TSweepKind* k : r.kinds)
        if (k->name == kind.name || BandsMeet(*k, kind))
            throw std::invalid_argument("sweep kind's name or band already taken");
    r.added.push_back(std::make_unique<TSweepKind>(std::move(kind)));
    r.kinds.push_back(r.added.back().get());
    return r.kinds.back();
}

void UnregisterSweepKind(const TSweepKind* kind) {
    TSweepRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.mutex);
    std::erase(r.kinds, kind);
    std::erase_if(r.added, [kind](const auto& k) { return k.get() == kind; });
}

intptr_t SweepProgress(const TSweepKind& kind, int index) {
    return kind.bandFirst + index;
}

const TSweepKind* SweepOfProgress(intptr_t lparam, int* index) {
    for (const TSweepKind* k : SweepKinds())
        if (k->bandSize > 0 && lparam >= k->bandFirst && lparam < k->bandFirst + k->bandSize) {
            if (index) *index = int(lparam - k->bandFirst);
            return k;
        }
    return nullptr;
}

} // namespace vkr
