#pragma once
// The scanner thread: the modem test, the TORNEX sweep over addresses 0-253 and the VKR sweep
// over the 61 address characters, through one channel, reported to a receiver (the main
// window) message by message.
//
// Messages (sent synchronously: the thread waits until the receiver has handled each): the
// codes of app/uScanVocabulary.h; after progress kScanInterrupted, Interruption() says where.
//
// Delivery: SetReceiver names the receiver and a QObject whose thread handles the messages.
// From any other thread a message is a blocking queued invocation onto that thread; on that
// thread itself (Stop called by the window) a direct call. With no context object messages
// are direct calls on the sending thread. The thread never sends while it holds the channel
// lock. Never destroy the scanner from inside one of its message handlers.
//
// Use from a program without a window: a receiver QObject on the QCoreApplication thread,
// SetReceiver(&r, &r), Start, app.exec(); the receiver quits the loop on progress 0 or -1.

#include "app/uScanVocabulary.h"
#include "comm/uci_ICommunicationInterface.h"
#include "platform/uSync.h"
#include "protocols/uDeviceType.h"
#include "protocols/uSweep.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vkr {

// Probes in a row whose reply ran to the cap or the time ceiling before the scan stops: the
// line does not go quiet.
constexpr int kScanNotQuietProbes = 3;
// Answers that arrived after their own probe's deadline, during a later probe (a slow
// converter or link), and bytes of earlier answers that formed no answer. Each late answer
// is listed under the address it names, once.
struct TScanLateAnswers {
    int count = 0;            // late answers heard
    intptr_t first = 0;       // the first one's address (progress LParam form; 0 the modem)
    intptr_t firstDuring = 0; // the probe it arrived in (progress LParam)
    int64_t droppedBytes = 0; // left over from earlier answers and dropped
};

// The window's side of the two messages.
struct IScanReceiver {
    virtual void ScanProgress(intptr_t wparam, intptr_t lparam) = 0;
    virtual void ModuleFound(intptr_t wparam, intptr_t lparam) = 0;

protected:
    ~IScanReceiver() = default;
};

// Hands one message to the receiver's handler by its number; other numbers are ignored.
void DispatchScanMessage(IScanReceiver* receiver, uint32_t message, intptr_t wparam, intptr_t lparam);

// A receiver made of two functions, for programs without a window.
class TFunctionScanReceiver : public QObject, public IScanReceiver {
    Q_OBJECT
public:
    using THandler = std::function<void(intptr_t wparam, intptr_t lparam)>;
    TFunctionScanReceiver(THandler onProgress, THandler onFound, QObject* parent = nullptr);
    void ScanProgress(intptr_t wparam, intptr_t lparam) override;
    void ModuleFound(intptr_t wparam, intptr_t lparam) override;

private:
    THandler onProgress_, onFound_;
};

class TVkrScaner;

namespace detail {
// Lives in the receiver's thread and takes the scanner's messages there. The message itself
// travels through the scanner's own mutex, not through the queued call.
class TScanMailbox : public QObject {
    Q_OBJECT
public:
    explicit TScanMailbox(TVkrScaner* owner) : owner_(owner) {}
public slots:
    void TakeMail();

private:
    TVkrScaner* owner_;
};
} // namespace detail

class TVkrScaner {
public:
    // The thread runs at once and waits idle for Start.
    TVkrScaner();
    // Asks the thread to end and waits for it (at most one probe plus 200 ms), delivering its
    // messages meanwhile when called on the receiver's thread.
    ~TVkrScaner();
    // Asks the thread to end without waiting (it ends within 200 ms once idle), so that many
    // scanners can be destroyed without waiting for each in turn.
    void RequestEnd() { terminate_.store(true); }
    TVkrScaner(const TVkrScaner&) = delete;
    TVkrScaner& operator=(const TVkrScaner&) = delete;

    // Before the context object is destroyed, call SetReceiver(nullptr, nullptr) on its
    // thread: it returns once no message to the old receiver is under way.
    void SetReceiver(IScanReceiver* receiver, QObject* context);

    // True while a scan runs (from Start until progress 0 or -1).
    bool IsRunning() const;

    // Which sweeps the next Start runs (by kind name; a kind not set is on when it is on
    // by default); set before Start.
    void SetSweepEnabled(const QString& kind, bool value);
    bool SweepEnabled(const QString& kind) const;
    void SetScanTornex(bool value) { SetSweepEnabled(TornexSweepKind().name, value); }
    void SetScanVkr(bool value) { SetSweepEnabled(VkrSweepKind().name, value); }
    bool ScanTornex() const { return SweepEnabled(TornexSweepKind().name); }
    bool ScanVkr() const { return SweepEnabled(VkrSweepKind().name); }
    // Timing and address range of the next Start.
    void SetOptions(const TScanOptions& options);
    TScanOptions Options() const;

