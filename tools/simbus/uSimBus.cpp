/*
 * Simulates a serial bus with modules and a modem that answer requests. Write puts the bytes on a
 * simulated wire, Parse cuts them into requests, and Answer plans the replies in out_, ordered by
 * the time they are due. The worker thread in Run hands each due piece to the sink; in instant
 * mode Write does so itself before it returns. m_ guards the bus state and sinkMutex_ the sink and
 * the drop handler. Neither of these is called with m_ held, so they may call back into the bus.
 */
#include "tools/simbus/uSimBus.h"

#include <QDebug>
#include <QLoggingCategory>
#include <chrono>

namespace vkr::sim {

namespace {
// The simulated bus's own warnings (a handler of a test that raised).
Q_LOGGING_CATEGORY(lcSim, "vkr.sim", QtInfoMsg)

constexpr char kCR = '\r';
// The one instruction the simulated Tornex modules answer. Other valid requests are counted and
// logged but get no reply.
constexpr uint8_t kIdentify = 0xF3;
// With more bytes than this waiting and no CR among them, Parse stops treating a leading "AT" as a
// modem command.
constexpr int kMaxModemLine = 64;
} // namespace

// The low byte of the sum, subtracted from 255. For "AT" the sum is 0x41 + 0x54 = 149, which gives
// 106; no bytes give 255.
uint8_t TSimBus::Checksum97(const TBytes& bytes) {
    unsigned sum = 0;
    for (const char ch : bytes)
        sum += static_cast<unsigned char>(ch);
    return static_cast<uint8_t>(255 - (sum & 0xFF));
}

// Builds a frame in the layout Parse reads. The length counts address, signature, instruction,
// checksum and CR besides the data: 3 data bytes give a length of 8 and a frame of 12 bytes, as
// "*a" and the length itself are not counted.
TBytes TSimBus::TornexReply(uint8_t address, uint8_t signature, uint8_t instruction, const TBytes& data) {
    const int len = int(data.size()) + 5;
    TBytes f;
    f += '*';
    f += 'a';
    f += char((len >> 8) & 0xFF);
    f += char(len & 0xFF);
    f += char(address);
    f += char(signature);
    f += char(instruction);
    f += data;
    // The checksum covers all that was added so far, "*a" and the length included, so it must come
    // after the data and before the CR.
    f += char(Checksum97(f));
    f += kCR;
    return f;
}

// A reply set for the module is sent as it stands; otherwise a fixed reading is built from its
// address and type code.
TBytes TSimBus::VkrAnswer(const TVkrModule& m) {
    if (!m.reply.isEmpty()) return m.reply;
    return TBytes("R") + m.address + m.typeCode + TBytes("+021.5\r");
}

namespace {
// An instant bus ignores the configured rate and duplex mode.
TSimWire WireOf(const TBusConfig& c, bool instant) {
    return instant ? TSimWire() : TSimWire(c.wireRate, c.halfDuplex);
}
} // namespace

// The worker starts last, when the members it reads are set. nextBabble_ is now, so a configured
// babble begins at once.
TSimBus::TSimBus(const TBusConfig& config, bool instant)
    : cfg_(config), wire_(WireOf(config, instant)), instant_(instant) {
    nextBabble_ = Clock::now();
    worker_ = std::thread([this] { Run(); });
}

// stop_ is set under m_ so that the worker cannot miss it between its check and its wait. Output
// still pending is not delivered. The join waits for a running sink or drop handler, so the bus
// must not be destroyed from one that the worker is running.
TSimBus::~TSimBus() {
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

// Deliver holds the same mutex during the call, so once this returns to another thread the old
// sink is neither running nor called again.
void TSimBus::SetSink(TSink sink) {
    std::lock_guard<std::recursive_mutex> g(sinkMutex_);
    sink_ = std::move(sink);
}

// Run announces a cut line a single time; a handler set after that is not called.
void TSimBus::SetOnDrop(std::function<void()> handler) {
    std::lock_guard<std::recursive_mutex> g(sinkMutex_);
    onDrop_ = std::move(handler);
}

bool TSimBus::Dropped() const {
    std::lock_guard<std::mutex> g(m_);
    return dropped_;
}

// Turning recording off also empties what was kept so far. The counters in stats_ go on either
// way.
void TSimBus::SetRecording(bool keep) {
    std::lock_guard<std::mutex> g(m_);
    record_ = keep;
    if (!keep) {
        log_.clear();
        writes_.clear();
        received_.clear();
    }
}

TBusConfig TSimBus::Config() const {
    std::lock_guard<std::mutex> g(m_);
    return cfg_;
}

void TSimBus::SetConfig(const TBusConfig& config) {
    {
        std::lock_guard<std::mutex> g(m_);
        // Both comparisons need the old settings, so they come before cfg_ is replaced. The wire
        // is rebuilt just when its rate or duplex mode changes, because a new one knows nothing of
        // transmissions under way.
        const bool babbleStarts = config.babble && !cfg_.babble;
        if (config.wireRate != cfg_.wireRate || config.halfDuplex != cfg_.halfDuplex)
            wire_ = WireOf(config, instant_);
        cfg_ = config;
        if (babbleStarts) nextBabble_ = Clock::now();
    }
    // The worker may be asleep until a time worked out from the old settings.
    cv_.notify_all();
}

TBusStats TSimBus::Stats() const {
    std::lock_guard<std::mutex> g(m_);
    return stats_;
}

std::vector<TBusEvent> TSimBus::Log() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}

QList<TBytes> TSimBus::Writes() const {
    std::lock_guard<std::mutex> g(m_);
    return writes_;
}

TBytes TSimBus::Received() const {
    std::lock_guard<std::mutex> g(m_);
    return received_;
}

// Clears counters and records alone: pending replies, an unfinished request and a cut line stay as
// they are.
void TSimBus::ResetStats() {
    std::lock_guard<std::mutex> g(m_);
    stats_ = TBusStats{};
    log_.clear();
    writes_.clear();
    received_.clear();
}

// Idle means no output pending and no worker delivery running. A babbling bus does not become idle
// until its line is cut. Returns false on timeout; when called from a sink that the worker is
// running it can just time out, as delivering_ is set.
bool TSimBus::WaitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] {
        return (out_.empty() && !delivering_ && (!cfg_.babble || dropped_)) || stop_;
    });
}

