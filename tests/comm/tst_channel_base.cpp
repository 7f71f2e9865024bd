/*
 * Exercises the channel base class through a scripted channel, mostly by running real request and
 * reply exchanges against the clock. A script lists pieces with their delay in milliseconds after
 * the write, and the channel records what was written, when, and when it was last polled. The
 * tests compare those ticks with the deadline arithmetic, then cover the ways an exchange can end,
 * buffered reads, notifications, the connection string and the trace hook. The hook is shared by
 * all channels in the process, so a test that sets it must clear it again.
 */
#include "comm/uci_TCommunicationInterface.h"
#include "support/tScriptedChannel.h"

#include <QDomDocument>
#include <QtTest>
#include <stdexcept>

using namespace vkr;
using vkrtest::TScriptedChannel;

namespace {

// The default character time of 0 takes the line speed out of the deadlines: a 75 ms wait stays 75
// ms and the gap allowed between pieces is 50 ms.
IPtr<TScriptedChannel> channel(double charTime = 0.0) {
    IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
    ch->UseCharTime(charTime);
    return ch;
}

// A completion test returns 0 when the reply is whole and another value to keep reading. With this
// one, an exchange can end only by time, by size or by a stop request.
int16_t neverComplete(const TBytes&) {
    return 1;
}

// Records the order in which handlers run. The single handler logs its call before it throws, so a
// raising call still shows up in the list.
struct TNotifyLog {
    QStringList calls;
    bool raise = false;
    void Single(ICommunicationInterface*) {
        calls << "single";
        if (raise) throw std::runtime_error("boom");
    }
    void Listed(ICommunicationInterface*) { calls << "list"; }
};

// Keeps each traced piece with its direction: 1 for bytes sent, 2 for bytes received.
struct TTraceLog {
    QList<QPair<int, TBytes>> pieces;
    void On(ICommunicationInterface*, const TBytes& data, uint8_t dir) { pieces.append({dir, data}); }
};

// Generous upper slack for a loaded 2-core machine; lower bounds are exact.
constexpr int kSlackMs = 1500;

} // namespace

class TstChannelBase : public QObject {
    Q_OBJECT
private slots:
    // The rows agree with first = 75 + (length + 5) * charTime and chunk = 50 + 10 * charTime, the
    // added part rounded up. For 8 bytes at 1.5 ms that is 75 + 19.5, so 95, and 50 + 15 = 65.
    void deadlineArithmetic_data() {
        QTest::addColumn<double>("charTime");
        QTest::addColumn<int>("requestLength");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("chunk");
        QTest::newRow("tcp") << 0.0 << 9 << 75 << 50;
        QTest::newRow("1.5 ms, 8 bytes") << 1.5 << 8 << 95 << 65;
        QTest::newRow("empty request") << 1.5 << 0 << 83 << 65;
        // At 9600 baud a character of 10 bits takes 10 / 9.6 = 1.0417 ms. Fourteen of them make
        // 14.58, rounded up to 15, and ten make 10.42, rounded up to 11.
        QTest::newRow("9600 baud") << 10.0 / 9.6 << 9 << 75 + 15 << 11 + 50;
    }
    void deadlineArithmetic() {
        QFETCH(double, charTime);
        QFETCH(int, requestLength);
        QFETCH(int, first);
        QFETCH(int, chunk);
        QCOMPARE(TCommunicationInterface::FirstDeadlineSpan(75, requestLength, charTime), int64_t(first));
        QCOMPARE(TCommunicationInterface::ChunkDeadlineSpan(charTime), int64_t(chunk));
    }

    void silentLineEndsAtFirstDeadline_data() {
        QTest::addColumn<double>("charTime");
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("CharTime 0") << 0.0 << QByteArray("123456789");
        QTest::newRow("CharTime 1.5") << 1.5 << QByteArray("12345678");
        QTest::newRow("empty request still waits") << 1.5 << QByteArray();
    }
    void silentLineEndsAtFirstDeadline() {
        QFETCH(double, charTime);
        QFETCH(QByteArray, request);
        auto ch = channel(charTime);
        // The old content must be gone afterwards, which shows that Query empties the reply even
        // when nothing arrives.
        TBytes reply = "stale";
        QElapsedTimer t;
        t.start();
        ch->Query(request, 75, reply, {});
        const qint64 span = TCommunicationInterface::FirstDeadlineSpan(75, request.size(), charTime);
        QVERIFY(reply.isEmpty());
        // An empty request is still written once, as an empty piece, and then waited for like the
        // others.
        QCOMPARE(ch->written, QList<TBytes>{request});
        // The lower bound uses the channel's own ticks, from the write to the last poll, so time
        // spent before the write cannot hide an early stop. The upper bound uses the wall clock
        // with slack.
        QVERIFY2(int64_t(ch->lastPollTick - ch->writeTick) >= span, "stopped before the deadline");
        QVERIFY(t.elapsed() < span + kSlackMs);
        QCOMPARE(ch->purges, 1);
    }

