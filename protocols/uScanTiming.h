#pragma once
// Deadlines that fit the line. Where the channel knows its line rate the silent probe waits
// for the request's wire time and a turnaround allowance; elsewhere (a converter over plain
// TCP) a protocol's planned deadlines hold until one of its own modules has answered (a
// modem's short answer says little of a TORNEX round trip over a slow wire), and from then on
// a probe waits for the slowest first byte seen so far, of any protocol, plus a margin. Any sign that a
// deadline was too short (a late answer, bytes that formed no answer, an answer failing its check) puts the
// planned deadlines back for the rest of the scan; the scanner then asks again what was probed at a shortened
// deadline since the last clean answer.

#include "protocols/uSweep.h"

#include <optional>

namespace vkr {

// The least a deadline leaves beyond the slowest first byte seen (at least half that
// latency, too), and the module's turnaround allowed where the rate is known.
constexpr int32_t kAutoMarginMs = 20;
constexpr int32_t kAutoTurnaroundMs = 20;
// The scan's requests and the shortest answers, in characters on the wire.
int TornexScanRequestChars();
constexpr int kVkrRequestChars = 3;
// The shortest TORNEX answer to the scan's request (a frame without data).
int TornexShortestAnswerChars();
// Milliseconds that chars take at charTimeMs each, rounded up.
int32_t WireMs(int chars, double charTimeMs);
// The modem's request ("AT\r") and answer ("\r\nOK\r\n"), in characters.
constexpr int kModemRequestChars = 3;
constexpr int kModemAnswerChars = 6;

// The shortest deadlines a known line rate allows, with turnaroundMs for the module between
// the end of the request on the wire and the start of its answer:
// - a silent TORNEX probe ends once the request, the turnaround and the answer's first
//   character could have passed (from the write);
int32_t TornexSilentDeadlineMs(double charTimeMs, int32_t turnaroundMs);
// - the timeout that gives the channel's exchange that deadline: the channel itself adds the
//   request's wire time and five characters to the timeout, so it may be below zero;
int32_t TornexTimeoutForDeadline(int32_t deadlineMs, double charTimeMs);
// - the VKR probe reads once, its wait beginning a pause after the last of its three writes:
//   the last character (behind the earlier ones where a character outlasts the pause), the
//   turnaround and the shortest whole answer must fit;
int32_t VkrWaitFloorMs(double charTimeMs, int32_t turnaroundMs);
// - the modem test reads once, its wait beginning at its write: request, turnaround, answer.
int32_t ModemWaitFloorMs(double charTimeMs, int32_t turnaroundMs);

class TAutoScanTiming : public IScanTiming {
public:
    // charTimeMs: the channel's time per character; 0 when the rate is not known.
    explicit TAutoScanTiming(double charTimeMs) : charTime_(charTimeMs > 0 ? charTimeMs : 0) {}
    int32_t ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) override;
    void LateAnswer(const TSweepKind& kind, intptr_t during) override;
    bool Learns() const override { return !fallen_; }
    void Answered(const TSweepKind& kind, int32_t firstByteMs, int32_t lastByteMs) override;
    void Disturbed() override { FallBack(); }
    void BeginProbe() override;
    TProbeVerdict EndProbe() override;
    int32_t StragglerWaitMs() const override;

    bool FellBack() const { return fallen_; }
    // The slowest first and last byte seen (-1: nothing has answered yet).
    int32_t SlowestFirstByteMs() const { return firstMax_; }

private:
    void FallBack();
    int32_t MarginMs() const;
    // The fitted deadlines; none where nothing tells them yet.
    std::optional<int32_t> TornexMs() const;
    std::optional<int32_t> VkrMs() const;

    const double charTime_;
    int32_t firstMax_ = -1;
    int32_t lastMax_ = -1;
    bool heardTornex_ = false, heardVkr_ = false; // an answer of the protocol's own came
    // The sweeps' planned deadlines (a TORNEX exchange's with the channel's allowance).
    int32_t plannedTornexMs_ = 0;
    int32_t plannedVkrMs_ = int32_t(kVkrReplyWaitMs);
    bool fallen_ = false;
    bool shortenedEver_ = false;
    bool late_ = false;
    // This probe's.
    bool answered_ = false;
    bool shortened_ = false;
    bool fellBackNow_ = false;
};

} // namespace vkr

namespace vkr {

// A quick look at a line rate (the baud-rate sweep): is anything there at all? Deadlines of
// the wire time and a short turnaround, whatever happens; an answer slower than that only
// costs the sweep its quick way (full passes follow when no quick look heard anything).
constexpr int32_t kQuickLookTurnaroundMs = 10;

class TQuickLookTiming : public IScanTiming {
public:
    explicit TQuickLookTiming(double charTimeMs) : charTime_(charTimeMs > 0 ? charTimeMs : 0) {}
    int32_t ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) override;

private:
    const double charTime_;
};

} // namespace vkr