// Forgets both directions: replies not yet delivered and a request not yet complete. rx_ and
// rxEnd_ are cleared together because they hold one entry per byte each.
void TSimBus::DropPending() {
    std::lock_guard<std::mutex> g(m_);
    out_.clear();
    outBytes_ = 0;
    rx_.clear();
    rxEnd_.clear();
    wire_.Reset();
    cv_.notify_all();
}

void TSimBus::SetLineRate(uint32_t baud) {
    std::lock_guard<std::mutex> g(m_);
    lineRate_ = baud;
}

void TSimBus::Write(const TBytes& data) {
    QList<TBytes> atOnce;
    {
        std::lock_guard<std::mutex> g(m_);
        ++stats_.writes;
        writes_.append(data);
        // An empty write is counted but puts nothing on the line and does not touch lastRx_, so it
        // cannot bridge a pause inside a request.
        if (data.isEmpty()) {
            ++stats_.emptyWrites;
            return;
        }
        if (dropped_) { // the line is cut
            if (!record_) writes_.clear();
            return;
        }
        const auto now = Clock::now();
        // A longer pause ends an unfinished request. With frameGapMs 50, "T1" followed 60 ms later
        // by "?" is noise, not a request.
        if (!rx_.isEmpty() && now - lastRx_ > std::chrono::milliseconds(cfg_.frameGapMs)) DropPartial();
        lastRx_ = now;
        stats_.bytes += data.size();
        received_ += data;
        wire_.Forget(now);
        const TSimWire::TSpan span = wire_.Transmit(now, data.size());
        // The echo is planned before the rate is checked, so bytes sent at a wrong rate are echoed
        // too.
        if (cfg_.echo)
            Schedule(span.end + std::chrono::milliseconds(instant_ ? 0 : cfg_.latencyMs), data, false);
        // A configured rate of 0 or less accepts any line rate.
        if (cfg_.lineRate > 0 && lineRate_ != uint32_t(cfg_.lineRate)) {
            // Sent at another rate: the modules' receivers see garbage.
            if (!rx_.isEmpty()) DropPartial();
            TBusEvent ev;
            ev.bytes = data;
            stats_.noiseBytes += data.size();
            log_.push_back(ev);
            Noise(span);
        } else {
            rx_ += data;
            // Notes when each byte has left the wire, so that Take can tell the time span of a
            // request that came in several writes.
            for (qsizetype k = 0; k < data.size(); ++k)
                rxEnd_.push_back(span.start + wire_.WireTime(k + 1));
            Parse();
        }
        // out_ is emptied under the same lock that filled it, so the worker never sees these
        // pieces and they are not delivered twice.
        if (instant_) {
            for (const auto& kv : out_)
                atOnce << kv.second.bytes;
            out_.clear();
            outBytes_ = 0;
        }
        if (!record_) {
            log_.clear();
            writes_.clear();
            received_.clear();
        }
    }
    // m_ is free from here on: it is not recursive, and a sink that calls Write or Stats would
    // block on it.
    cv_.notify_all();
    for (const auto& b : atOnce)
        Deliver(b);
}

