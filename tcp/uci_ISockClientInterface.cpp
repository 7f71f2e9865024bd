/*
 * Gives the socket-client interface its identity and answers queries for it, passing all other ids
 * on to the base channel class.
 */
#include "tcp/uci_ISockClientInterface.h"

namespace vkr {

const TGUID& ISockClientInterface::IID() {
    static const TGUID id{"{0BEEB427-CA65-4A48-BF7F-EE22465C2164}"};
    return id;
}

void* TSockClientCoreInterface::GetInterface(const TGUID& iid) {
    if (iid == ISockClientInterface::IID()) return static_cast<ISockClientInterface*>(this);
    return TCommunicationInterface::GetInterface(iid);
}

} // namespace vkr
