// SetConnectionString of the registered kind the first byte picks, with any
// text, on a channel the factory made. Whatever the text did, the channel stays closed, and what it
// writes back reads in again to the same text on a fresh channel.

#include "comm/uci_ProviderFactory.h"
#include "fuzz/uFuzzProviders.h"
#include "fuzz/uFuzzSupport.h"

using namespace vkr;
using namespace vkr::fuzz;

namespace {
IPtr<ICommunicationInterface> Fresh(const TChannelClass& p) {
    IPtr<ICommunicationInterface> channel;
    Check(CreateChannel("provider=" + TBytes(p.providerName), channel) && channel,
          "a kind without settings not made");
    return channel;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitChannelFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const TChannelClass& p = FuzzProviderOf(data[0]);
    const TBytes text = NeutraliseOpeningKeys(Bytes(data + 1, size - 1));
    IPtr<ICommunicationInterface> channel = Fresh(p);
    RunGuarded([&] { channel->SetConnectionString(text); });
    Check(!channel->GetActive(), "a fuzzed channel is open");
    TBytes written;
    Check(RunGuarded([&] { channel->GetConnectionString(written); }),
          "a channel cannot write the settings it accepted");
    IPtr<ICommunicationInterface> copy = Fresh(p);
    Check(RunGuarded([&] { copy->SetConnectionString(written); }),
          "a channel refuses its own connection string");
    TBytes again;
    copy->GetConnectionString(again);
    Check(again == written, "a connection string does not survive reading it back");
    CheckMadeChannel(channel.get());
    CheckMadeChannel(copy.get());
    return 0;
}
