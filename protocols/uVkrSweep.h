#pragma once
// The VKR sweep: the VKR probe at each of the options' address characters, in their order.
// A find's LParam is the character's code. An answer names its character, so one that
// arrives during a later probe (a slow link) is listed under the character it names, once.

#include "protocols/uSweep.h"

#include <bitset>

namespace vkr {

class TVkrSweep : public ISweep {
public:
    explicit TVkrSweep(const TScanOptions& options) : options_(options) {}
    const TSweepKind& Kind() const override { return VkrSweepKind(); }
    int Steps() const override { return int(options_.vkrChars.size()); }
    int IndexAt(int step) const override;
    TProbeOutcome Probe(int step, ISweepScan& scan) override;
    void ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) override;

private:
    // Lists the late answers at bytes[from...] of characters asked before (not `own`) and
    // removes them.
    void TakeLate(TBytes& bytes, qsizetype from, uint8_t own, intptr_t during, ISweepScan& scan);

    const TScanOptions options_;
    std::bitset<256> asked_;  // characters probed so far in this scan
    std::bitset<256> listed_; // characters listed in this scan
};

// The modem test: "AT\r", a pause, and whatever arrived; "OK" in it is the modem (find
// WParam dtModem, LParam 0). It reports no progress and runs without the channel lock. Its
// pause follows the scan's deadlines (never shorter than kScanModemWaitMs); a modem answer
// that arrives during a later probe is still the modem's and is listed as such, once.
class TModemSweep : public ISweep {
public:
    explicit TModemSweep(const TScanOptions& options) : options_(options) {}
    const TSweepKind& Kind() const override { return ModemSweepKind(); }
    int Steps() const override { return 1; }
    int IndexAt(int) const override { return 0; }
    TProbeOutcome Probe(int step, ISweepScan& scan) override;
    void ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) override;

private:
    const TScanOptions options_;
    bool listed_ = false;
    TBytes partial_;  // the test heard the start of an answer only: the rest may follow
    int lineEnd_ = 0; // characters of the last answer's line end that may still follow
};

// The length of a modem answer at the head of bytes ("AT\r" echoed or not, line ends, "OK",
// line ends); 0 when bytes do not begin with one.
qsizetype ModemAnswerAt(const TBytes& bytes);
// True when bytes are the start of a modem answer, not yet a whole one ("\r\nO").
bool BeginsModemAnswer(const TBytes& bytes);

} // namespace vkr