// A request that never got finished: a frame start counts as a bad frame, the rest as noise.
void TSimBus::DropPartial() {
    // Copied before Take removes the bytes from rx_.
    TBusEvent ev;
    ev.bytes = rx_;
    Noise(Take(rx_.size()));
    if (ev.bytes.startsWith("*a")) {
        ev.kind = TBusEvent::BadFrame;
        ++stats_.badFrames;
    } else {
        ev.kind = TBusEvent::Noise;
        stats_.noiseBytes += ev.bytes.size();
    }
    log_.push_back(ev);
}

// Removes the first n bytes and returns the time they took on the wire. rxEnd_ holds end times, so
// the start is the first byte's end less the time of one byte. n must not exceed the size of rx_.
TSimWire::TSpan TSimBus::Take(qsizetype n) {
    TSimWire::TSpan span;
    if (n <= 0) return span;
    span.end = rxEnd_[n - 1];
    span.start = rxEnd_[0] - wire_.WireTime(1);
    rx_.remove(0, n);
    rxEnd_.erase(rxEnd_.begin(), rxEnd_.begin() + n);
    return span;
}

// Bytes that no module understands still occupy the wire and destroy the replies they run into.
void TSimBus::Noise(const TSimWire::TSpan& span) {
    std::vector<uint64_t> destroyed;
    wire_.Collide(span, destroyed);
    Destroy(destroyed);
}

// False means the request itself collided and no module may answer it. Callers log ev afterwards,
// so that the entry carries the collided mark.
bool TSimBus::Heard(const TSimWire::TSpan& span, TBusEvent& ev) {
    std::vector<uint64_t> destroyed;
    if (wire_.Collide(span, destroyed)) return true;
    Destroy(destroyed);
    ev.collided = true;
    ++stats_.collisions;
    return false;
}

// A negative delayMs stands for the configured replyDelayMs, counted from the end of the request.
// The reply is due at the sink when its last byte has left the wire, plus the latency. If the wire
// is not clear it is counted as destroyed and not planned at all.
void TSimBus::Answer(const TSimWire::TSpan& request, int delayMs, const TBytes& bytes) {
    const auto start = request.end + std::chrono::milliseconds(delayMs < 0 ? cfg_.replyDelayMs : delayMs);
    const uint64_t id = ++replySeq_;
    TSimWire::TSpan span;
    std::vector<uint64_t> destroyed;
    const bool clear = wire_.Reply(id, start, bytes.size(), span, destroyed);
    Destroy(destroyed);
    if (!clear) {
        ++stats_.repliesDestroyed;
        return;
    }
    Schedule(span.end + std::chrono::milliseconds(instant_ ? 0 : cfg_.latencyMs), bytes, true, id);
}

// Removes the pieces of these replies that are still waiting; those already delivered stay
// delivered. outBytes_ goes down with them, or Schedule would refuse later output too early.
void TSimBus::Destroy(const std::vector<uint64_t>& replies) {
    for (const uint64_t id : replies) {
        ++stats_.repliesDestroyed;
        std::erase_if(out_, [&](const auto& kv) {
            if (kv.second.reply != id) return false;
            outBytes_ -= kv.second.bytes.size();
            return true;
        });
    }
}

