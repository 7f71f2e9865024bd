#pragma once
// Abstract base of every channel: the channel lock, Query with its deadlines, the
// receive buffer of the buffered reads, the five notifications, Trace, and the
// connection string in the bound settings element ("connectionstring").
//
// A channel kind derives from it, passes its class name and the connection string
// to the constructor and overrides GetActive, Open, Close, Write, Read, InputCount,
// GetChannelName, Get/SetConnectionString, SetLinkFlag and the dialog operations.
// Create channels with NewObject/MakeIntf: the connection string (and, for the node
// constructor, the node and parent) are applied once the whole object exists, so
// the kind's own SetConnectionString parses its keys.

#include "comm/uci_ICommunicationInterface.h"
#include "comm/uiNodedInterface.h"
#include "platform/uSync.h"

#include <atomic>
#include <mutex>

namespace vkr {

// Query ends at the latest after this many reply bytes, whatever the deadlines say:
// a line that never stops sending must not keep it alive or grow the reply without
// bound. The largest format-97 frame is 65 539 bytes.
constexpr int kQueryMaxReply = 65539 + 1024;
// ... and at the latest this long after the first deadline, plus the time the
// longest reply takes on the line (kQueryMaxReply characters).
constexpr uint32_t kQueryCeilingSlackMs = 3000;
// One Read takes at most this much; the rest waits for the next call, so a peer that
// floods the line cannot make a reader's memory grow.
constexpr int32_t kReadChunkMax = 64 * 1024;
// While the line is quiet a pass of Query waits for the channel's data-received
// announcement (FireDataReceived), for its deadline, or at most this long before it
// looks again; while data flows it pauses 1 ms as always. Every channel kind announces
// its data; the look every so often is for one whose announcement is late (its thread
// busy) and costs a wake-up each time on a silent line, the CPU time of a whole scan.
constexpr uint32_t kQueryQuietPollMs = 50;

class TCommunicationInterface : public TNodedInterface, public virtual ICommunicationInterface {
public:
    // The connection-string constructor the provider factory uses.
    TCommunicationInterface(const char* className, const TBytes& connectionString);
    // Bound to a settings element and placed under parent.
    TCommunicationInterface(const char* className, const QDomElement& node, IInterface* parent);
    ~TCommunicationInterface() override;

    // Fixed operations.
    void SetOnDataReceived(const TCiNotifyEvent& handler) override { setHandler(onDataReceived_, handler); }
    TCiNotifyEvent GetOnDataReceived() override { return getHandler(onDataReceived_); }
    TeventerCiNotify* DataReceivedHandlers() override;
    TCiNotifyEvent GetOnOpened() override { return getHandler(onOpened_); }
    void SetOnOpened(const TCiNotifyEvent& handler) override { setHandler(onOpened_, handler); }
    TeventerCiNotify* OpenedHandlers() override;
    TCiNotifyEvent GetOnClosed() override { return getHandler(onClosed_); }
    void SetOnClosed(const TCiNotifyEvent& handler) override { setHandler(onClosed_, handler); }
    TeventerCiNotify* ClosedHandlers() override;
    TCiNotifyChangeEvent GetOnLineStateChanged() override { return getHandler(onLineStateChanged_); }
    void SetOnLineStateChanged(const TCiNotifyChangeEvent& handler) override {
        setHandler(onLineStateChanged_, handler);
    }
    TeventerCiNotify* SettingsChangedHandlers() override;
    TeventerCiNotifyChangeEvent* LineStateChangedHandlers() override;
    void Query(const TBytes& request, int32_t timeout, TBytes& reply,
               const TQueryCompletionTest& test) override;
    TQueryEnd QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                           const TQueryCompletionTest& test, const TQueryLimits& limits) override;
    void ReadBuffered(int32_t count, TBytes& text) override;
    int32_t BufferedCount(bool readFirst) override;
    void PeekBuffered(int32_t count, TBytes& text) override;
    double GetCharTime() override { return charTime_.load(); }
    bool TryLock() override { return channelLock_.TryEnter(); }
    void Lock() override { channelLock_.Enter(); }
    void Unlock() override { channelLock_.Leave(); }
    QString LastOpenError() override;

