/*
 * Runs a simulated-bus channel through queries, raw reads and writes, closing, a cut line and
 * cross-thread locking, and checks both what the caller gets and what the bus counted. Most tests
 * fill in a bus configuration first, then let OpenChannel build a bus and an open channel from it.
 * Query collects bytes until the Check97 predicate accepts them or the timeout ends. Answers can
 * arrive after Write has returned, so raw tests poll InputCount before they Read; only the instant
 * channel is read without waiting.
 */
#include "platform/uExceptions.h"
#include "protocols/uTornex97.h"
#include "support/tTestHelpers.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QtTest>
#include <thread>

using namespace vkr;
using namespace vkr::sim;

namespace {

using vkrtest::TTraceLog;

// The count is atomic because a handler may run on another thread while the test polls it. An
// instance must outlive its registration with the channel.
struct TNotifyCount {
    std::atomic<int> n{0};
    void OnData(ICommunicationInterface*) { ++n; }
};

TQueryCompletionTest Check97() {
    return [](const TBytes& r) { return int16_t(Tornex97CheckReply(r)); };
}

IPtr<TSimBusChannel> OpenChannel(const TBusConfig& c, double charTime = 0.0) {
    IPtr<TSimBusChannel> ch(NewObject<TSimBusChannel>(std::make_shared<TSimBus>(c), charTime));
    ch->Open();
    return ch;
}

} // namespace

