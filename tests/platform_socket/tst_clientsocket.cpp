/*
 * Runs a client socket against loopback peers that accept, refuse or leave an attempt hanging. The
 * usual path is to attach an event log, call Open, and let the Qt event loop turn until an event
 * or state shows up, because handlers are expected on the thread that opened the socket. Some
 * tests call Close, Send or the receive methods from other threads to pin down what takes effect
 * at once and what waits for that loop. Short waits before a final count give an unwanted extra
 * event the time to appear.
 */
#include "platform/uClientSocket.h"
#include "platform/uExceptions.h"
#include "support/tLoopbackPeer.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

using namespace vkr;
using vkrtest::TLoopbackPeer;
using vkrtest::TRefusingPort;
using vkrtest::TSilentPort;

namespace {

// Logs the socket's events in order, with the thread each one came on.
struct TEventLog {
    // Grows in step with threads: entry i of both lists belongs to the same event.
    QStringList events;
    QList<QThread*> threads;
    // Filled on errors only, so index 0 is the first error, not the first event. errorCodes runs
    // parallel to it.
    QList<TSocketErrorKind> errorKinds;
    QList<int> errorCodes;

    // The handlers hold the address of this log, so a copy of the log would record nothing.
    // Handlers set earlier on the socket are replaced.
    void Attach(TClientSocket& s) {
        s.OnConnecting = [this] { Add("connecting"); };
        s.OnConnect = [this] { Add("connect"); };
        s.OnRead = [this] { Add("read"); };
        s.OnDisconnect = [this] { Add("disconnect"); };
        s.OnError = [this](TSocketErrorKind k, int& code) {
            errorKinds << k;
            errorCodes << code;
            Add("error");
            // The code comes by reference. Zeroing it after logging is what lets
            // openFailuresGiveOneErrorEvent expect LastError() to be 0 while errorCodes still
            // holds the original value.
            code = 0;
        };
    }
    // Called inside the handler, so currentThread() is the thread that raised the event. No lock
    // guards the lists: the tests read them on the thread where the events should arrive.
    void Add(const QString& e) {
        events << e;
        threads << QThread::currentThread();
    }
    int Count(const QString& e) const { return int(events.count(e)); }
};

// Milliseconds. The waits built on it end as soon as their condition holds, so a large value costs
// time only when something fails.
const int kWait = 10000; // generous: loaded build machines

} // namespace

// Qt Test runs the private slots as tests, and a slot named x_data fills the table of rows for x.
// Connect stands outside the slots section so that it is not run as a test.
class TstClientSocket : public QObject {
    Q_OBJECT

