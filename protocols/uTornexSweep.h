#pragma once
// The TORNEX sweep: one format-97 request per address of the options' range; any non-empty
// reply is a module. Answers arriving after their own probe's deadline (a slow converter or
// link) are sorted out of later probes' bytes and listed under the address they name, once.

#include "protocols/uSweep.h"

#include <bitset>

namespace vkr {

// The sweep's request to address (a format-97 frame without data).
TBytes TornexScanRequest(uint8_t address);

class TTornexSweep : public ISweep {
public:
    explicit TTornexSweep(const TScanOptions& options) : options_(options) {}
    const TSweepKind& Kind() const override { return TornexSweepKind(); }
    int Steps() const override;
    int IndexAt(int step) const override { return options_.firstTornex + step; }
    TProbeOutcome Probe(int step, ISweepScan& scan) override;
    void ClaimLate(TBytes& bytes, intptr_t during, ISweepScan& scan) override;
    void Finish(ISweepScan& scan) override { FlushPartial(scan); }

private:
    intptr_t FindOf(const TBytes& answer) const;
    void SortReply(int32_t a, TBytes earlier, TBytes reply, bool quietEnd, ISweepScan& scan);
    void SortEarlier(TBytes earlier, intptr_t during, ISweepScan& scan);
    bool ContinuePartial(TBytes& bytes, intptr_t during, ISweepScan& scan);
    void FlushPartial(ISweepScan& scan);
    void List(const TBytes& answer, int32_t address, intptr_t during, ISweepScan& scan);
    qsizetype ListLateFrames(const TBytes& bytes, int32_t own, intptr_t during, ISweepScan& scan);

    const TScanOptions options_;
    std::bitset<256> listed_;   // addresses listed in this scan
    TBytes partial_;            // the start of an answer still arriving when its probe ended
    int32_t partialOwner_ = -1; // the address it counts for if it never completes (-1: none)
    bool claiming_ = false;     // in ClaimLate: what is listed came after its probe
};

} // namespace vkr
