/*
 * Exercises the events, the critical section and the tick comparison of the platform layer, partly
 * with real threads. A zero timeout serves as a poll of the event state, while waits for another
 * thread get ten seconds so that a slow machine does not fail them. Threads are joined before
 * their results are read.
 */
#include "platform/uSync.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace vkr;

class TstSync : public QObject {
    Q_OBJECT
private slots:
    void autoResetReleasesOneWait() {
        TEvent e(false);
        e.SetEvent();
        QVERIFY(e.WaitFor(0));
        QVERIFY(!e.WaitFor(0)); // consumed
    }
    void manualResetStaysSignalled() {
        TEvent e(true);
        e.SetEvent();
        QVERIFY(e.WaitFor(0));
        QVERIFY(e.WaitFor(0));
        e.ResetEvent();
        QVERIFY(!e.WaitFor(0));
    }
    void timedWaitTimesOut() {
        TEvent e(false);
        const uint32_t t0 = GetTickCount();
        QVERIFY(!e.WaitFor(30));
        // Unsigned subtraction stays right if the counter wraps between the readings; one
        // millisecond is allowed for tick rounding.
        QVERIFY(GetTickCount() - t0 >= 29);
    }
    void setFromAnotherThreadWakesWaiter() {
        TEvent e(false);
        std::thread t([&] { e.SetEvent(); });
        QVERIFY(e.WaitFor(10000));
        t.join();
    }
    void manualResetReleasesAllWaiters() {
        TEvent e(true);
        std::atomic<int> woke{0};
        // The bool result adds 1 for a successful wait and 0 for a timeout, so two woken threads
        // give 2.
        std::thread a([&] { woke += e.WaitFor(10000); });
        std::thread b([&] { woke += e.WaitFor(10000); });
        e.SetEvent();
        a.join();
        b.join();
        QCOMPARE(woke.load(), 2);
    }
    void criticalSectionIsReentrant() {
        TCriticalSection cs;
        cs.Enter();
        QVERIFY(cs.TryEnter());
        cs.Leave();
        // Starts as true so that the check below passes only if the other thread really was
        // refused.
        bool other = true;
        std::thread t([&] { other = cs.TryEnter(); });
        t.join();
        QVERIFY(!other);
        cs.Leave();
    }
    void tickComparisonSurvivesWrap_data() {
        QTest::addColumn<uint>("a");
        QTest::addColumn<uint>("b");
        QTest::addColumn<bool>("after");
        QTest::newRow("plain") << 100u << 50u << true;
        QTest::newRow("equal") << 50u << 50u << false;
        QTest::newRow("before") << 50u << 100u << false;
        // Modulo 2^32, 10 - 0xFFFFFFF0 is 26, a small step forward, so 10 counts as later.
        QTest::newRow("across wrap") << 10u << 0xFFFFFFF0u << true;
        QTest::newRow("before wrap") << 0xFFFFFFF0u << 10u << false;
    }
    void tickComparisonSurvivesWrap() {
        QFETCH(uint, a);
        QFETCH(uint, b);
        QFETCH(bool, after);
        QCOMPARE(TickAfter(a, b), after);
    }
};

QTEST_APPLESS_MAIN(TstSync)
#include "tst_sync.moc"