    // Opens s to the peer and waits for the connect event; the peer accepts the connection.
    bool Connect(TClientSocket& s, TLoopbackPeer& peer, const QByteArray& host = "127.0.0.1") {
        s.SetHost(host);
        s.SetPort(peer.Port());
        s.Open();
        // Active() may turn true before Accept(): the system completes the handshake for a
        // listening port by itself. Waiting in this order therefore cannot block.
        if (!QTest::qWaitFor([&] { return s.Active(); }, kWait)) return false;
        return peer.Accept();
    }

private slots:
    void connectsAndReportsEvents_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("numeric address") << QByteArray("127.0.0.1");
        // May resolve to ::1 first, where nobody listens: the next address is tried.
        QTest::newRow("host name, resolved off the caller's thread") << QByteArray("localhost");
    }
    void connectsAndReportsEvents() {
        QFETCH(QByteArray, host);
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        // -1 stands for no local port. peerClosing expects the same value again after the
        // connection has ended.
        QCOMPARE(s.LocalPort(), -1);
        s.SetHost(host);
        s.SetPort(peer.Port());
        s.Open();
        // Open() only starts the attempt. Even a loopback connection that completes immediately is
        // not reported before the event loop runs, and it has not run yet here.
        QVERIFY(!s.Active());
        QVERIFY(s.Connecting());
        QTRY_VERIFY_WITH_TIMEOUT(s.Active(), kWait);
        QCOMPARE(log.events, (QStringList{"connecting", "connect"}));
        QVERIFY(!s.Connecting());
        QVERIFY(peer.Accept());
        // The two ends describe one connection, so the port the socket calls local is the one the
        // peer calls remote.
        QCOMPARE(s.LocalPort(), peer.RemotePort());
        // The name may be resolved on another thread, but the handlers must still come on the one
        // that called Open().
        for (QThread* t : log.threads)
            QCOMPARE(t, QThread::currentThread());
    }

    // The row with the NUL passes its length, 9 + 1 + 2 = 12, because a QByteArray made from a
    // plain C string would stop at the NUL and lose the part under test.
    void openFailuresGiveOneErrorEvent_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port"); // -1: a refusing loopback port
        QTest::addColumn<int>("kind");
        QTest::newRow("refused") << QByteArray("127.0.0.1") << -1 << int(TSocketErrorKind::Connect);
        QTest::newRow("empty host") << QByteArray() << -1 << int(TSocketErrorKind::Lookup);
        // Taken up to the NUL it would be 127.0.0.1.
        QTest::newRow("NUL in the host")
            << QByteArray("127.0.0.1\0.x", 12) << -1 << int(TSocketErrorKind::Lookup);
        // 65536 + 80 is 65616. Cut to 16 bits it would become the valid port 80, so the row shows
        // that the range is checked before any narrowing.
        QTest::newRow("port above 65535")
            << QByteArray("127.0.0.1") << 65536 + 80 << int(TSocketErrorKind::Connect);
        // Uses -5 because -1 already means the refusing port in this table.
        QTest::newRow("negative port") << QByteArray("127.0.0.1") << -5 << int(TSocketErrorKind::Connect);
    }
    // Bad input and a refused connection go through the same checks: one error event with a kind
    // and a nonzero code, then a socket that is neither active nor connecting. The wait accepts an
    // error raised inside Open() as well as one raised later from the loop.
    void openFailuresGiveOneErrorEvent() {
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(int, kind);
        TRefusingPort refusing;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        s.SetHost(host);
        s.SetPort(port == -1 ? refusing.Port() : port);
        s.Open();
        QTRY_COMPARE_WITH_TIMEOUT(log.Count("error"), 1, kWait);
        // value(0) yields a default instead of asserting if the list is empty.
        QCOMPARE(int(log.errorKinds.value(0)), kind);
        QVERIFY(log.errorCodes.value(0) != 0);
        QVERIFY(!s.Active());
        QVERIFY(!s.Connecting());
        QCOMPARE(log.Count("connect"), 0);
        // A disconnect event belongs to a connection that was established, so a failed attempt
        // must not raise one.
        QCOMPARE(log.Count("disconnect"), 0);
        QCOMPARE(s.LastError(), 0); // the handler cleared the code
        QCOMPARE(s.Send("x"), 0);
        QCOMPARE(s.ReceiveLength(), 0);
        QVERIFY(s.ReceiveText().isEmpty());
    }

    // ReceiveLength() only looks, while ReceiveText() takes everything waiting and so allows the
    // next read event. Ten bytes raise the first event, ten more raise none, and the three bytes
    // sent after the take raise the second.
    void readEventOnlyAgainAfterBytesWereTaken() {
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        QVERIFY(Connect(s, peer));
        QVERIFY(peer.Write("0123456789"));
        QTRY_COMPARE_WITH_TIMEOUT(log.Count("read"), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(s.ReceiveLength(), 10, kWait);
        QVERIFY(peer.Write("abcdefghij"));
        QTRY_COMPARE_WITH_TIMEOUT(s.ReceiveLength(), 20, kWait);
        QTest::qWait(200); // bytes wait untaken: no further read event in the meantime
        QCOMPARE(log.Count("read"), 1);
        QCOMPARE(s.ReceiveText(), QByteArray("0123456789abcdefghij"));
        QCOMPARE(s.ReceiveLength(), 0);
        // The explicit length keeps the leading NUL. Together with CR and 0xFF it shows that
        // received bytes pass through unchanged.
        QVERIFY(peer.Write(QByteArray("\x00\r\xff", 3)));
        QTRY_COMPARE_WITH_TIMEOUT(log.Count("read"), 2, kWait);
        QCOMPARE(s.ReceiveText(), QByteArray("\x00\r\xff", 3));
    }

    // A notification can still be on its way when the bytes it announces are already taken.
    // Finding nothing to read then must not count as the end of the stream, so the socket has to
    // stay active.
    void takingBytesBeforeTheEventIsNotMistakenForClosing() {
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        QVERIFY(Connect(s, peer));
        QVERIFY(peer.Write("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(s.ReceiveLength(), 3, kWait);
        QCOMPARE(s.ReceiveText(), QByteArray("abc")); // taken before the loop saw them
        QTest::qWait(100);
        QVERIFY(s.Active());
        QCOMPARE(log.Count("disconnect"), 0);
    }

    void peerClosing_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("lastBytes");
        QTest::newRow("orderly close") << false << QByteArray();
        QTest::newRow("orderly close after data") << false << QByteArray("bye");
        QTest::newRow("reset") << true << QByteArray();
    }
    // An orderly close and a reset both have to end in exactly one disconnect event, with the
    // socket inactive and its port gone. Whether a reset also raises an error event is left open.
    void peerClosing() {
        QFETCH(bool, reset);
        QFETCH(QByteArray, lastBytes);
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        QVERIFY(Connect(s, peer));
        if (!lastBytes.isEmpty()) QVERIFY(peer.Write(lastBytes));
        if (reset)
            peer.ResetConnection();
        else
            peer.CloseConnection();
        // Bytes sent just before the close must still be announced and readable, even though the
        // peer has gone by the time they are taken.
        if (!lastBytes.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(log.Count("read"), 1, kWait);
            QCOMPARE(s.ReceiveText(), lastBytes);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.Count("disconnect"), 1, kWait);
        QVERIFY(!s.Active());
        QCOMPARE(s.LocalPort(), -1);
        QCOMPARE(s.Send("late"), 0);
        QTest::qWait(50);
        QCOMPARE(log.Count("disconnect"), 1);
    }

    void closeOnTheOpeningThreadRaisesDisconnectAtOnce() {
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        QVERIFY(Connect(s, peer));
        s.Close();
        // No event loop runs between Close() and this check, so the event must have been raised
        // inside the call.
        QCOMPARE(log.events.last(), QString("disconnect"));
        QVERIFY(!s.Active());
        QVERIFY(peer.WaitForEof());
        s.Close(); // closed already: nothing happens
        QTest::qWait(50);
        QCOMPARE(log.Count("disconnect"), 1);
    }

    // The state changes at once on the closing thread, while the event is handed over to the
    // thread that opened the socket.
    void closeFromAnotherThreadStopsAtOnceAndReportsOnTheOpeningThread() {
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        QVERIFY(Connect(s, peer));
        // Carries the result out of the thread, since a failing QVERIFY in there would only return
        // from the lambda.
        std::atomic<bool> inactiveRightAfter{false};
        std::thread t([&] {
            s.Close();
            inactiveRightAfter = !s.Active();
        });
        // Blocks the opening thread, so its event loop cannot help: the socket has to become
        // inactive by the work of the closing thread alone.
        t.join();
        QVERIFY(inactiveRightAfter.load());
        QCOMPARE(s.Send("x"), 0);
        QVERIFY(peer.WaitForEof());
        QTRY_COMPARE_WITH_TIMEOUT(log.Count("disconnect"), 1, kWait);
        QCOMPARE(log.threads.last(), QThread::currentThread());
    }

    void closeDuringAnAttemptCancelsItSilently() {
        TSilentPort silent;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        s.SetHost("127.0.0.1");
        s.SetPort(silent.Port());
        s.Open();
        QVERIFY(s.Connecting());
        s.Close();
        QVERIFY(!s.Connecting());
        // With the port drained, a repeated SYN would now get through. An attempt that had
        // survived Close() would therefore show up as a connect event during the wait below.
        QVERIFY(silent.Drain());
        QTest::qWait(1500); // past the first SYN retry: the attempt is gone, nothing arrives
        // Giving up an attempt raises neither an error nor a disconnect, so the log ends with the
        // first event.
        QCOMPARE(log.events, QStringList{"connecting"});
    }

    void anAttemptThatHangsMayCompleteLater() {
        TSilentPort silent;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        s.SetHost("127.0.0.1");
        s.SetPort(silent.Port());
        s.Open();
        QTest::qWait(300);
        QVERIFY(!s.Active());
        QVERIFY(s.Connecting());
        QVERIFY(silent.Drain());
        // TCP lengthens the gap between SYN retries, so this wait gets more room than kWait.
        QTRY_VERIFY_WITH_TIMEOUT(s.Active(), 15000);
        QCOMPARE(log.events, (QStringList{"connecting", "connect"}));
    }

    // The port may be changed while an attempt is under way, unlike on an active socket. The
    // second Open() drops the first attempt, so there are two connecting events but a single
    // connect, and it comes from the new peer.
    void openAgainDuringAnAttemptStartsAfresh() {
        TSilentPort silent;
        TLoopbackPeer peer;
        TClientSocket s;
        TEventLog log;
        log.Attach(s);
        s.SetHost("127.0.0.1");
        s.SetPort(silent.Port());
        s.Open();
        QVERIFY(s.Connecting());
        s.SetPort(peer.Port());
        s.Open();
        QTRY_VERIFY_WITH_TIMEOUT(s.Active(), kWait);
        QVERIFY(peer.Accept());
        QCOMPARE(log.Count("connect"), 1);
        s.Open(); // active: nothing happens
        QCOMPARE(log.Count("connecting"), 2);
    }

    void hostAndPortFixedWhileActive_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("portDelta");
        QTest::addColumn<bool>("raises");
        QTest::newRow("same values") << QByteArray("127.0.0.1") << 0 << false;
        QTest::newRow("other host") << QByteArray("127.0.0.2") << 0 << true;
        QTest::newRow("other port") << QByteArray("127.0.0.1") << 1 << true;
    }
    // Setting a value equal to the current one is allowed while active; a different one raises and
    // leaves the stored value as it was. An empty msg means that nothing was raised.
    void hostAndPortFixedWhileActive() {
        QFETCH(QByteArray, host);
        QFETCH(int, portDelta);
        QFETCH(bool, raises);
        TLoopbackPeer peer;
        TClientSocket s;
        QVERIFY(Connect(s, peer));
        QString msg;
        try {
            s.SetHost(host);
            s.SetPort(peer.Port() + portDelta);
        } catch (const EInvalidOperation& e) {
            msg = e.Message();
        }
        QCOMPARE(msg, raises ? QString("Can't change value while socket is active") : QString());
        QCOMPARE(s.Host(), QByteArray("127.0.0.1"));
        QCOMPARE(s.Port(), int(peer.Port()));
        s.Close();
        s.SetHost("127.0.0.2"); // free again once closed
        QCOMPARE(s.Host(), QByteArray("127.0.0.2"));
    }

    void hostComparedWithoutCaseWhileActive() {
        TLoopbackPeer peer;
        TClientSocket s;
        QVERIFY(Connect(s, peer, "localhost"));
        s.SetHost("LocalHost"); // same host: no error
        // The comparison ignores case, yet the new spelling is the one stored.
        QCOMPARE(s.Host(), QByteArray("LocalHost"));
    }

    // Send() returns how many bytes it took, counted from the front of the chunk. The test keeps
    // just those, fills the queue while the peer is not reading, and then compares the kept bytes
    // with what the peer receives.
    void fullSocketQueuesWithinTheLimitAndLosesNothing() {
        TLoopbackPeer peer(8, 4096); // reads nothing until told to
        TClientSocket s;
        s.SetOutputLimit(64 * 1024);
        QVERIFY(Connect(s, peer));
        QByteArray sent;
        QByteArray chunk(16 * 1024, '\0');
        int shortAt = -1;
        // Ends at the first short Send(). The bound of 4096 chunks of 16 KiB, 64 MiB in all, stops
        // the loop if the queue never fills.
        for (int i = 0; i < 4096 && shortAt < 0; ++i) {
            // Chunk 0 starts with byte 0, chunk 1 with 7, chunk 2 with 14, so a lost, repeated or
            // swapped chunk changes the byte sequence.
            for (int k = 0; k < chunk.size(); ++k)
                chunk[k] = char((i * 7 + k) & 0xff);
            const int n = s.Send(chunk);
            QVERIFY(n >= 0 && n <= chunk.size());
            sent.append(chunk.left(n));
            if (n < chunk.size()) shortAt = i;
        }
        QVERIFY2(shortAt >= 0, "the queue never filled");
        // The short Send() took as many bytes as still fitted, so the queue stands exactly at its
        // limit of 65536.
        QCOMPARE(s.PendingOutput(), 64 * 1024);
        QCOMPARE(s.Send("more"), 0); // full: refused, and said so
        // The peer now reads: everything accepted arrives, in order, nothing else.
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < sent.size() && t.elapsed() < 30000) {
            got.append(peer.Read(sent.size() - got.size(), 50));
            QCoreApplication::processEvents(); // the queue drains from the event loop
        }
        QCOMPARE(got.size(), sent.size());
        QVERIFY(got == sent);
        QTRY_COMPARE_WITH_TIMEOUT(s.PendingOutput(), 0, kWait);
        QCOMPARE(s.Send("tail"), 4);
        // Reading "tail" directly after the compared bytes also shows that no stray byte followed
        // them.
        QCOMPARE(peer.Read(4), QByteArray("tail"));
    }

    // The 500 messages are padded to four characters, 7 becoming "0007", so 2000 bytes must go out
    // and come back. One writer and one reader keep the order predictable.
    void sendAndReceiveFromOtherThreads() {
        TLoopbackPeer peer;
        TClientSocket s;
        QVERIFY(Connect(s, peer));
        const int kMessages = 500;
        std::atomic<int> accepted{0};
        QByteArray received;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < kMessages; ++i)
                accepted += s.Send(QByteArray::number(i).rightJustified(4, '0'));
        });
        std::thread reader([&] {
            while (!stop) {
                if (s.ReceiveLength() > 0) received.append(s.ReceiveText());
                std::this_thread::yield();
            }
            // A last take after stop picks up bytes that came in after the final look inside the
            // loop.
            received.append(s.ReceiveText());
        });
        // The peer echoes what it gets, while the main loop delivers events.
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < kMessages * 4 && t.elapsed() < 30000) {
            QByteArray part = peer.Read(kMessages * 4 - got.size(), 20);
            got.append(part);
            if (!part.isEmpty()) QVERIFY(peer.Write(part));
            QCoreApplication::processEvents();
        }
        writer.join();
        // A total of 500 * 4 = 2000 means that no Send() was cut short or refused.
        QCOMPARE(accepted.load(), kMessages * 4);
        QByteArray expected;
        for (int i = 0; i < kMessages; ++i)
            expected.append(QByteArray::number(i).rightJustified(4, '0'));
        QCOMPARE(got, expected);
        QTRY_VERIFY_WITH_TIMEOUT(s.ReceiveLength() == 0 && received.size() >= 0, kWait);
        stop = true;
        reader.join();
        QCOMPARE(received, expected);
    }

    void eventsGoToTheThreadThatOpened() {
        // A plain thread with its own event loop opens, closes from here, and destroys.
        TLoopbackPeer peer;
        // Written by the opener before it sets stage to 1. This thread waits for that stage before
        // using the pointer, and the atomic makes the pointer visible to it.
        TClientSocket* s = nullptr;
        std::atomic<int> stage{0}; // 1 connected, 2 closed from here, 3 disconnect seen
        std::atomic<bool> handlersOnOpener{true};
        std::thread opener([&] {
            // Comes before the socket because it gives this plain thread the Qt event dispatcher
            // that its events need.
            QEventLoop loop;
            const std::thread::id me = std::this_thread::get_id();
            s = new TClientSocket;
            s->OnConnect = [&] {
                // Combining with the old value keeps a single wrong thread on record, even if
                // later handlers run on the right one.
                handlersOnOpener = handlersOnOpener && std::this_thread::get_id() == me;
                stage = 1;
            };
            s->OnDisconnect = [&] {
                handlersOnOpener = handlersOnOpener && std::this_thread::get_id() == me;
                stage = 3;
            };
            s->SetHost("127.0.0.1");
            s->SetPort(peer.Port());
            s->Open();
            QElapsedTimer t;
            t.start();
            // The time limit lets the thread end if the disconnect never comes, so that join()
            // returns and the stage check can report it.
            while (stage != 3 && t.elapsed() < kWait)
                loop.processEvents(QEventLoop::WaitForMoreEvents, 20);
            delete s;
            // Runs whatever is still queued for the destroyed socket, which must then have no
            // effect.
            loop.processEvents();
        });
        QTRY_COMPARE_WITH_TIMEOUT(stage.load(), 1, kWait);
        QVERIFY(peer.Accept());
        s->Close(); // from this thread: the opener finishes the close
        QVERIFY(peer.WaitForEof());
        opener.join();
        QCOMPARE(stage.load(), 3);
        QVERIFY(handlersOnOpener.load());
    }

    void handlerMayDestroyTheSocket_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("in read") << "read";
        QTest::newRow("in disconnect") << "disconnect";
        QTest::newRow("in connect") << "connect";
    }
    // The handler deletes the object that is calling it, so the socket code must not touch its own
    // members once a handler has returned. Only one handler is set per row, so the delete happens
    // once.
    void handlerMayDestroyTheSocket() {
        QFETCH(QString, event);
        TLoopbackPeer peer;
        auto* s = new TClientSocket;
        bool destroyed = false;
        auto kill = [&] {
            delete s;
            destroyed = true;
        };
        if (event == "read") s->OnRead = kill;
        if (event == "disconnect") s->OnDisconnect = kill;
        if (event == "connect") s->OnConnect = kill;
        s->SetHost("127.0.0.1");
        s->SetPort(peer.Port());
        s->Open();
        // In the connect row the socket may be gone as soon as the loop runs, so s is not used
        // again there.
        if (event != "connect") {
            QTRY_VERIFY_WITH_TIMEOUT(s->Active(), kWait);
            QVERIFY(peer.Accept());
            if (event == "read") QVERIFY(peer.Write("x"));
            if (event == "disconnect") peer.CloseConnection();
        }
        QTRY_VERIFY_WITH_TIMEOUT(destroyed, kWait);
        // Lets late notifications for the deleted socket come through, where a use of the freed
        // object could show.
        QTest::qWait(50);
    }
};

// Provides a QCoreApplication, which the event loop needs, without requiring a display.
QTEST_GUILESS_MAIN(TstClientSocket)
#include "tst_clientsocket.moc"
