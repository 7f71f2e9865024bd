#pragma once
// The wire behind a converter's TCP endpoint: a serial pair where every byte takes 10 bit
// times (start, 8 data, stop) at the wire's rate, and, half-duplex, only one party may send at
// a time. Pure bookkeeping over time points the caller gives, so its rules are tested without a
// clock:
//
//     TSimWire w(9600, true);
//     const TSpan rq = w.Transmit(now, 9);          // the converter puts a request on the wire
//     if (!w.Collide(rq, hit)) { ... }              // a reply on the wire meanwhile: both lost
//     TSpan rp; w.Reply(id, rq.end + delay, 19, rp, hit);
//
// A rate of 0 is no wire: everything takes no time and nothing collides.

#include <chrono>
#include <cstdint>
#include <vector>

namespace vkr::sim {

class TSimWire {
public:
    using Clock = std::chrono::steady_clock;
    using TTime = Clock::time_point;
    using TDuration = std::chrono::nanoseconds;

    // A transmission's time on the wire: from its first bit to its last.
    struct TSpan {
        TTime start{};
        TTime end{};
    };

    explicit TSimWire(int baud = 0, bool halfDuplex = false) : baud_(baud), halfDuplex_(halfDuplex) {}

    int Baud() const { return baud_; }
    bool HalfDuplex() const { return halfDuplex_ && baud_ > 0; }
    TDuration WireTime(int64_t bytes) const;

    // Bytes from the host arriving at `now`: the converter sends them after what it still has
    // on the wire, back to back.
    TSpan Transmit(TTime now, int64_t bytes);
    // A request (or noise) that was on the wire during `span`: false when a reply was on the
    // wire at the same time; that reply is forgotten and its id added to destroyed.
    bool Collide(const TSpan& span, std::vector<uint64_t>& destroyed);
    // A reply of `bytes` starting at `start`, remembered under id: false when another reply
    // is on the wire at the same time (both lost; the other's id added to destroyed).
    bool Reply(uint64_t id, TTime start, int64_t bytes, TSpan& span, std::vector<uint64_t>& destroyed);
    // Replies that ended before `t` can no longer collide.
    void Forget(TTime t);
    void Reset();

private:
    struct TOnWire {
        uint64_t id;
        TSpan span;
    };
    bool Hit(const TSpan& span, std::vector<uint64_t>& destroyed);

    int baud_ = 0;
    bool halfDuplex_ = false;
    TTime txFree_{}; // when the converter's last byte so far leaves the wire
    std::vector<TOnWire> replies_;
};

} // namespace vkr::sim