    void closedChannelReturnsAtOnceSendingNothing() {
        auto ch = channel();
        ch->active = false;
        TBytes reply = "old";
        ch->Query("abc", 75, reply, {});
        QVERIFY(reply.isEmpty());
        QVERIFY(ch->written.isEmpty());
    }

    void piecesKeepQueryAliveBeyondFirstDeadline() {
        auto ch = channel();
        // First deadline at 75 ms; every piece within 50 ms of the previous one.
        ch->script = {{20, "a"}, {60, "b"}, {100, "c"}, {140, "d"}};
        TBytes reply;
        // Each piece moves the deadline to 50 ms after itself: 70, 110, 150, then 190. Without
        // that, the exchange would end at 75 with just "ab".
        ch->Query("req", 75, reply, &neverComplete);
        QCOMPARE(reply, TBytes("abcd"));
        QVERIFY(int64_t(ch->lastPollTick - ch->writeTick) >= 140 + 50);
    }

    void earlyPieceShortensTheWait() {
        auto ch = channel();
        ch->script = {{5, "x"}};
        TBytes reply;
        ch->Query("req", 500, reply, {}); // chunk deadline (50) replaces the first one (500)
        QCOMPARE(reply, TBytes("x"));
        // The piece at 5 ms moves the end to about 55 ms. The limit of 400 leaves room for a slow
        // machine and still lies below the 500 ms first deadline.
        QVERIFY(int64_t(ch->lastPollTick - ch->writeTick) < 400);
    }

    void satisfiedTestEndsEarly() {
        auto ch = channel();
        ch->script = {{10, "OK"}};
        TBytes reply;
        ch->Query("req", 2000, reply, [](const TBytes& r) -> int16_t { return r == "OK" ? 0 : 1; });
        QCOMPARE(reply, TBytes("OK"));
        QVERIFY(int64_t(ch->lastPollTick - ch->writeTick) < 1000);
    }

    void testSatisfiedByEmptyReplyEndsAfterFirstPass() {
        auto ch = channel();
        TBytes reply;
        int calls = 0;
        // The completion test is asked even when no byte has arrived, so one that accepts an empty
        // reply ends the exchange on its first call instead of after 2 s.
        ch->Query("req", 2000, reply, [&](const TBytes&) -> int16_t {
            ++calls;
            return 0;
        });
        QCOMPARE(calls, 1);
    }

    void babblingLineHitsTheCeiling() {
        auto ch = channel();
        ch->babble = true;
        TBytes reply;
        QElapsedTimer t;
        t.start();
        ch->Query("req", 75, reply, &neverComplete);
        // One byte a pass: the time ceiling comes long before the size ceiling.
        QVERIFY(reply.size() > 0 && reply.size() <= kQueryMaxReply);
        // Every byte renews the 50 ms gap, so a line that never falls quiet would never run out by
        // itself. The ceiling, the first wait of 75 ms plus a fixed slack, ends it.
        QVERIFY(t.elapsed() >= 75 + qint64(kQueryCeilingSlackMs));
        QVERIFY(t.elapsed() < 75 + qint64(kQueryCeilingSlackMs) + kSlackMs);
    }

