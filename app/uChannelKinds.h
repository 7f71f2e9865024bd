#pragma once
// The channel kinds the programs offer, in the order they register: a new kind joins the
// list in uChannelKinds.cpp and nowhere else on this side (the window adds its frame and
// dialog in settings_ui/uChannelKindUi.cpp).

#include "comm/uci_ProviderFactory.h"

#include <vector>

namespace vkr {

const std::vector<const TChannelClass*>& ChannelKinds();

// Each kind under its provider name, in the list's order; the removal runs backwards.
void RegisterChannelKinds();
void UnregisterChannelKinds();

} // namespace vkr
