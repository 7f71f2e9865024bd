#pragma once
// Socket-client channels: the interface with host and port operations that every
// socket-client channel offers, and the abstract base class of such channels.

#include "comm/uci_TCommunicationInterface.h"

#include <cstdint>

namespace vkr {

struct ISockClientInterface : virtual ICommunicationInterface {
    static const TGUID& IID();

    // The remote host: a name or a numeric address.
    virtual TBytes GetHost() = 0;
    virtual void SetHost(const TBytes& host) = 0;
    virtual uint16_t GetPort() = 0;
    virtual void SetPort(uint16_t port) = 0;
    // The local port of the connection.
    virtual uint16_t GetLocalPort() = 0;
    virtual void SetLocalPort(uint16_t port) = 0;
};

using ISockClientInterfacePtr = IPtr<ISockClientInterface>;

// Abstract base of the socket-client channels; it has no fields of its own. The channel
// interface is a virtual base, so TCommunicationInterface implements it once for all.
class TSockClientCoreInterface : public TCommunicationInterface, public virtual ISockClientInterface {
public:
    TSockClientCoreInterface(const char* className, const TBytes& connectionString)
        : TCommunicationInterface(className, connectionString) {}
    TSockClientCoreInterface(const char* className, const QDomElement& node, IInterface* parent)
        : TCommunicationInterface(className, node, parent) {}

    ICommunicationInterface* AsChannel() { return static_cast<TCommunicationInterface*>(this); }

    TBytes GetHost() override = 0;
    void SetHost(const TBytes& host) override = 0;
    uint16_t GetPort() override = 0;
    void SetPort(uint16_t port) override = 0;
    uint16_t GetLocalPort() override { return 0; }
    void SetLocalPort(uint16_t) override {}

protected:
    void* GetInterface(const TGUID& iid) override;
};

} // namespace vkr