    // How a bounded exchange ends: the test, a quiet line, the reply cap, the ceiling (which
    // follows from the cap), and a stop request that only counts past the first deadline.
    void boundedQueryEnds_data() {
        // A maxReply of 0 selects the default cap kQueryMaxReply. A replySize of -1 leaves the
        // exact size unchecked, because it depends on how many passes fit into the time.
        QTest::addColumn<bool>("babble");
        QTest::addColumn<int>("maxReply");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<double>("charTime");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("replySize");
        QTest::newRow("complete") << false << 0 << false << 0.0 << int(TQueryEnd::Complete) << 2;
        // The stop request is true from the beginning, but the answer comes at 10 ms, well before
        // 75, so the exchange still completes.
        QTest::newRow("stop asked, answer within the first deadline")
            << false << 0 << true << 0.0 << int(TQueryEnd::Complete) << 2;
        QTest::newRow("babble to the cap") << true << 40 << false << 0.0 << int(TQueryEnd::ReplyCap) << 40;
        QTest::newRow("babble, slow line: the ceiling")
            << true << 4000 << false << 0.01 << int(TQueryEnd::Ceiling) << -1;
        // The same constant stop request ends this exchange, though not before the 75 ms have
        // passed.
        QTest::newRow("babble, stopped past the first deadline")
            << true << 4000 << true << 0.0 << int(TQueryEnd::Stopped) << -1;
    }
    void boundedQueryEnds() {
        QFETCH(bool, babble);
        QFETCH(int, maxReply);
        QFETCH(bool, stop);
        QFETCH(double, charTime);
        QFETCH(int, end);
        QFETCH(int, replySize);
        auto ch = channel();
        ch->charTime = charTime;
        ch->Open();
        ch->babble = babble;
        if (!babble) ch->script = {{10, "OK"}};
        TQueryLimits limits;
        limits.maxReply = maxReply;
        if (stop) limits.stop = [] { return true; };
        TBytes reply;
        QElapsedTimer t;
        t.start();
        // The first branch names the completion test type, so that the lambda in the second branch
        // converts to the same type.
        const TQueryEnd got = ch->QueryLimited(
            "req", 75, reply,
            babble ? TQueryCompletionTest(&neverComplete)
                   : [](const TBytes& r) -> int16_t { return r == "OK" ? 0 : 1; },
            limits);
        QCOMPARE(int(got), end);
        if (replySize >= 0) QCOMPARE(int(reply.size()), replySize);
        QVERIFY(reply.size() <= (maxReply ? maxReply : kQueryMaxReply));
        if (got == TQueryEnd::Stopped) {
            QVERIFY(t.elapsed() >= 75);
            QVERIFY(t.elapsed() < 75 + kSlackMs);
        }
        if (got == TQueryEnd::Ceiling) QVERIFY(t.elapsed() >= 75 + qint64(kQueryCeilingSlackMs));
        ch->Close(false);
        TBytes none;
        // After Close the same limits give Inactive, so a caller can tell a closed channel from a
        // silent one.
        QCOMPARE(int(ch->QueryLimited("req", 75, none, {}, limits)), int(TQueryEnd::Inactive));
    }

