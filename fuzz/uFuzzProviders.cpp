/*
 * Holds the table of channel kinds under test and the set-up and closing checks around them.
 * InitChannelFuzzing runs first, once per process; it fills the table through FuzzProviders, from
 * which FuzzProviderOf then picks. CheckMadeChannel is for the end of an input, since it closes
 * the channel it is given.
 */
#include "fuzz/uFuzzProviders.h"

#include "comm/uci_ProviderFactory.h"
#include "fuzz/uFuzzSupport.h"
#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

#include <QCoreApplication>

// One line per channel kind (and its header): the provider name and the call that
// registers the kind.
#define VKR_FUZZ_PROVIDER(name, call)                                                                        \
    {                                                                                                        \
        name, [] { (void)(call); }                                                                           \
    }

namespace vkr::fuzz {

const std::vector<TFuzzProvider>& FuzzProviders() {
    // Built and registered on the first call only; later calls return the same list, so references
    // into it stay valid.
    static const std::vector<TFuzzProvider> kinds = [] {
        const std::vector<TFuzzProvider> list = {
            VKR_FUZZ_PROVIDER("SERIAL_PORT", RegisterSerialPortProvider()),
            VKR_FUZZ_PROVIDER("TCP_CLIENT", RegisterTcpClientProvider()),
            VKR_FUZZ_PROVIDER("FTD_USB", RegisterFtdiProvider()),
            VKR_FUZZ_PROVIDER("RFC2217_CLIENT", RegisterRfc2217ClientProvider()),
        };
        for (const TFuzzProvider& p : list)
            p.registerKind();
        return list;
    }();
    return kinds;
}

const TFuzzProvider& FuzzProviderOf(uint8_t selector) {
    const std::vector<TFuzzProvider>& kinds = FuzzProviders();
    // The remainder keeps any byte in range: with four kinds, selector 6 picks index 2, FTD_USB.
    return kinds[selector % kinds.size()];
}

void InitChannelFuzzing() {
    static const bool done = [] {
        ConfineDevices();
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does.
        static int argc = 1;
        static char name[] = "vkr-fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        SetFtdiMessageHook([](const QString&) {});
        FuzzProviders();
        return true;
    }();
    (void)done;
}

void CheckMadeChannel(ICommunicationInterface* channel) {
    Check(channel != nullptr, "a channel reported made but missing");
    Check(!channel->GetActive(), "a fuzzed channel is open");
    TBytes text;
    RunGuarded([&] { channel->GetChannelName(text); });
    RunGuarded([&] { channel->GetChannelDescription(text); });
    RunGuarded([&] { channel->GetConnectionString(text); });
    // Neutralising changes a text only where it finds the key, so an unchanged text proves there
    // is none.
    Check(NeutraliseOpeningKeys(text) == text, "a connection string written with an \"active\" key");
    RunGuarded([&] { channel->Close(true); });
}

} // namespace vkr::fuzz
