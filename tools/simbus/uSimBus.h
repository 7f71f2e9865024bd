#pragma once
// A simulated serial bus: it takes the bytes a transport puts on the line and delivers what
// the line sends back (echo, module answers, babble) like a real line would.
//
//     auto bus = std::make_shared<vkr::sim::TSimBus>(vkr::sim::TBusConfig::DefaultBus());
//     bus->SetSink([&](const vkr::TBytes& b) { /* bytes arriving at the transport */ });
//     bus->Write(vkr::Tornex97Frame(0x41, 1, 0xF3));   // ... an answer arrives at the sink
//
// Threads: Write, SetSink, SetConfig and the observers may be called from any thread. The sink
// is called on the bus's own worker thread, one call at a time, in time order: the echo at
// once, answers replyDelayMs after the request's last byte, optionally in pieces. A sink may
// call Write. SetSink waits for a sink call in progress to end (unless called from the sink),
// so after SetSink({}) returns the old sink is not called again; never call SetSink while
// holding a lock the sink takes.
//
// Reception follows each protocol's own framing, judged by the bus itself:
//   TORNEX format 97: "*a", 16-bit length L (high byte first), L more bytes; valid when the
//     last byte is CR and the byte before it is 255 minus the 8-bit sum of all bytes before
//     it. A module answers instruction 0xF3 to its address; other instructions get no answer.
//   VKR: "T" <address character> "?"; the module at that character answers.
//   Modem: "AT" ... CR; the modem answers the command "AT\r" only.
// Any other byte is counted as noise. A request left incomplete for frameGapMs is dropped
// (as a bad frame or noise) when the next byte arrives.
//
// With a wire (wireRate, halfDuplex, latencyMs; TSimWire) a request is heard once its last
// byte is off the wire, an answer starts its module's delay later and reaches the sink once
// its own last byte is off the wire, plus the link's latency. Without one, answers come
// replyDelayMs (or the module's delayMs) after the request's last byte arrived.
//
// A line with a drop address (dropAtTornex, dropAtVkr) is cut when that request arrives: from
// then on it sends nothing and ignores what is written, and the drop handler runs once on
// the worker thread; whoever carries the bus closes its side there (socket, pseudo-terminal,
// channel).

#include "tools/simbus/uSimBusConfig.h"
#include "tools/simbus/uSimWire.h"

#include <QList>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vkr::sim {

// What the bus made of the bytes it received.
struct TBusStats {
    int writes = 0;         // Write calls, the empty ones included
    int emptyWrites = 0;    // Write calls with no bytes
    int64_t bytes = 0;      // bytes received
    int tornexRequests = 0; // well-formed format-97 frames
    int tornexAnswered = 0;
    int badFrames = 0; // began like a frame, failed the length/checksum/CR check
    int vkrRequests = 0;
    int vkrAnswered = 0;
    int modemCommands = 0; // "AT...\r" lines
    int modemAnswered = 0;
    int noiseBytes = 0;        // bytes that belong to no request
    int64_t droppedOutput = 0; // bytes the line dropped: more than kMaxPendingOutput waiting
    int collisions = 0;        // requests destroyed on a half-duplex wire (never heard)
    int repliesDestroyed = 0;  // answers sent but destroyed on the wire (still counted answered)
};

struct TBusEvent {
    enum Kind { TornexRequest, BadFrame, VkrRequest, ModemCommand, Noise };
    Kind kind = Noise;
    int address = -1; // TORNEX address or VKR address character; -1 where none
    TBytes bytes;     // the request (or the dropped bytes) as received
    bool answered = false;
    bool collided = false; // destroyed on the wire by an answer: no module heard it
};

class TSimBus {
public:
    using TSink = std::function<void(const TBytes&)>;

    // instant: answers (and the echo) reach the sink inside Write, on the writer's thread,
    // before Write returns; delays, pieces and the wire are ignored (babble still runs on the
    // worker).
    explicit TSimBus(const TBusConfig& config = TBusConfig::DefaultBus(), bool instant = false);
    // Stops the worker; output not yet delivered is dropped.
    ~TSimBus();
    TSimBus(const TSimBus&) = delete;
    TSimBus& operator=(const TSimBus&) = delete;