    // A count of -1 means everything, and a count above the length gives what is there. Peeking
    // returns the same bytes but leaves all 5 in the buffer, while reading 2 of "hello" leaves 3.
    void bufferedReads_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("peek");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("left");
        QTest::newRow("all with -1") << -1 << false << QByteArray("hello") << 0;
        QTest::newRow("count = length") << 5 << false << QByteArray("hello") << 0;
        QTest::newRow("count > length") << 9 << false << QByteArray("hello") << 0;
        QTest::newRow("part") << 2 << false << QByteArray("he") << 3;
        QTest::newRow("zero") << 0 << false << QByteArray() << 5;
        QTest::newRow("peek all") << -1 << true << QByteArray("hello") << 5;
        QTest::newRow("peek part") << 3 << true << QByteArray("hel") << 5;
    }
    void bufferedReads() {
        QFETCH(int, count);
        QFETCH(bool, peek);
        QFETCH(QByteArray, text);
        QFETCH(int, left);
        auto ch = channel();
        ch->script = {{0, "hello"}};
        ch->Write("go");
        QCOMPARE(ch->BufferedCount(true), 5);
        // The "zero" row relies on this text: reading 0 bytes must still empty the target.
        TBytes got = "stale";
        if (peek)
            ch->PeekBuffered(count, got);
        else
            ch->ReadBuffered(count, got);
        QCOMPARE(got, text);
        QCOMPARE(ch->BufferedCount(false), left);
    }

    void notificationsOrderAndRaisingSingleHandler() {
        auto ch = channel();
        TNotifyLog log;
        ch->SetOnDataReceived(BindMethod<&TNotifyLog::Single>(&log));
        ch->FireDataReceived(); // list never requested: only the single handler
        ch->DataReceivedHandlers()->Add(BindMethod<&TNotifyLog::Listed>(&log));
        ch->FireDataReceived();
        log.raise = true;
        ch->FireDataReceived(); // raises: the list is skipped this time, nothing escapes
        // The first firing gives "single", the second "single" and "list", the third "single"
        // alone because its exception skips the list.
        QCOMPARE(log.calls, (QStringList{"single", "single", "list", "single"}));
        log.raise = false;
        log.calls.clear();
        ch->SetOnClosed(BindMethod<&TNotifyLog::Single>(&log));
        ch->ClosedHandlers()->Add(BindMethod<&TNotifyLog::Listed>(&log));
        ch->FireClosed();
        // Closing notifies in the reverse order of received data: the list first, the single
        // handler last.
        QCOMPARE(log.calls, (QStringList{"list", "single"}));
    }

    void handlerAccessors() {
        auto ch = channel();
        TNotifyLog a, b;
        ch->SetOnOpened(BindMethod<&TNotifyLog::Single>(&a));
        ch->SetOnClosed(BindMethod<&TNotifyLog::Single>(&b));
        // Bound handlers compare equal when made from the same method and object, so a getter can
        // be checked against a freshly built one.
        QVERIFY(ch->GetOnOpened() == BindMethod<&TNotifyLog::Single>(&a));
        QVERIFY(ch->GetOnClosed() == BindMethod<&TNotifyLog::Single>(&b));
        QVERIFY(!ch->GetOnDataReceived());
        // Repeated calls must give the same list, otherwise a handler added through one call would
        // be lost to the next.
        QVERIFY(ch->OpenedHandlers() == ch->OpenedHandlers());
        QVERIFY(ch->SettingsChangedHandlers() == ch->SettingsChangedHandlers());
    }

    void setActiveOnlyActsOnChange() {
        auto ch = channel();
        ch->active = true;
        QVERIFY(ch->SetActive(true)); // already open: no Open
        ch->active = false;
        // The result is the state the channel ends up in, not success: false here means closed, as
        // asked.
        QVERIFY(!ch->SetActive(false)); // already closed: no Close
        QVERIFY(ch->SetActive(true));
        QVERIFY(ch->active);
    }

    void connectionStringReachesTheKind() {
        IPtr<TScriptedChannel> plain(NewObject<TScriptedChannel>());
        QVERIFY(plain->appliedStrings.isEmpty()); // empty text: no SetConnectionString, no settings-changed
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>(TBytes("provider=X;a=1")));
        QCOMPARE(ch->appliedStrings, QList<TBytes>{"provider=X;a=1"});
    }

    void boundChannelWritesConnectionStringWhenDestroyed() {
        // Binds itself to the node while being constructed and reports a fixed connection string.
        // That text can reach the node only if it is fetched while the object is still a TFixed,
        // since a virtual call from a base destructor no longer reaches this override.
        class TFixed : public TScriptedChannel {
        public:
            TFixed(const QDomElement& n) : TScriptedChannel() { SetNode(n); }
            void GetConnectionString(TBytes& t) override { t = "provider=FIXED;x=1"; }
        };
        QDomDocument doc;
        doc.setContent(QString("<CS/>"));
        QDomElement e = doc.documentElement();
        { IPtr<ICommunicationInterface> ch(NewObject<TFixed>(e)); }
        // QDomElement copies share one node, so the attribute written through the channel's copy
        // is visible through this one.
        QCOMPARE(e.attribute("connectionstring"), QString("provider=FIXED;x=1"));
    }

    void traceHookSeesBothDirectionsAndItsExceptionIsDiscarded() {
        TTraceLog log;
        SetTraceHook(BindMethod<&TTraceLog::On>(&log));
        auto ch = channel();
        ch->script = {{0, "R"}};
        TBytes reply;
        // The test returns 1 while the reply is empty and 0 once "R" has arrived, so the exchange
        // ends with exactly one received piece.
        ch->Query("Q", 0, reply, [](const TBytes& r) -> int16_t { return r.isEmpty(); });
        // The hook points at a local log, so it is cleared before the checks: a failing QCOMPARE
        // returns at once and would leave it pointing at a dead object.
        SetTraceHook({});
        QCOMPARE(log.pieces.size(), 2);
        QCOMPARE(log.pieces[0], (QPair<int, TBytes>{1, "Q"}));
        QCOMPARE(log.pieces[1], (QPair<int, TBytes>{2, "R"}));
        struct TThrower {
            void On(ICommunicationInterface*, const TBytes&, uint8_t) { throw std::runtime_error("x"); }
        } thrower;
        SetTraceHook(BindMethod<&TThrower::On>(&thrower));
        ch->Write("z"); // must not throw
        SetTraceHook({});
    }

    void baseOpenFailsAndSetsCharTime() {
        // Implements just what is needed to create an object, so that Open, Close and the
        // description below run the base class versions.
        class TBare : public TCommunicationInterface {
        public:
            TBare() : TCommunicationInterface("TBare", TBytes()) {}
            bool GetActive() override { return false; }
            int32_t Write(const TBytes&) override { return 0; }
            int32_t InputCount() override { return 0; }
            void GetChannelName(TBytes& t) override { t = "bare"; }
        };
        IPtr<ICommunicationInterface> ch(NewObject<TBare>());
        QVERIFY(!ch->Open());
        // The base sets 10 ms per character even though its Open reports failure.
        QCOMPARE(ch->GetCharTime(), 10.0);
        QVERIFY(!ch->Close(false));
        TBytes d;
        ch->GetChannelDescription(d);
        // Without a description of its own, a channel is described by its name.
        QCOMPARE(d, TBytes("bare"));
    }
};

// No application object is created, so the exchanges and their waits have to work without a
// running event loop.
QTEST_APPLESS_MAIN(TstChannelBase)
#include "tst_channel_base.moc"