    // Begins a scan on a present, open channel: the sweeps chosen above, in their order. A
    // pass still running (begun before a Stop) finishes first; it then reports nothing more.
    void Start(const ICommunicationInterfacePtr& channel);
    // Ends the scan: closes the channel (force false) and sends progress -1. An exception from
    // Close passes to the caller after the -1 has been sent.
    void Stop();

    // The channel of the current (or last) scan.
    ICommunicationInterfacePtr Channel() const;
    // How the last scan ended early on its own (kind siNone: it did not); set before the
    // progress kScanInterrupted goes out, cleared by the next scan.
    TScanInterruption Interruption() const;

    // The late answers of the last scan (complete once it has ended).
    TScanLateAnswers LateAnswers() const;

    // Passes finished so far (diagnostics and tests: a pass in progress has ended once this grew).
    uint64_t PassesDone() const { return passesDone_.load(); }
    // True while a pass (one probe, and the end of a scan) is under way, also after Stop: its
    // find may still follow the -1.
    bool PassInProgress() const { return inPass_.load(); }

private:
    friend class detail::TScanMailbox;
    void Execute();
    void Pass();
    // The pass's channel has closed under it (Stop's own Close aside).
    static bool Lost(const ICommunicationInterfacePtr& ch);
    // The scan of one pass as its sweeps see it (see the .cpp).
    class TPassScan;
    // Ends the scan as interrupted unless a Stop or a newer Start already took it over;
    // true when it did.
    bool Interrupt(intptr_t kind, intptr_t where, TPassScan& scan);
    // The scan of gen is over for its probes (stopped, overtaken or the thread ending).
    bool Abandoned(int64_t gen) const;
    void Found(intptr_t type, intptr_t lparam, int64_t gen);
    // Ends every sweep of the scan (what is pending counts now).
    void FinishSweeps(TPassScan& scan);
    // gen: the scan a message belongs to; kAlways for Stop's -1.
    void Send(uint32_t message, intptr_t wparam, intptr_t lparam, int64_t gen);
    void Deliver(IScanReceiver* receiver, uint32_t message, intptr_t wparam, intptr_t lparam, int64_t gen);
    void TakeMail();
    // Delivers queued mail for the mailbox when called on its thread.
    static void Pump(detail::TScanMailbox* box);
    static void Dispose(detail::TScanMailbox* box);
    static constexpr int64_t kAlways = -1;

    TEvent FRunEvent{true, false}; // signalled exactly while a scan runs
    std::atomic<bool> terminate_{false};
    std::atomic<uint64_t> passesDone_{0};
    std::atomic<bool> inPass_{false};
    TEvent finished_{true, false};

    mutable std::mutex stateMutex_; // Start/Stop against the start of a pass
    ICommunicationInterfacePtr FChannel;
    int64_t appliedGen_ = 0;
    std::atomic<int64_t> startGen_{0};
    std::atomic<int64_t> stoppedGen_{-1};    // the scan that Stop ended
    std::map<QString, bool> enabled_;        // what the next Start applies
    std::map<QString, bool> pendingEnabled_; // taken by Start
    TScanOptions options_;                   // what the next Start applies
    TScanOptions pendingOptions_;            // taken by Start

    // Scanner thread only.
    std::vector<std::unique_ptr<ISweep>> sweeps_; // of the scan in progress, in order
    size_t sweep_ = 0;                            // the sweep whose step_ comes next
    int step_ = 0;
    intptr_t lastProbed_ = 0;             // progress LParam of the last probe that ran (0: none yet)
    int notQuiet_ = 0;                    // probes in a row whose reply ran to the cap or the ceiling
    int found_ = 0;                       // finds sent in this scan
    std::unique_ptr<IScanTiming> timing_; // the scan's clock, made at its start
    TScanInterruption interruption_;      // under stateMutex_
    TScanLateAnswers late_;               // under stateMutex_

    std::mutex receiverMutex_;
    std::condition_variable receiverIdle_;
    IScanReceiver* receiver_ = nullptr;
    QObject* context_ = nullptr;
    detail::TScanMailbox* mailbox_ = nullptr; // in the context's thread
    int sendsInFlight_ = 0;

    // One message at a time crosses to the receiver's thread.
    struct TMail {
        IScanReceiver* receiver = nullptr;
        uint32_t message = 0;
        intptr_t wparam = 0;
        intptr_t lparam = 0;
        int64_t gen = 0;
        bool pending = false;
    };
    std::mutex sendMutex_;
    std::mutex mailMutex_;
    std::condition_variable mailTaken_;
    TMail mail_;

    std::thread thread_;
};

// The one scanner of the program, created at start-up and destroyed at program end
// (nullptr before and after).
extern TVkrScaner* ScanerThread;
void CreateScanerThread();
void DestroyScanerThread();

// Creates ScanerThread for a scope (tests).
class TScopedScanerThread {
public:
    TScopedScanerThread() { CreateScanerThread(); }
    ~TScopedScanerThread() { DestroyScanerThread(); }
    TScopedScanerThread(const TScopedScanerThread&) = delete;
    TScopedScanerThread& operator=(const TScopedScanerThread&) = delete;
};

} // namespace vkr
