#include "protocols/uScanTiming.h"

#include "comm/uci_TCommunicationInterface.h"
#include "protocols/uTornexSweep.h"
#include "protocols/uVkrProbe.h"

#include <algorithm>
#include <cmath>

namespace vkr {

int TornexScanRequestChars() {
    static const int n = int(TornexScanRequest(0).size());
    return n;
}

int TornexShortestAnswerChars() {
    return TornexScanRequestChars(); // the same frame, without data
}

int32_t WireMs(int chars, double charTimeMs) {
    return int32_t(std::ceil(chars * charTimeMs));
}

int32_t TornexSilentDeadlineMs(double charTimeMs, int32_t turnaroundMs) {
    return WireMs(TornexScanRequestChars() + 1, charTimeMs) + turnaroundMs;
}

int32_t TornexTimeoutForDeadline(int32_t deadlineMs, double charTimeMs) {
    return deadlineMs -
           int32_t(TCommunicationInterface::FirstDeadlineSpan(0, TornexScanRequestChars(), charTimeMs));
}

int32_t VkrWaitFloorMs(double charTimeMs, int32_t turnaroundMs) {
    // The writes are a pause apart; a character longer than the pause queues the next one.
    const double pause = kVkrWritePauseMs;
    const double backlog = 2 * std::max(0.0, charTimeMs - pause);
    const double lastChar = charTimeMs + backlog;
    return int32_t(std::ceil(lastChar + kVkrMinAnswerChars * charTimeMs - pause)) + turnaroundMs;
}

int32_t ModemWaitFloorMs(double charTimeMs, int32_t turnaroundMs) {
    return WireMs(kModemRequestChars + kModemAnswerChars, charTimeMs) + turnaroundMs;
}

int32_t TAutoScanTiming::MarginMs() const {
    return std::max(kAutoMarginMs, (firstMax_ + 1) / 2);
}

std::optional<int32_t> TAutoScanTiming::TornexMs() const {
    // The channel's first deadline adds the request's wire time and five characters to the
    // timeout given (and the first byte then holds the exchange open): the timeout is what
    // the module may take beyond that.
    // The five characters stay in a fitted scan's floor (a quick look goes without them): a
    // USB adapter holds what it received for its latency timer (16 ms by default) before the
    // host sees it.
    const int32_t floor = kAutoTurnaroundMs;
    if (firstMax_ < 0 || (charTime_ <= 0 && !heardTornex_))
        return charTime_ > 0 ? std::optional(floor) : std::nullopt;
    return std::max(TornexTimeoutForDeadline(firstMax_ + MarginMs(), charTime_), floor);
}

std::optional<int32_t> TAutoScanTiming::VkrMs() const {
    // The VKR probe reads once, at the end of its wait: the whole answer must be there.
    const int32_t floor = WireMs(kVkrRequestChars + kVkrMinAnswerChars, charTime_) + kAutoTurnaroundMs;
    if (firstMax_ < 0 || (charTime_ <= 0 && !heardVkr_))
        return charTime_ > 0 ? std::optional(floor) : std::nullopt;
    const int32_t answerEnd = std::max(lastMax_, firstMax_ + WireMs(kVkrMinAnswerChars, charTime_));
    return std::max(answerEnd + MarginMs(), floor);
}

int32_t TAutoScanTiming::ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) {
    if (&kind == &VkrSweepKind()) plannedVkrMs_ = plannedMs;
    if (&kind == &TornexSweepKind())
        plannedTornexMs_ = int32_t(
            TCommunicationInterface::FirstDeadlineSpan(plannedMs, TornexScanRequestChars(), charTime_));
    std::optional<int32_t> d;
    if (!fallen_) {
        if (&kind == &TornexSweepKind())
            d = TornexMs();
        else if (&kind == &VkrSweepKind())
            d = VkrMs();
    }
    if (!d) return plannedMs; // the modem test, other kinds, and before anything is known
    if (*d < plannedMs) shortened_ = shortenedEver_ = true;
    return *d;
}

void TAutoScanTiming::FallBack() {
    if (fallen_) return;
    fallen_ = true;
    fellBackNow_ = true;
}

void TAutoScanTiming::LateAnswer(const TSweepKind&, intptr_t) {
    late_ = true;
    FallBack();
}

void TAutoScanTiming::Answered(const TSweepKind& kind, int32_t firstByteMs, int32_t lastByteMs) {
    if (firstByteMs < 0) return;
    heardTornex_ = heardTornex_ || &kind == &TornexSweepKind();
    heardVkr_ = heardVkr_ || &kind == &VkrSweepKind();
    firstMax_ = std::max(firstMax_, firstByteMs);
    lastMax_ = std::max({lastMax_, lastByteMs, firstByteMs});
    answered_ = true;
}

void TAutoScanTiming::BeginProbe() {
    answered_ = shortened_ = fellBackNow_ = false;
}

IScanTiming::TProbeVerdict TAutoScanTiming::EndProbe() {
    TProbeVerdict v{answered_ && !fellBackNow_, shortened_, fellBackNow_};
    answered_ = shortened_ = fellBackNow_ = false;
    return v;
}

int32_t TAutoScanTiming::StragglerWaitMs() const {
    // The last probes' answers, should they be slower than the deadlines thought, still have
    // the planned wait to arrive in.
    if (late_) return kScanStragglerWaitMs;
    return shortenedEver_ ? std::max(plannedVkrMs_, plannedTornexMs_) : 0;
}

} // namespace vkr

namespace vkr {

int32_t TQuickLookTiming::ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) {
    if (charTime_ <= 0) return plannedMs; // nothing to take the wire time from
    if (&kind == &TornexSweepKind())
        return TornexTimeoutForDeadline(TornexSilentDeadlineMs(charTime_, kQuickLookTurnaroundMs), charTime_);
    if (&kind == &VkrSweepKind()) return VkrWaitFloorMs(charTime_, kQuickLookTurnaroundMs);
    if (&kind == &ModemSweepKind()) return ModemWaitFloorMs(charTime_, kQuickLookTurnaroundMs);
    return plannedMs;
}

} // namespace vkr