    // Output waiting for the sink beyond this is dropped, as a converter's full buffer drops.
    static constexpr int64_t kMaxPendingOutput = 1 << 20;

    void SetSink(TSink sink);
    // Like SetSink: waits for a handler call in progress (unless called from it).
    void SetOnDrop(std::function<void()> handler);
    // The line was cut at the drop address.
    bool Dropped() const;
    // false: keep only Stats (Writes, Received and Log stay empty), so a bus that runs for
    // ever under any traffic keeps its memory (vkrbus-sim). Default true.
    void SetRecording(bool keep);
    // Bytes put on the line.
    void Write(const TBytes& data);
    // The rate the line runs at now, as its host reports it (0 unknown); with a config's
    // lineRate, bytes written while the two differ reach no module.
    void SetLineRate(uint32_t baud);

    TBusConfig Config() const;
    // Takes effect for requests received from now on (babble at once).
    void SetConfig(const TBusConfig& config);

    TBusStats Stats() const;
    std::vector<TBusEvent> Log() const;
    // Every Write's bytes, in order (the empty ones included).
    QList<TBytes> Writes() const;
    // All received bytes, concatenated.
    TBytes Received() const;
    void ResetStats();

    // Waits until no output is pending (never, while babbling). True when idle.
    bool WaitIdle(int timeoutMs) const;
    // Forgets output not yet delivered and a half-received request (the line was cut).
    void DropPending();

    // The bus's reply to a format-97 request, built by the bus (not garbled).
    static TBytes TornexReply(uint8_t address, uint8_t signature, uint8_t instruction, const TBytes& data);
    // The bus's own format-97 checksum: 255 minus the 8-bit sum.
    static uint8_t Checksum97(const TBytes& bytes);
    // The answer of a VKR module as the bus sends it (before line damage).
    static TBytes VkrAnswer(const TVkrModule& module);

private:
    using Clock = std::chrono::steady_clock;
    struct TKey {
        Clock::time_point due;
        uint64_t seq;
        bool operator<(const TKey& o) const { return due < o.due || (due == o.due && seq < o.seq); }
    };

    struct TOut {
        TBytes bytes;
        uint64_t reply = 0; // the answer these bytes belong to (0: echo)
    };

    void Run();
    void Parse();
    void DropPartial();
    void Cut();
    // Takes n received bytes off the front: their time on the wire.
    TSimWire::TSpan Take(qsizetype n);
    // Noise on the wire still destroys an answer there.
    void Noise(const TSimWire::TSpan& span);
    // A request heard (not destroyed): false when it was destroyed on the wire.
    bool Heard(const TSimWire::TSpan& span, TBusEvent& ev);
    void Answer(const TSimWire::TSpan& request, int delayMs, const TBytes& bytes);
    void Destroy(const std::vector<uint64_t>& replies);
    void Schedule(Clock::time_point due, const TBytes& bytes, bool inPieces, uint64_t reply = 0);
    void Deliver(const TBytes& bytes);

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    TBusConfig cfg_;
    std::map<TKey, TOut> out_;
    int64_t outBytes_ = 0;
    bool record_ = true;
    uint64_t seq_ = 0;
    TBytes rx_;                            // received, not yet a whole request
    std::vector<Clock::time_point> rxEnd_; // when each byte of rx_ was off the wire
    TSimWire wire_;
    uint64_t replySeq_ = 0;
    Clock::time_point lastRx_{};
    Clock::time_point nextBabble_{};
    TBusStats stats_;
    std::vector<TBusEvent> log_;
    QList<TBytes> writes_;
    TBytes received_;
    const bool instant_;
    bool stop_ = false;
    bool delivering_ = false;
    bool dropped_ = false;
    bool dropAnnounced_ = false;
    uint32_t lineRate_ = 0;

    std::recursive_mutex sinkMutex_;
    TSink sink_;
    std::function<void()> onDrop_;

    std::thread worker_;
};

} // namespace vkr::sim
