/*
 * Computes when bytes occupy the wire and which replies are lost to overlap. Transmit queues host
 * bytes behind txFree_; Reply records answers in replies_, and on a half-duplex wire both Reply
 * and Collide check new spans against those through Hit.
 */
#include "tools/simbus/uSimWire.h"

#include <algorithm>

namespace vkr::sim {

TSimWire::TDuration TSimWire::WireTime(int64_t bytes) const {
    if (baud_ <= 0 || bytes <= 0) return TDuration::zero();
    // 10 bits a byte; rounded up, so a byte never takes less than its bits.
    return TDuration((bytes * 10 * int64_t(1000000000) + baud_ - 1) / baud_);
}

TSimWire::TSpan TSimWire::Transmit(TTime now, int64_t bytes) {
    TSpan s;
    // At 9600 baud, 9 bytes at 0 ms and 9 more at 4 ms: the second span runs from 9.375 to 18.75
    // ms.
    s.start = std::max(now, txFree_);
    s.end = s.start + WireTime(bytes);
    if (baud_ > 0) txFree_ = s.end;
    return s;
}

bool TSimWire::Hit(const TSpan& span, std::vector<uint64_t>& destroyed) {
    bool hit = false;
    for (auto it = replies_.begin(); it != replies_.end();) {
        // Spans that only touch do not overlap: one party stops as the other starts.
        if (it->span.start < span.end && span.start < it->span.end) {
            destroyed.push_back(it->id);
            it = replies_.erase(it);
            hit = true;
        } else {
            ++it;
        }
    }
    return hit;
}

bool TSimWire::Collide(const TSpan& span, std::vector<uint64_t>& destroyed) {
    if (!HalfDuplex()) return true;
    return !Hit(span, destroyed);
}

bool TSimWire::Reply(uint64_t id, TTime start, int64_t bytes, TSpan& span, std::vector<uint64_t>& destroyed) {
    span.start = start;
    span.end = start + WireTime(bytes);
    if (!HalfDuplex()) return true;
    // The losing reply is not recorded, so it cannot destroy a later one.
    if (Hit(span, destroyed)) return false;
    replies_.push_back(TOnWire{id, span});
    return true;
}

void TSimWire::Forget(TTime t) {
    // Spans checked afterwards must start at t or later; Hit would find no overlap between those
    // and the replies dropped here.
    std::erase_if(replies_, [t](const TOnWire& r) { return r.span.end <= t; });
}

void TSimWire::Reset() {
    txFree_ = {};
    replies_.clear();
}

} // namespace vkr::sim
