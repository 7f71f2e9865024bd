#pragma once
// The channel contract: every connection to the bus (COM port, FTDI adapter, TCP
// client) is used only through ICommunicationInterface. Data, connection strings
// and channel texts are byte strings (TBytes): any byte value, no code page.
//
// The channel lock is re-entrant. Query holds it for a whole exchange; callers
// take it with Lock/Unlock (or TryLock) to make several operations one unit.

#include "comm/uEventer.h"
#include "comm/ui_MyInterfacedObject.h"
#include "platform/uConvert.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace vkr {

// Completion test of Query: 0 when the reply is complete, anything else keeps waiting.
// An empty test means "none": Query then runs to its deadline.
using TQueryCompletionTest = std::function<int16_t(const TBytes& reply)>;

// How an exchange of QueryLimited ended.
enum class TQueryEnd : uint8_t {
    Inactive, // the channel was not open: nothing sent
    Complete, // the test returned 0
    Deadline, // the line went quiet
    ReplyCap, // the reply reached its bound while bytes kept coming
    Ceiling,  // bytes kept coming until the time ceiling
    Stopped,  // past its first deadline, the caller's stop request ended it
};

// Bounds of one exchange besides its deadlines.
struct TQueryLimits {
    // At most this many reply bytes (0: the general bound); the time ceiling follows from it.
    int32_t maxReply = 0;
    // Asked once the first deadline has passed: true ends the exchange at once. A reply
    // still inside its first deadline is never cut short.
    std::function<bool()> stop;
};

struct ICommunicationInterfaceCore : virtual IInterface {
    static const TGUID& IID();

    virtual void SetOnDataReceived(const TCiNotifyEvent& handler) = 0;
    virtual TCiNotifyEvent GetOnDataReceived() = 0;
    virtual TeventerCiNotify* DataReceivedHandlers() = 0;
    virtual bool SetActive(bool active) = 0;
};

struct ICommunicationInterface : ICommunicationInterfaceCore {
    static const TGUID& IID();

    virtual bool GetActive() = 0;
    virtual bool Open() = 0;
    virtual bool Close(bool force) = 0;
    virtual int32_t Write(const TBytes& data) = 0;
    virtual void Read(TBytes& data) = 0;
    virtual int32_t InputCount() = 0;
    virtual bool GetLinkFlag() = 0;
    virtual bool SetLinkFlag(bool value) = 0;
    virtual void GetChannelName(TBytes& text) = 0;
    virtual void GetChannelDescription(TBytes& text) = 0;
    virtual bool ShowSettingsDialog() = 0;
    virtual bool HasSettingsDialog() = 0;
    virtual void GetConnectionString(TBytes& text) = 0;
    virtual void SetConnectionString(const TBytes& text) = 0;
    virtual TCiNotifyEvent GetOnOpened() = 0;
    virtual void SetOnOpened(const TCiNotifyEvent& handler) = 0;
    virtual TeventerCiNotify* OpenedHandlers() = 0;
    virtual TCiNotifyEvent GetOnClosed() = 0;
    virtual void SetOnClosed(const TCiNotifyEvent& handler) = 0;
    virtual TeventerCiNotify* ClosedHandlers() = 0;
    virtual TCiNotifyChangeEvent GetOnLineStateChanged() = 0;
    virtual void SetOnLineStateChanged(const TCiNotifyChangeEvent& handler) = 0;
    virtual TeventerCiNotify* SettingsChangedHandlers() = 0;
    virtual TeventerCiNotifyChangeEvent* LineStateChangedHandlers() = 0;
    virtual void Query(const TBytes& request, int32_t timeout, TBytes& reply,
                       const TQueryCompletionTest& test) = 0;
    // Query with bounds of its own, reporting how the exchange ended; Query is this with
    // the general bounds.
    virtual TQueryEnd QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                                   const TQueryCompletionTest& test, const TQueryLimits& limits) = 0;
    virtual void ReadBuffered(int32_t count, TBytes& text) = 0;
    virtual int32_t BufferedCount(bool readFirst) = 0;
    virtual void PeekBuffered(int32_t count, TBytes& text) = 0;
    virtual double GetCharTime() = 0;
    virtual void PurgeInput() = 0;
    virtual void PurgeOutput() = 0;
    virtual bool TryLock() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Why the last Open failed, naming the device or host and the system's reason; empty
    // when the last Open succeeded or none was tried.
    virtual QString LastOpenError() = 0;
};

using ICommunicationInterfacePtr = IPtr<ICommunicationInterface>;

// Direction bytes of the traffic trace.
constexpr uint8_t kTraceSent = 1;
constexpr uint8_t kTraceReceived = 2;

// The process-wide traffic-trace hook: (channel, data, direction). Empty at start.
using TTraceHook = TMethod<ICommunicationInterface*, const TBytes&, uint8_t>;

// Reads and writes of the hook are atomic with respect to each other (channel threads read
// it while a program installs it).
TTraceHook GetTraceHook();
void SetTraceHook(const TTraceHook& hook);
// Stores hook and returns the one it replaced, in one step.
TTraceHook ExchangeTraceHook(const TTraceHook& hook);

// Keeps one direction of one channel's traffic from the trace hook for a scope (a request
// written in pieces is traced once, whole), leaving the hook in place for every other
// channel and thread. Mutes nest.
class TTraceMute {
public:
    TTraceMute(ICommunicationInterface* channel, uint8_t direction);
    ~TTraceMute();
    TTraceMute(const TTraceMute&) = delete;
    TTraceMute& operator=(const TTraceMute&) = delete;

private:
    ICommunicationInterface* channel_;
    uint8_t direction_;
};
// Whether a TTraceMute holds this direction of the channel now.
bool TraceMuted(ICommunicationInterface* channel, uint8_t direction);

// Holds the channel lock for a scope; leaves it also when an exception passes.
class TChannelLock {
public:
    explicit TChannelLock(ICommunicationInterface* ch) : ch_(ch) { ch_->Lock(); }
    ~TChannelLock() { ch_->Unlock(); }
    TChannelLock(const TChannelLock&) = delete;
    TChannelLock& operator=(const TChannelLock&) = delete;

private:
    ICommunicationInterface* ch_;
};

} // namespace vkr