// Works from the front of rx_ and returns when a request is incomplete, leaving its bytes for the
// next Write. Each pass that continues removes at least one byte, so the loop ends. A wrong start
// costs one byte: in "*T1?" the "*" is noise and "T1?" is still found.
void TSimBus::Parse() {
    auto noise = [this](int n) {
        TBusEvent ev;
        ev.kind = TBusEvent::Noise;
        ev.bytes = rx_.left(n);
        stats_.noiseBytes += n;
        // Consecutive noise bytes make one entry.
        if (!log_.empty() && log_.back().kind == TBusEvent::Noise)
            log_.back().bytes += ev.bytes;
        else
            log_.push_back(ev);
        Noise(Take(n));
    };
    const TBusConfig& c = cfg_;
    while (!rx_.isEmpty()) {
        const char b0 = rx_[0];
        if (b0 == '*') {
            if (rx_.size() < 2) return;
            if (rx_[1] != 'a') {
                noise(1);
                continue;
            }
            if (rx_.size() < 4) return;
            // High byte first: 01 02 is 258. The casts keep bytes from 0x80 up from turning
            // negative where char is signed.
            const int len = (uint8_t(rx_[2]) << 8) | uint8_t(rx_[3]);
            if (len < 5) { // no room for address, signature, instruction, checksum and CR
                TBusEvent ev;
                ev.kind = TBusEvent::BadFrame;
                ev.bytes = rx_.left(4);
                ++stats_.badFrames;
                log_.push_back(ev);
                // Just the four header bytes go; what follows is looked at as a new start.
                Noise(Take(4));
                continue;
            }
            const int total = len + 4;
            // A length that is too large holds back all that follows until enough bytes have come
            // or Write drops the rest after a pause.
            if (rx_.size() < total) return;
            const TBytes frame = rx_.left(total);
            const TSimWire::TSpan span = Take(total);
            TBusEvent ev;
            ev.bytes = frame;
            ev.address = uint8_t(frame[4]);
            const bool ok =
                frame[total - 1] == kCR && uint8_t(frame[total - 2]) == Checksum97(frame.left(total - 2));
            if (!ok) {
                ev.kind = TBusEvent::BadFrame;
                ++stats_.badFrames;
                log_.push_back(ev);
                Noise(span);
                continue;
            }
            ev.kind = TBusEvent::TornexRequest;
            ++stats_.tornexRequests;
            // The request is counted and logged, but the line goes dead before an answer, and a
            // pending echo is lost with it.
            if (c.dropAtTornex == ev.address) {
                log_.push_back(ev);
                Cut();
                return;
            }
            const TTornexModule* m = c.FindTornex(uint8_t(frame[4]));
            if (!Heard(span, ev)) {
                log_.push_back(ev);
                continue;
            }
            if (m && !c.silent && uint8_t(frame[6]) == kIdentify) {
                TBytes r = TornexReply(m->address, uint8_t(frame[5]), uint8_t(frame[6]), m->data);
                // Changes the checksum byte, the last but one. Length and CR stay right, so the
                // receiver gets a whole frame that fails its check.
                if (m->garbled || c.garbled) r[r.size() - 2] = char(r[r.size() - 2] ^ 0x5A);
                // Counted before Answer tries the wire, so a reply lost to a collision counts both
                // as answered and as destroyed.
                ++stats_.tornexAnswered;
                ev.answered = true;
                Answer(span, m->delayMs, r);
            }
            log_.push_back(ev);
        } else if (b0 == 'T') {
            if (rx_.size() < 3) return;
            // Drops the "T" alone: in "TT1?" the third byte is "1", so the first "T" is noise and
            // "T1?" follows as a request.
            if (rx_[2] != '?') {
                noise(1);
                continue;
            }
            TBusEvent ev;
            ev.kind = TBusEvent::VkrRequest;
            ev.address = uint8_t(rx_[1]);
            ev.bytes = rx_.left(3);
            const TSimWire::TSpan span = Take(3);
            ++stats_.vkrRequests;
            // The value 0 turns this cut off.
            if (c.dropAtVkr && uint8_t(c.dropAtVkr) == ev.address) {
                log_.push_back(ev);
                Cut();
                return;
            }
            const TVkrModule* m = c.FindVkr(char(ev.address));
            if (!Heard(span, ev)) {
                log_.push_back(ev);
                continue;
            }
            if (m && !c.silent) {
                TBytes r = VkrAnswer(*m);
                // Spoils the second character, where the built answer has the address. A reply of
                // one byte stays as it is.
                if (c.garbled && r.size() > 1) r[1] = '#';
                ++stats_.vkrAnswered;
                ev.answered = true;
                Answer(span, m->delayMs, r);
            }
            log_.push_back(ev);
        } else if (b0 == 'A') {
            if (rx_.size() < 2) return;
            if (rx_[1] != 'T') {
                noise(1);
                continue;
            }
            const int cr = rx_.indexOf(kCR);
            if (cr < 0) {
                // At 64 bytes it still waits for the CR; from 65 on "AT" becomes noise and the
                // rest is parsed anew.
                if (rx_.size() > kMaxModemLine)
                    noise(2);
                else
                    return;
                continue;
            }
            TBusEvent ev;
            ev.kind = TBusEvent::ModemCommand;
            ev.bytes = rx_.left(cr + 1);
            const TSimWire::TSpan span = Take(cr + 1);
            ++stats_.modemCommands;
            if (!Heard(span, ev)) {
                log_.push_back(ev);
                continue;
            }
            // A bare "AT" is the one command answered; the others are just counted and logged.
            if (c.modem && !c.silent && ev.bytes == "AT\r") {
                ++stats_.modemAnswered;
                ev.answered = true;
                Answer(span, -1, c.modemAnswer);
            }
            log_.push_back(ev);
        } else {
            noise(1);
        }
    }
}

