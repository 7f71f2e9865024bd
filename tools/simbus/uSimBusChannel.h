#pragma once
// In-process channels over a simulated bus.
//
// TSimBusChannel is a channel kind (TCommunicationInterface, so Query is the real one with
// its deadlines) whose line is a TSimBus: Write puts bytes on the bus, what the bus sends
// collects in the channel's input until Read takes it. It behaves like a serial channel:
// PurgeInput discards unread input, Close takes the channel lock (so a Close from another
// thread waits for an exchange in progress) and answers false when the channel was not open.
// Data-received notifications come from the bus's worker thread. A bus whose line is cut
// (its drop address) closes the channel from there, as a vanished peer does: inactive, one
// closed notification. Unread input is bounded like a driver's queue (kInputLimit; what
// does not fit is lost) and Read takes at most kReadChunkMax.
//
//     auto bus = std::make_shared<TSimBus>(TBusConfig::DefaultBus());
//     IPtr<TSimBusChannel> ch(NewObject<TSimBusChannel>(bus));
//     ch->Open();
//
// TInstantChannel is the test double for work where whole-scan timing is not the point: an
// instant bus (answers arrive inside Write) and a Query that returns what arrived at once
// instead of waiting for its deadline. Everything else is TSimBusChannel.
//
// Both accept an operation hook: called with the operation's name ("Open", "Close", "Write",
// "Read", "InputCount", "PurgeInput", "PurgeOutput", "GetActive", "Query", "Lock")
// at its start, on the calling thread; what it raises passes to the caller, so a test can make
// a channel fail at a chosen moment.

#include "comm/uci_TCommunicationInterface.h"
#include "tools/simbus/uSimBus.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vkr::sim {

class TSimBusChannel : public TCommunicationInterface {
public:
    using TOperationHook = std::function<void(const char* operation)>;

    // charTimeMs becomes CharTime when the channel opens (0 like a TCP channel; about 1.04
    // for 9600 baud).
    explicit TSimBusChannel(std::shared_ptr<TSimBus> bus, double charTimeMs = 0.0);
    ~TSimBusChannel() override;

    const std::shared_ptr<TSimBus>& Bus() const { return bus_; }
    void SetOperationHook(TOperationHook hook);
    // Whether Close takes the channel lock (serial channels do, the TCP channel does not).
    void SetCloseTakesLock(bool value) { closeTakesLock_ = value; }
    int OpenCount() const { return opens_.load(); }
    int CloseCount() const { return closes_.load(); }

    bool GetActive() override;
    bool Open() override;
    bool Close(bool force) override;
    int32_t Write(const TBytes& data) override;
    void Read(TBytes& data) override;
    void ReadAtMost(TBytes& data, int32_t maxBytes) override;
    int32_t InputCount() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void GetChannelName(TBytes& text) override { text = "SIMBUS"; }
    void GetConnectionString(TBytes& text) override { text = "provider=SIMBUS"; }
    void Lock() override;
    void Unlock() override;
    TQueryEnd QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                           const TQueryCompletionTest& test, const TQueryLimits& limits) override;

    static constexpr qsizetype kInputLimit = 4 << 20;

protected:
    TSimBusChannel(const char* className, std::shared_ptr<TSimBus> bus, double charTimeMs);
    void Hook(const char* operation);
    void OnLine(const TBytes& bytes);
    void OnDrop();

private:
    std::shared_ptr<TSimBus> bus_;
    const double charTime_;
    std::atomic<bool> active_{false};
    std::atomic<bool> closeTakesLock_{true};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};
    std::mutex rxMutex_;
    TBytes rx_;
    std::mutex hookMutex_;
    TOperationHook hook_;
};

class TInstantChannel : public TSimBusChannel {
public:
    explicit TInstantChannel(const TBusConfig& config = TBusConfig::DefaultBus());
    // One exchange without waiting: purges, writes, and takes what the bus answered at once
    // (Complete when the test is satisfied, else Deadline).
    TQueryEnd QueryLimited(const TBytes& request, int32_t timeout, TBytes& reply,
                           const TQueryCompletionTest& test, const TQueryLimits& limits) override;
};

} // namespace vkr::sim
