#include "protocols/uScanTiming.h"

#include "protocols/uTornex97.h"

#include <algorithm>
#include <cmath>

namespace vkr {

int TornexShortestAnswerChars() {
    static const int n = int(Tornex97Frame(0, 1, 0xF3).size());
    return n;
}

int32_t WireMs(int chars, double charTimeMs) {
    return int32_t(std::ceil(chars * charTimeMs));
}

int32_t TAutoScanTiming::MarginMs() const {
    return std::max(kAutoMarginMs, (firstMax_ + 1) / 2);
}

int32_t TAutoScanTiming::TornexMs() const {
    // The channel's first deadline adds the request's wire time and five characters to the
    // timeout given (and the first byte then holds the exchange open): the timeout is what
    // the module may take beyond that.
    if (firstMax_ < 0 || (charTime_ <= 0 && !heardTornex_)) return charTime_ > 0 ? kAutoTurnaroundMs : -1;
    const int32_t need = firstMax_ + MarginMs() - WireMs(kTornexScanRequestChars + 5, charTime_);
    return std::max(need, kAutoTurnaroundMs);
}

int32_t TAutoScanTiming::VkrMs() const {
    // The VKR probe reads once, at the end of its wait: the whole answer must be there.
    const int32_t floor = WireMs(kVkrRequestChars + kVkrShortestAnswerChars, charTime_) + kAutoTurnaroundMs;
    if (firstMax_ < 0 || (charTime_ <= 0 && !heardVkr_)) return charTime_ > 0 ? floor : -1;
    const int32_t answerEnd = std::max(lastMax_, firstMax_ + WireMs(kVkrShortestAnswerChars, charTime_));
    return std::max(answerEnd + MarginMs(), floor);
}

int32_t TAutoScanTiming::ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) {
    if (&kind == &VkrSweepKind()) plannedVkrMs_ = plannedMs;
    int32_t d = -1;
    if (!fallen_) {
        if (&kind == &TornexSweepKind())
            d = TornexMs();
        else if (&kind == &VkrSweepKind())
            d = VkrMs();
    }
    if (d < 0) return plannedMs; // the modem test, other kinds, and before anything is known
    if (d < plannedMs) shortened_ = shortenedEver_ = true;
    return d;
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
    return shortenedEver_ ? std::max(plannedVkrMs_, kScanTornexTimeoutMs) : 0;
}

} // namespace vkr

namespace vkr {

int32_t TQuickLookTiming::ReplyDeadlineMs(const TSweepKind& kind, int32_t plannedMs) {
    if (charTime_ <= 0) return plannedMs; // nothing to take the wire time from
    if (&kind == &TornexSweepKind()) return kQuickLookTurnaroundMs;
    if (&kind == &VkrSweepKind())
        return WireMs(kVkrRequestChars + kVkrShortestAnswerChars, charTime_) + kQuickLookTurnaroundMs;
    return plannedMs;
}

} // namespace vkr
