#pragma once
// The channel kinds the channel fuzz targets create, and what they share.

#include "comm/uci_ProviderFactory.h"
#include "comm/uci_TCommunicationInterface.h"

#include <vector>

namespace vkr::fuzz {

// The programs' channel kinds, registered with the provider registry on the first call.
const std::vector<const TChannelClass*>& FuzzProviders();
// The kind an input's first byte picks (one per input keeps the slow kinds from
// setting the pace).
const TChannelClass& FuzzProviderOf(uint8_t selector);

// Once per process: devices confined, a QCoreApplication for the kinds that
// want one, the providers registered.
void InitChannelFuzzing();

// A channel that is none of the registered kinds: what the caller's variable
// holds before CreateChannel, to see it untouched after a refusal.
class TPlaceholderChannel : public TCommunicationInterface {
public:
    TPlaceholderChannel() : TCommunicationInterface("TPlaceholderChannel", TBytes()) {}
    bool GetActive() override { return false; }
    int32_t Write(const TBytes&) override { return 0; }
    int32_t InputCount() override { return 0; }
    void GetChannelName(TBytes& text) override { text = "PLACEHOLDER"; }
};

// The checks every channel the fuzzers made must pass, whatever its settings:
// closed, and its texts readable. Closes it.
void CheckMadeChannel(ICommunicationInterface* channel);

} // namespace vkr::fuzz
