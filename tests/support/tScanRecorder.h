#pragma once
// A scan receiver for tests: lives on the thread that creates it, records every message in
// the simulated bus's message form, checks at each message that nobody holds the channel
// lock, and signals the end of a scan (progress 0 or -1).
//
//     TScanRecorder rec(scaner, channel);       // SetReceiver(&rec, &rec)
//     scaner.Start(channel);
//     QVERIFY(rec.WaitEnd(60000));
//     QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));

#include "app/uVkrScanerThread.h"
#include "tools/simbus/uSimBusExpect.h"

#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

namespace vkrtest {

class TScanRecorder : public QObject, public vkr::IScanReceiver {
    Q_OBJECT
public:
    TScanRecorder(vkr::TVkrScaner& scaner, vkr::ICommunicationInterfacePtr channel)
        : scaner_(scaner), channel_(channel) {
        scaner_.SetReceiver(this, this);
    }
    ~TScanRecorder() override { scaner_.SetReceiver(nullptr, nullptr); }

    // Runs inside the handler of each message, after it was recorded (e.g. to call Stop).
    std::function<void(const vkr::sim::TScanMessage&)> onMessage;

    void ScanProgress(intptr_t wparam, intptr_t lparam) override {
        Record({vkr::sim::kScanProgressMessage, wparam, lparam});
    }
    void ModuleFound(intptr_t wparam, intptr_t lparam) override {
        Record({vkr::sim::kModuleFoundMessage, wparam, lparam});
    }

    vkr::sim::TScanSequence Messages() const { return messages_; }
    void Clear() {
        messages_.clear();
        ends_ = 0;
    }
    // Messages during which another thread held the channel lock.
    int LockedMessages() const { return locked_; }
    // IsRunning as seen while handling each end message (0 or -1).
    QList<bool> RunningAtEnds() const { return runningAtEnds_; }
    int Ends() const { return ends_; }

    // Runs the event loop until `count` end messages have arrived in total.
    bool WaitEnd(int timeoutMs, int count = 1) {
        if (ends_ >= count) return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &TScanRecorder::ended, &loop, [&] {
            if (ends_ >= count) loop.quit();
        });
        timer.start(timeoutMs);
        loop.exec();
        return ends_ >= count;
    }

    // True when another thread holds the channel lock right now. TryLock from this thread
    // would succeed on a lock this thread holds, so a helper thread asks.
    bool LockHeldElsewhere() const {
        if (!channel_) return false;
        bool got = false;
        std::thread([&] {
            got = channel_->TryLock();
            if (got) channel_->Unlock();
        }).join();
        // From this thread's view: held by someone other than a helper that just asked.
        return !got && !HeldHere();
    }

signals:
    void ended(qint64 lparam);

private:
    bool HeldHere() const {
        // This thread holds it when it can take it while the helper could not.
        if (!channel_->TryLock()) return false;
        channel_->Unlock();
        return true;
    }
    void Record(const vkr::sim::TScanMessage& m) {
        if (LockHeldElsewhere()) ++locked_;
        messages_ << m;
        const bool end = m.message == vkr::sim::kScanProgressMessage &&
                         (m.lparam == 0 || m.lparam == -1 || m.lparam == -2);
        if (end) {
            runningAtEnds_ << scaner_.IsRunning();
            ++ends_;
        }
        if (onMessage) onMessage(m);
        if (end) emit ended(m.lparam);
    }

    vkr::TVkrScaner& scaner_;
    vkr::ICommunicationInterfacePtr channel_;
    vkr::sim::TScanSequence messages_;
    int locked_ = 0;
    int ends_ = 0;
    QList<bool> runningAtEnds_;
};

// The checks of a whole scan (TORNEX and VKR) of the bus `cfg`: the messages the bus makes,
// the summary they add up to, none handled while another thread held the channel lock. Like
// any QtTest check it returns at the first failure; the caller then returns as well:
//
//     CompareWholeScan(rec.Messages(), rec.LockedMessages(), cfg);
//     if (QTest::currentTestFailed()) return;
inline void CompareWholeScan(const vkr::sim::TScanSequence& messages, int lockedMessages,
                             const vkr::sim::TBusConfig& cfg) {
    using namespace vkr::sim;
    QCOMPARE(FormatScan(messages), FormatScan(ExpectedScan(cfg, true, true)));
    QCOMPARE(SummaryOf(messages), ExpectedSummary(cfg, true, true));
    QCOMPARE(lockedMessages, 0);
}

// A whole scan over the open channel `ch` by the caller's scanner (which outlives it, so what
// the caller sees afterwards is the scan's doing, not the scanner's end), recorded and checked
// with CompareWholeScan.
inline void ScanWholeBus(vkr::TVkrScaner& s, const vkr::ICommunicationInterfacePtr& ch,
                         const vkr::sim::TBusConfig& cfg, int deadlineMs) {
    TScanRecorder rec(s, ch);
    s.SetScanTornex(true);
    s.SetScanVkr(true);
    s.Start(ch);
    QVERIFY(rec.WaitEnd(deadlineMs));
    CompareWholeScan(rec.Messages(), rec.LockedMessages(), cfg);
}

} // namespace vkrtest
