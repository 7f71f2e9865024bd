/*
 * Keeps one table of channel kinds in a fixed order, picks an entry by an input byte, and checks
 * channels made from it. InitChannelFuzzing runs first in a target, so that devices are confined
 * before the kinds are registered. The table is built once and then shared by every later pick.
 */
#include "fuzz/uFuzzProviders.h"

#include "app/uChannelKinds.h"
#include "fuzz/uFuzzSupport.h"
#include "serial/uci_FTDIdirect.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

namespace vkr::fuzz {

const std::vector<const TChannelClass*>& FuzzProviders() {
    // The seeds' first byte picks the kind in this order, whatever order the kinds register
    // in; a kind added later comes after these.
    static const std::vector<const TChannelClass*> kinds = [] {
        RegisterChannelKinds();
        std::vector<const TChannelClass*> list;
        for (const char* name : {"SERIAL_PORT", "TCP_CLIENT", "FTD_USB", "RFC2217_CLIENT"})
            for (const TChannelClass* k : ChannelKinds())
                if (k->providerName && std::strcmp(k->providerName, name) == 0) list.push_back(k);
        // Kinds not named above follow in registry order; the search keeps the named ones from
        // entering twice.
        for (const TChannelClass* k : ChannelKinds())
            if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
        return list;
    }();
    return kinds;
}

const TChannelClass& FuzzProviderOf(uint8_t selector) {
    const std::vector<const TChannelClass*>& kinds = FuzzProviders();
    // The remainder keeps any byte in range: with just the four named kinds, 6 picks index 2,
    // FTD_USB.
    return *kinds[selector % kinds.size()];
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
    // Neutralising alters any text that holds such a key, so an unchanged text has none.
    Check(NeutraliseOpeningKeys(text) == text, "a connection string written with an \"active\" key");
    RunGuarded([&] { channel->Close(true); });
}

} // namespace vkr::fuzz
