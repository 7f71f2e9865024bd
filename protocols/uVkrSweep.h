#pragma once
// The VKR sweep: the VKR probe at each of the options' address characters, in their order.
// A find's LParam is the character's code.

#include "protocols/uSweep.h"

namespace vkr {

class TVkrSweep : public ISweep {
public:
    explicit TVkrSweep(const TScanOptions& options) : options_(options) {}
    const TSweepKind& Kind() const override { return VkrSweepKind(); }
    int Steps() const override { return int(options_.vkrChars.size()); }
    int IndexAt(int step) const override;
    TProbeOutcome Probe(int step, ISweepScan& scan) override;

private:
    const TScanOptions options_;
};

// The modem test: "AT\r", a pause, and whatever arrived; "OK" in it is the modem (find
// WParam dtModem, LParam 0). It reports no progress and runs without the channel lock.
class TModemSweep : public ISweep {
public:
    const TSweepKind& Kind() const override { return ModemSweepKind(); }
    int Steps() const override { return 1; }
    int IndexAt(int) const override { return 0; }
    TProbeOutcome Probe(int step, ISweepScan& scan) override;
};

} // namespace vkr
