#pragma once
// The TCP client channel: reaches the bus through a TCP connection to a
// serial-to-Ethernet converter. Registered with the provider factory as "TCP_CLIENT":
//
//     provider=TCP_CLIENT;host=192.168.1.50;port=10001[;active=1]
//
// Keys (names without regard to case, the first entry counts): "host" (name or numeric
// address), "port" (0..65535), "active" ("TRUE" in any case or "1" opens the channel).
//
// Threads: the socket's events (opened, data received, closed) are raised on the thread
// that opened the channel, from its event loop; Open processes that thread's events, user
// input excepted, while it waits for the connection (at most kOpenWaitMs), so call it from a
// thread that runs an event loop (the window's); a click made meanwhile reaches the window
// after Open has returned. Write, Read, InputCount and Close may be called from any thread;
// only Read takes the channel lock, so a Close from another thread ends a Query in progress
// without waiting for it.
//
// Write hands the data to the socket and returns what the socket accepted: 0 when the
// channel is closed; bytes the socket could not take at once wait in its bounded output
// queue and go out as soon as it can take them; beyond that bound Write returns less than
// the data's length, never dropping bytes without saying so.

#include "comm/uci_ProviderFactory.h"
#include "tcp/uSocketChannel.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace vkr {

struct ITCPClientInterface : virtual ISockClientInterface {
    static const TGUID& IID();
};

using ITCPClientInterfacePtr = IPtr<ITCPClientInterface>;

class TTCPClientInterface : public TSocketChannelCore, public ITCPClientInterface {
public:
    static constexpr char kProviderName[] = "TCP_CLIENT";

    explicit TTCPClientInterface(const TBytes& connectionString = TBytes());
    TTCPClientInterface(const QDomElement& node, IInterface* parent);
    ~TTCPClientInterface() override;

    bool GetActive() override;
    bool Open() override;
    bool Close(bool force) override;
    int32_t Write(const TBytes& data) override;
    void Read(TBytes& data) override;
    void ReadAtMost(TBytes& data, int32_t maxBytes) override;
    int32_t InputCount() override;
    void GetConnectionString(TBytes& text) override;
    void SetConnectionString(const TBytes& text) override;
    void GetChannelName(TBytes& text) override;
    bool ShowSettingsDialog() override;
    // Only where a user-interface library installed the dialog (SetTcpDialogHook).
    bool HasSettingsDialog() override;

protected:
    void* GetInterface(const TGUID& iid) override;

private:
    void AttachSocketEvents();
    void SocketConnecting();
    void SocketConnect();
    void SocketRead();
    void SocketDisconnect();
    void SocketError(TSocketErrorKind kind, int& errorCode);

    std::atomic<TClientSocket*> FConnection{nullptr}; // set by the connecting event, not owned
    std::atomic<bool> FConnecting{false};
};

// The kind's descriptor: "TCP_CLIENT", the chooser's "TCP Client", element "TCP".
extern const TChannelClass kTcpClientKind;
// Creates the channel as the factory does.
IPtr<ICommunicationInterface> CreateTcpClientChannel(const TBytes& connectionString);

// The TCP settings dialog, installed by the user-interface library: edits host and port
// under caption; true when the user accepted them.
using TTcpDialogHook = std::function<bool(const QString& caption, QString& host, uint16_t& port)>;
void SetTcpDialogHook(TTcpDialogHook hook);

} // namespace vkr
