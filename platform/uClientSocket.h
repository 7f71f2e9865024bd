#pragma once
// Non-blocking TCP client socket with events, over POSIX sockets.
//
// Open() starts a connection attempt and returns at once: a numeric address is
// connected straight away, a host name is resolved on a worker thread first.
// The events (connecting, connect, read, disconnect, error) are raised on the
// thread that called Open(), from its Qt event loop (QSocketNotifier); that
// thread must process events for them to arrive.
//
// Send, ReceiveText, ReceiveLength, Active, LocalPort and Close may be called
// from any thread. Bytes a full socket did not take wait in a bounded output
// queue and go out as soon as the socket can take them; Send reports how many
// bytes it accepted, so nothing is dropped without the caller knowing.
//
// A read event is raised once when bytes arrive and again only after the waiting
// bytes were taken with ReceiveText: no flood of events while data waits.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace vkr {

enum class TSocketErrorKind { General, Send, Receive, Connect, Disconnect, Lookup };

class TClientSocket {
public:
    using TNotify = std::function<void()>;
    // errorCode is the system's error number (for a failed lookup, the resolver's code);
    // the handler may set it to 0 to mark the error as handled.
    using TErrorHandler = std::function<void(TSocketErrorKind kind, int& errorCode)>;

    static constexpr int32_t kDefaultOutputLimit = 256 * 1024;

    TClientSocket();
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // Host name or numeric address (IPv4 or IPv6). Changing host or port while the socket
    // is active raises EInvalidOperation "Can't change value while socket is active",
    // unless the value is the same (host names compared without regard to ASCII case).
    QByteArray Host() const;
    void SetHost(const QByteArray& host);
    int32_t Port() const;
    void SetPort(int32_t port);

    // Active from the connect event until the disconnect (or Close).
    bool Active() const;
    // An attempt started by Open is under way (resolving or connecting).
    bool Connecting() const;

    // Starts a connection attempt to Host:Port; events go to the calling thread.
    // An attempt still under way is abandoned first; on an active socket nothing happens.
    void Open();
    // Ends the connection or the attempt. On the opening thread the disconnect event
    // (only for a connection that was made) is raised before Close returns; from another
    // thread the socket stops at once and the event follows on the opening thread.
    void Close();

    // Hands data to the connection; returns the count accepted (sent now or queued).
    // 0 when not active. Less than the data's length when the output queue is full.
    int32_t Send(const QByteArray& data);
    // Takes the bytes received so far (possibly none), at most maxBytes of them (the rest
    // keeps waiting), and re-arms the read event.
    QByteArray ReceiveText(int32_t maxBytes = INT32_MAX);
    // Bytes received and waiting; 0 when not active.
    int32_t ReceiveLength() const;
    // Bytes accepted by Send and not yet taken by the system.
    int32_t PendingOutput() const;
    void SetOutputLimit(int32_t bytes);
    int32_t OutputLimit() const;

    // Local port of the connection, -1 without one.
    int32_t LocalPort() const;
    // The last error code an error handler left set (0 when none).
    int LastError() const;

    // Set before Open; called on the opening thread.
    TNotify OnConnecting;
    TNotify OnConnect;
    TNotify OnRead;
    TNotify OnDisconnect;
    TErrorHandler OnError;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// For a thread that waits on its sockets: lets their events arrive (and the thread's timers,
// posted events and paints), never user input. A click made during the wait is not handled
// inside it, where it could act on what the wait is still building; the window takes it
// afterwards.
void ProcessSocketEvents();

} // namespace vkr
