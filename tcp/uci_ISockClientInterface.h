#pragma once
// Socket-client channels: the interface with host and port operations that every
// socket-client channel offers, and the abstract base class of such channels.

#include "comm/uci_TCommunicationInterface.h"

#include <cstdint>

namespace vkr {

struct ISockClientInterface : ICommunicationInterface {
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

// Abstract base of the socket-client channels; it has no fields of its own.
//
// ISockClientInterface brings a second ICommunicationInterface base (it is a virtual base
// here, so interfaces that extend it share it); the overrides below route both to the one
// implementation of TCommunicationInterface. Use AsChannel() where an
// ICommunicationInterface* of the object is needed.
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

    // Channel operations: one implementation for both interface bases.
    void SetOnDataReceived(const TCiNotifyEvent& h) override {
        TCommunicationInterface::SetOnDataReceived(h);
    }
    TCiNotifyEvent GetOnDataReceived() override { return TCommunicationInterface::GetOnDataReceived(); }
    TeventerCiNotify* DataReceivedHandlers() override {
        return TCommunicationInterface::DataReceivedHandlers();
    }
    bool SetActive(bool active) override { return TCommunicationInterface::SetActive(active); }
    bool GetActive() override = 0;
    bool Open() override { return TCommunicationInterface::Open(); }
    bool Close(bool force) override { return TCommunicationInterface::Close(force); }
    int32_t Write(const TBytes& data) override = 0;
    void Read(TBytes& data) override { TCommunicationInterface::Read(data); }
    int32_t InputCount() override = 0;
    bool GetLinkFlag() override { return TCommunicationInterface::GetLinkFlag(); }
    bool SetLinkFlag(bool value) override { return TCommunicationInterface::SetLinkFlag(value); }
    void GetChannelName(TBytes& text) override = 0;
    void GetChannelDescription(TBytes& text) override {
        TCommunicationInterface::GetChannelDescription(text);
    }
    bool ShowSettingsDialog() override { return TCommunicationInterface::ShowSettingsDialog(); }
    bool HasSettingsDialog() override { return TCommunicationInterface::HasSettingsDialog(); }
    void GetConnectionString(TBytes& text) override { TCommunicationInterface::GetConnectionString(text); }
    void SetConnectionString(const TBytes& text) override {
        TCommunicationInterface::SetConnectionString(text);
    }
    TCiNotifyEvent GetOnOpened() override { return TCommunicationInterface::GetOnOpened(); }
    void SetOnOpened(const TCiNotifyEvent& h) override { TCommunicationInterface::SetOnOpened(h); }
    TeventerCiNotify* OpenedHandlers() override { return TCommunicationInterface::OpenedHandlers(); }
    TCiNotifyEvent GetOnClosed() override { return TCommunicationInterface::GetOnClosed(); }
    void SetOnClosed(const TCiNotifyEvent& h) override { TCommunicationInterface::SetOnClosed(h); }
    TeventerCiNotify* ClosedHandlers() override { return TCommunicationInterface::ClosedHandlers(); }
    TCiNotifyChangeEvent GetOnLineStateChanged() override {
        return TCommunicationInterface::GetOnLineStateChanged();
    }
    void SetOnLineStateChanged(const TCiNotifyChangeEvent& h) override {
        TCommunicationInterface::SetOnLineStateChanged(h);
    }
    TeventerCiNotify* SettingsChangedHandlers() override {
        return TCommunicationInterface::SettingsChangedHandlers();
    }
    TeventerCiNotifyChangeEvent* LineStateChangedHandlers() override {
        return TCommunicationInterface::LineStateChangedHandlers();
    }
    void Query(const TBytes& request, int32_t timeout, TBytes& reply,
               const TQueryCompletionTest& test) override {
        TCommunicationInterface::Query(request, timeout, reply, test);
    }
    void ReadBuffered(int32_t count, TBytes& text) override {
        TCommunicationInterface::ReadBuffered(count, text);
    }
    int32_t BufferedCount(bool readFirst) override {
        return TCommunicationInterface::BufferedCount(readFirst);
    }
    void PeekBuffered(int32_t count, TBytes& text) override {
        TCommunicationInterface::PeekBuffered(count, text);
    }
    double GetCharTime() override { return TCommunicationInterface::GetCharTime(); }
    void PurgeInput() override { TCommunicationInterface::PurgeInput(); }
    void PurgeOutput() override { TCommunicationInterface::PurgeOutput(); }
    bool TryLock() override { return TCommunicationInterface::TryLock(); }
    void Lock() override { TCommunicationInterface::Lock(); }
    void Unlock() override { TCommunicationInterface::Unlock(); }

protected:
    void* GetInterface(const TGUID& iid) override;
};

} // namespace vkr
