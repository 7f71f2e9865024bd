/*
 * Holds the single ordered list of channel kinds and walks it to register them, or backwards to
 * remove them.
 */
#include "app/uChannelKinds.h"

#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

namespace vkr {

const std::vector<const TChannelClass*>& ChannelKinds() {
    // Built at the first call and shared afterwards; its order also decides the order of the
    // connection forms.
    static const std::vector<const TChannelClass*> kinds = {
        &kSerialPortKind,
        &kFtdiKind,
        &kTcpClientKind,
        &kRfc2217ClientKind,
    };
    return kinds;
}

void RegisterChannelKinds() {
    for (const TChannelClass* kind : ChannelKinds())
        RegisterChannelKind(kind);
}

void UnregisterChannelKinds() {
    const auto& kinds = ChannelKinds();
    for (auto it = kinds.rbegin(); it != kinds.rend(); ++it)
        UnregisterProvider(*it);
}

} // namespace vkr