// The line goes dead: nothing pending goes out, nothing more is parsed or babbled.
void TSimBus::Cut() {
    // Runs with m_ held, so the drop handler is not called here; the worker wakes up and calls it.
    dropped_ = true;
    out_.clear();
    outBytes_ = 0;
    rx_.clear();
    rxEnd_.clear();
    cv_.notify_all();
}

void TSimBus::Schedule(Clock::time_point due, const TBytes& bytes, bool inPieces, uint64_t reply) {
    if (bytes.isEmpty()) return;
    // Output that would pass the limit is dropped whole, not shortened, and counted.
    if (outBytes_ + bytes.size() > kMaxPendingOutput) {
        stats_.droppedOutput += bytes.size();
        return;
    }
    outBytes_ += bytes.size();
    const int piece = inPieces && cfg_.pieceSize > 0 ? cfg_.pieceSize : int(bytes.size());
    // With pieceSize 4 and pieceGapMs 5, ten bytes become pieces of 4, 4 and 2, due at 0, 5 and 10
    // ms after the due time. seq_ gives pieces due at the same moment different keys.
    for (int pos = 0, k = 0; pos < bytes.size(); pos += piece, ++k)
        out_.emplace(TKey{due + std::chrono::milliseconds(int64_t(k) * cfg_.pieceGapMs), seq_++},
                     TOut{bytes.mid(pos, piece), reply});
}

// Must be called without m_. Exceptions end here because one leaving the worker thread would end
// the program. The mutex is recursive, so in instant mode a sink may call Write and be entered
// again.
void TSimBus::Deliver(const TBytes& bytes) {
    std::lock_guard<std::recursive_mutex> g(sinkMutex_);
    if (!sink_) return;
    try {
        sink_(bytes);
    } catch (const std::exception& e) {
        qCWarning(lcSim, "simulated bus: sink raised: %s", e.what());
    } catch (...) {
        qCWarning(lcSim, "simulated bus: sink raised");
    }
}

// Holds m_ except while it calls out. After each call it starts over, because settings, pending
// output or stop_ may have changed meanwhile.
void TSimBus::Run() {
    std::unique_lock<std::mutex> g(m_);
    while (!stop_) {
        if (dropped_) {
            if (!dropAnnounced_) {
                // Set before m_ is released, so the handler is not called a second time.
                dropAnnounced_ = true;
                g.unlock();
                {
                    std::lock_guard<std::recursive_mutex> s(sinkMutex_);
                    if (onDrop_) {
                        // A copy, so the handler may replace itself through SetOnDrop while it
                        // runs.
                        const std::function<void()> h = onDrop_;
                        try {
                            h();
                        } catch (...) {
                            qCWarning(lcSim, "simulated bus: drop handler raised");
                        }
                    }
                }
                g.lock();
                // Goes back to check stop_ first: a notify sent during the handler would be missed
                // by a wait started here.
                continue;
            }
            cv_.wait(g);
            continue;
        }
        const auto now = Clock::now();
        Clock::time_point due = Clock::time_point::max();
        if (!out_.empty()) due = out_.begin()->first.due;
        // When both are due the earlier goes first, and the babble on a tie.
        const bool babbleDue = cfg_.babble && nextBabble_ <= now && (out_.empty() || nextBabble_ <= due);
        if (babbleDue) {
            const TBytes b = cfg_.babbleText;
            // Counted from now, so babbles missed during a slow sink are not made up for.
            nextBabble_ = now + std::chrono::milliseconds(cfg_.babbleIntervalMs);
            delivering_ = true;
            g.unlock();
            Deliver(b);
            g.lock();
            delivering_ = false;
            cv_.notify_all();
            continue;
        }
        if (cfg_.babble && nextBabble_ < due) due = nextBabble_;
        if (due <= now) {
            auto it = out_.begin();
            const TBytes b = it->second.bytes;
            outBytes_ -= b.size();
            out_.erase(it);
            // The piece has already left out_; this keeps WaitIdle from reporting idle before the
            // sink has returned.
            delivering_ = true;
            g.unlock();
            Deliver(b);
            g.lock();
            delivering_ = false;
            cv_.notify_all();
            continue;
        }
        // Nothing is planned, so just a notify can bring work. A wake without cause goes round the
        // loop and waits again.
        if (due == Clock::time_point::max())
            cv_.wait(g);
        else
            cv_.wait_until(g, due);
    }
}

} // namespace vkr::sim