    // Virtual operations with a default.
    void GetConnectionString(TBytes& text) override { text.clear(); }
    void SetConnectionString(const TBytes& text) override;
    bool SetActive(bool active) override;
    bool Open() override;
    bool Close(bool force) override;
    void Read(TBytes& data) override { data.clear(); }
    // Read taking at most maxBytes (> 0), the rest left waiting. The channel kinds of the
    // program bound their reads this way; a kind without its own gives what Read gives.
    virtual void ReadAtMost(TBytes& data, int32_t maxBytes);
    void GetChannelDescription(TBytes& text) override { GetChannelName(text); }
    bool GetLinkFlag() override { return linkFlag_.load(); }
    bool SetLinkFlag(bool value) override;
    bool ShowSettingsDialog() override { return false; }
    bool HasSettingsDialog() override { return false; }
    void PurgeInput() override {}
    void PurgeOutput() override {}

    void LoadFromNode(const QDomElement& node, bool bind, bool reloadGuid) override;
    void SaveToNode() override;

    // Called by the channel kinds; handlers' exceptions are discarded.
    void FireDataReceived(ICommunicationInterface* channel = nullptr);
    void FireOpened();
    void FireClosed();
    void FireLineStateChanged(int32_t line, bool state);
    void FireSettingsChanged();
    // Data is waiting, said without calling any handler: wakes a Query in progress. For a
    // channel kind that notices data at a moment when it may not call its handlers yet.
    void AnnounceInput() { dataAnnounced_.SetEvent(); }
    // Feeds the traffic trace: direction 1 sent, 2 received.
    virtual void Trace(uint8_t direction, const TBytes& data);

    // The first deadline of a Query: timeout + ceil((request length + 5) * CharTime).
    static int64_t FirstDeadlineSpan(int32_t timeout, qsizetype requestLength, double charTime);
    // The deadline after each received chunk: ceil(10 * CharTime) + 50.
    static int64_t ChunkDeadlineSpan(double charTime);

protected:
    void* GetInterface(const TGUID& iid) override;
    void AfterConstruction() override;
    void SetCharTime(double ms) { charTime_.store(ms); }
    // The kinds clear the reason at the start of each Open and set it when Open fails.
    void SetLastOpenError(const QString& reason);
    ICommunicationInterface* Self() { return this; }

private:
    template <class L> L* ensure(std::atomic<L*>& list);
    // Notifications come from reader threads while the window sets handlers: the
    // single handlers are copied under a lock and called outside it.
    template <class H> H getHandler(const H& h) {
        std::lock_guard<std::mutex> g(handlerMutex_);
        return h;
    }
    template <class H> void setHandler(H& h, const H& v) {
        std::lock_guard<std::mutex> g(handlerMutex_);
        h = v;
    }

    TCiNotifyEvent onDataReceived_;
    TCiNotifyEvent onOpened_;
    std::atomic<TeventerCiNotify*> opened_{nullptr};
    TCiNotifyEvent onClosed_;
    std::atomic<TeventerCiNotify*> closed_{nullptr};
    std::atomic<TeventerCiNotify*> dataReceived_{nullptr};
    TCiNotifyChangeEvent onLineStateChanged_;
    std::atomic<TeventerCiNotifyChangeEvent*> lineStateChanged_{nullptr};
    std::atomic<TeventerCiNotify*> settingsChanged_{nullptr};
    TCriticalSection channelLock_;
    TEvent dataAnnounced_{true, false}; // set by FireDataReceived, reset by each pass of Query
    TBytes receiveBuffer_;
    std::atomic<bool> linkFlag_{false};
    std::atomic<double> charTime_{0.0};
    std::mutex handlerMutex_;
    std::mutex openErrorMutex_;
    QString lastOpenError_;

    TBytes pendingConnectionString_;
    bool nodeConstructor_ = false;
    QDomElement ctorNode_;
    IInterface* ctorParentForChannel_ = nullptr;
    TCriticalSection listCreation_;
};

} // namespace vkr
