// CreateChannel with any text: as it stands, and after a "provider" entry for
// the registered kind the first byte picks. Either a closed channel in the
// caller's variable, or false / a vkr::Exception with the variable untouched.

#include "comm/uci_ProviderFactory.h"
#include "fuzz/uFuzzProviders.h"
#include "fuzz/uFuzzSupport.h"

using namespace vkr;
using namespace vkr::fuzz;

namespace {
void Create(const TBytes& text) {
    IPtr<ICommunicationInterface> placeholder(MakeIntf<TPlaceholderChannel>());
    IPtr<ICommunicationInterface> channel = placeholder;
    bool made = false;
    RunGuarded([&] { made = CreateChannel(text, channel); });
    if (!made) {
        Check(channel.get() == placeholder.get(), "a refused CreateChannel changed the caller's channel");
        return;
    }
    Check(channel.get() != placeholder.get(), "CreateChannel succeeded but kept the old channel");
    CheckMadeChannel(channel.get());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitChannelFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const TBytes text = NeutraliseOpeningKeys(Bytes(data + 1, size - 1));
    Create(text);
    Create("provider=" + TBytes(FuzzProviderOf(data[0]).providerName) + ";" + text);
    return 0;
}