class TstSimBusChannel : public QObject {
    Q_OBJECT
private slots:
    void queryGetsTheModulesFrame_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<double>("charTime");
        QTest::newRow("whole") << 0 << 0.0;
        QTest::newRow("in pieces of 3") << 3 << 1.04;
    }
    void queryGetsTheModulesFrame() {
        QFETCH(int, pieceSize);
        QFETCH(double, charTime);
        TBusConfig c = TBusConfig::DefaultBus();
        // Both rows expect the same whole frame, so with pieces of 3 bytes Query has to keep
        // joining input until the check accepts it.
        c.pieceSize = pieceSize;
        auto ch = OpenChannel(c, charTime);
        QCOMPARE(ch->GetCharTime(), charTime);
        TBytes reply;
        ch->Query(Tornex97Frame(0x10, 1, 0xF3), 2000, reply, Check97());
        QCOMPARE(reply, Tornex97Frame(0x10, 1, 0xF3, "yfc 2.0"));
        QCOMPARE(ch->Bus()->Stats().tornexRequests, 1);
    }

    // The echo is a valid frame, so the first exchange ends with it; an exchange with an
    // empty request sends nothing and collects the answer.
    void echoThenEmptyRequest() {
        TBusConfig c = TBusConfig::DefaultBus();
        c.echo = true;
        // The delay keeps the answer apart from the echo, so the first Query sees the echo alone.
        c.replyDelayMs = 40;
        auto ch = OpenChannel(c);
        const TBytes req = Tornex97Frame(0x41, 1, 0xF3);
        TBytes reply;
        ch->Query(req, 2000, reply, Check97());
        QCOMPARE(reply, req);
        ch->Query({}, 2000, reply, Check97());
        QCOMPARE(reply, Tornex97Frame(0x41, 1, 0xF3, "Brexo IO16"));
        const TBusStats s = ch->Bus()->Stats();
        QCOMPARE(s.tornexRequests, 1);
        QCOMPARE(s.emptyWrites, 1);
    }

    void closedChannel() {
        auto ch = OpenChannel(TBusConfig::DefaultBus());
        QVERIFY(ch->Close(false));
        QVERIFY(!ch->Close(false)); // like a COM port: not open, false
        // Old content shows that Query empties the buffer even when the channel is closed.
        TBytes reply = "old";
        ch->Query(Tornex97Frame(0x41, 1, 0xF3), 50, reply, Check97());
        QVERIFY(reply.isEmpty());
        QCOMPARE(ch->Write("AT\r"), 0);
        QCOMPARE(ch->Bus()->Stats().writes, 0);
        QVERIFY(ch->Open());
        QVERIFY(ch->Open());
        QCOMPARE(ch->OpenCount(), 2);
    }

    void purgeInputDropsWhatArrived() {
        TBusConfig c = TBusConfig::DefaultBus();
        c.replyDelayMs = 0;
        auto ch = OpenChannel(c);
        ch->Write("AT\r");
        // "\r\nOK\r\n" is 6 bytes; waiting for all of them leaves no late byte to arrive after the
        // purge.
        QTRY_COMPARE(ch->InputCount(), 6);
        ch->PurgeInput();
        QCOMPARE(ch->InputCount(), 0);
        ch->Write("TA?");
        // The answer is 11 characters plus "\r", so 12; had the purge kept the earlier 6 bytes,
        // the count would reach 18.
        QTRY_COMPARE(ch->InputCount(), 12);
        TBytes r;
        ch->Read(r);
        QCOMPARE(r, QByteArray("RAVKR+021.5\r"));
    }

    // The bus cutting its line closes the channel as a vanished peer does: inactive, one
    // closed notification, Query returns at once with nothing.
    void cutLineClosesTheChannel() {
        TBusConfig c = TBusConfig::DefaultBus();
        // Only the request to 0x10 cuts the line, so the query to 0x01 before it still completes.
        c.dropAtTornex = 0x10;
        auto ch = OpenChannel(c);
        TNotifyCount closed;
        ch->ClosedHandlers()->Add(BindMethod<&TNotifyCount::OnData>(&closed));
        TBytes r;
        QCOMPARE(int(ch->QueryLimited(Tornex97Frame(0x01, 1, 0xF3), 75, r, Check97(), {})),
                 int(TQueryEnd::Complete));
        ch->Query(Tornex97Frame(0x10, 1, 0xF3), 75, r, Check97());
        QVERIFY(r.isEmpty());
        QTRY_VERIFY(!ch->GetActive());
        QCOMPARE(closed.n.load(), 1);
        QCOMPARE(int(ch->QueryLimited(Tornex97Frame(0x01, 1, 0xF3), 75, r, Check97(), {})),
                 int(TQueryEnd::Inactive));
        QVERIFY(!ch->Close(false));
        QCOMPARE(closed.n.load(), 1);
        // closed is declared after ch and is destroyed first, so its handler has to go before the
        // test ends.
        ch->ClosedHandlers()->Remove(BindMethod<&TNotifyCount::OnData>(&closed));
    }

    void traceAndNotifications() {
        TTraceLog log;
        SetTraceHook(BindMethod<&TTraceLog::OnTrace>(&log));
        // Declared before ch, so it outlives the test's reference to the channel, and the handler
        // can stay registered.
        TNotifyCount n;
        auto ch = OpenChannel(TBusConfig::DefaultBus());
        ch->DataReceivedHandlers()->Add(BindMethod<&TNotifyCount::OnData>(&n));
        ch->Write("AT\r");
        QTRY_VERIFY(n.n.load() >= 1);
        // The first notification may cover only part of the answer; with all 6 bytes queued, one
        // Read takes them and leaves one trace entry.
        QTRY_COMPARE(ch->InputCount(), 6);
        TBytes r;
        ch->Read(r);
        ch->Read(r); // nothing: not traced
        // The hook points at the local log, so it is taken off before the entries are examined.
        SetTraceHook({});
        std::lock_guard<std::mutex> g(log.m);
        QCOMPARE(log.entries.size(), 2);
        QCOMPARE(log.entries[0], qMakePair(int(kTraceSent), QByteArray("AT\r")));
        QCOMPARE(log.entries[1], qMakePair(int(kTraceReceived), QByteArray("\r\nOK\r\n")));
    }

    // A Close from another thread waits for the exchange that holds the lock.
    void closeWaitsForTheExchange() {
        // Nobody answers on this bus, so Query holds the lock for its 150 ms.
        TBusConfig c = TBusConfig::Empty();
        auto ch = OpenChannel(c);
        std::atomic<bool> inQuery{false};
        std::atomic<bool> closed{false};
        std::atomic<bool> closedTooEarly{false};
        std::thread t([&] {
            TBytes reply;
            TChannelLock lock(ch.get());
            // Set only once the lock is held, so the Close that follows this flag must meet a
            // locked channel.
            inQuery = true;
            ch->Query(Tornex97Frame(1, 1, 0xF3), 150, reply, Check97());
            // Read while the lock is still held: true here would mean Close returned during the
            // exchange.
            closedTooEarly = closed.load();
        });
        QTRY_VERIFY(inQuery.load());
        ch->Close(false);
        closed = true;
        t.join();
        QVERIFY(!closedTooEarly);
    }

    void hookFailurePassesAndFreesTheLock() {
        auto ch = OpenChannel(TBusConfig::DefaultBus());
        ch->SetOperationHook([](const char* op) {
            if (QByteArray(op) == "Write") throw EInvalidOperation(QStringLiteral("line gone"));
        });
        std::atomic<bool> raised{false};
        // Query runs on its own thread because a lock left held by the testing thread itself might
        // be granted to it again, hiding the leak. The exception is caught inside, since one
        // leaving a std::thread function ends the program.
        std::thread t([&] {
            TBytes reply;
            try {
                ch->Query(Tornex97Frame(1, 1, 0xF3), 50, reply, Check97());
            } catch (const EInvalidOperation&) {
                raised = true;
            }
        });
        t.join();
        QVERIFY(raised);
        QVERIFY(ch->TryLock()); // not left behind by the other thread
        ch->Unlock();
    }

    void instantChannelAnswersAtOnce() {
        IPtr<TInstantChannel> ch(NewObject<TInstantChannel>(TBusConfig::DefaultBus()));
        QVERIFY(ch->Open());
        TBytes reply;
        // A deadline of ten minutes: any wait would show as a hang.
        ch->Query(Tornex97Frame(0x80, 1, 0xF3), 600000, reply, Check97());
        QCOMPARE(reply, Tornex97Frame(0x80, 1, 0xF3, "KORF"));
        // No module answers at 0x81, and even then Query returns empty without using up the
        // deadline.
        ch->Query(Tornex97Frame(0x81, 1, 0xF3), 600000, reply, Check97());
        QVERIFY(reply.isEmpty());
        ch->Write("AT\r");
        ch->Read(reply);
        QCOMPARE(reply, QByteArray("\r\nOK\r\n"));
        ch->Close(false);
        ch->Query(Tornex97Frame(0x80, 1, 0xF3), 600000, reply, Check97());
        QVERIFY(reply.isEmpty());
    }
};

// Runs the private slots as tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSimBusChannel)
#include "tst_simbus_channel.moc"
