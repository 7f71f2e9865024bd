/*
 * Exercises the TCP client channel end to end against small peers on the loopback address, from
 * the connection string through open, read, write and query to close, settings dialog and
 * destruction. A typical test builds a connection string for a peer's port, makes a channel from
 * it, attaches a counter to its notifications, then compares what the channel reports with what
 * the peer sees. Peer and channel mostly share the test thread, so waits have to run the event
 * loop for the channel to make progress. The provider is registered once for the whole run, and
 * the global trace hook is cleared after each test.
 */
#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uf_TCPSetup.h"
#include "support/tLoopbackPeer.h"
#include "support/tModal.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

using namespace vkr;
using vkrtest::TLoopbackPeer;
using vkrtest::TRefusingPort;
using vkrtest::TSilentPort;

namespace {

// Upper bound in milliseconds for the event-loop waits. A wait ends as soon as its condition
// holds, so a large value only slows a failing run.
const int kWait = 10000;

// Counts the channel's notifications and records its traffic trace.
struct TWatch {
    // Tests compare exact counts, so one notification too many fails just as a missing one does.
    int opened = 0, closed = 0, data = 0, settings = 0;
    // Gets one entry for each opened, closed or data notification. Settings changes are counted
    // without a thread.
    QList<QThread*> threads;
    // Direction and bytes of each traced transfer, in order. It fills only when a test also passes
    // OnTrace to SetTraceHook, because Attach does not do that.
    QList<QPair<int, TBytes>> trace;

    void OnOpened(ICommunicationInterface*) { Note(opened); }
    void OnClosed(ICommunicationInterface*) { Note(closed); }
    void OnData(ICommunicationInterface*) { Note(data); }
    void OnSettings(ICommunicationInterface*) { ++settings; }
    void OnTrace(ICommunicationInterface*, const TBytes& d, uint8_t dir) { trace.append({dir, d}); }
    void Note(int& n) {
        ++n;
        threads << QThread::currentThread();
    }
    // The handlers are bound to this object's address, so it must stay in place for as long as the
    // channel can still notify.
    void Attach(ICommunicationInterface* ch) {
        ch->OpenedHandlers()->Add(BindMethod<&TWatch::OnOpened>(this));
        ch->ClosedHandlers()->Add(BindMethod<&TWatch::OnClosed>(this));
        ch->DataReceivedHandlers()->Add(BindMethod<&TWatch::OnData>(this));
        ch->SettingsChangedHandlers()->Add(BindMethod<&TWatch::OnSettings>(this));
    }
};

// A channel made as the factory makes it, and its class-side view.
struct TChannel {
    // Holds the channel. The two members below are views of the same object, and obj is a plain
    // pointer that is valid only while a reference keeps the object alive.
    IPtr<ICommunicationInterface> ch;
    TTCPClientInterface* obj = nullptr;
    ISockClientInterfacePtr sock;

    // With ";active=1" in the string the channel connects during construction, so a test can check
    // GetActive on the next line. An empty string gives a closed channel to be configured later.
    explicit TChannel(const TBytes& cs = TBytes()) {
        ch = CreateTcpClientChannel(cs);
        sock = Supports<ISockClientInterface>(ch.get());
        obj = dynamic_cast<TTCPClientInterface*>(sock.get());
    }
};

// The peer text the open-failure reasons start with, as each socket channel words it.
template <class TChannelKind> struct TPeerView : TChannelKind {
    using TChannelKind::PeerText;
    using TChannelKind::TChannelKind;
};

// Builds the channel class directly, not through the factory, because PeerText is reached through
// the derived view. The interface pointer holds the object until the text has been returned.
template <class TChannelKind> QString PeerTextOf(const TBytes& cs) {
    auto* v = NewObject<TPeerView<TChannelKind>>(cs);
    IPtr<ICommunicationInterface> hold(v->AsChannel());
    return v->PeerText();
}

TBytes HostPort(uint16_t port, const TBytes& extra = TBytes()) {
    return "host=127.0.0.1;port=" + TBytes::number(port) + extra;
}

} // namespace

class TstTcpClient : public QObject {
    Q_OBJECT
private slots:
    // CreateChannel finds the kind by its provider name, so the registration has to come before
    // the first factory test. The dialogs must be installed for the settings dialog test.
    void initTestCase() {
        InstallChannelDialogs();
        QVERIFY(RegisterChannelKind(&kTcpClientKind));
    }
    void cleanupTestCase() { QVERIFY(UnregisterProvider(&kTcpClientKind)); }
    // Runs after every test and data row, also when a check has failed and left the test early.
    // The hook is bound to a TWatch on the test's stack and would otherwise point at a dead object
    // in the next test.
    void cleanup() { SetTraceHook({}); }

    // Each row gives a string as a user may write it, the normal form the channel must return, and
    // its display name.
    void factoryGivesAClosedChannel_data() {
        QTest::addColumn<QByteArray>("cs");
        QTest::addColumn<QByteArray>("connectionString");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("provider=TCP_CLIENT;host=192.0.2.7;port=10001")
                               << QByteArray("provider=TCP_CLIENT;host=192.0.2.7;port=10001")
                               << QByteArray("TCPC 192.0.2.7:10001");
        QTest::newRow("names and provider in any case")
            << QByteArray("PROVIDER=tcp_client;HOST=converter.example;Port=10001")
            << QByteArray("provider=TCP_CLIENT;host=converter.example;port=10001")
            << QByteArray("TCPC converter.example:10001");
        QTest::newRow("blanks removed by the factory")
            << QByteArray(" provider = TCP_CLIENT ; host = conv 1 ; port = 4001 ;")
            << QByteArray("provider=TCP_CLIENT;host=conv1;port=4001") << QByteArray("TCPC conv1:4001");
        // Duplicates do not overwrite: host=a;host=b;port=1;port=2 ends as a:1, and the later
        // entries are gone from the returned string too.
        QTest::newRow("first entry counts")
            << QByteArray("provider=TCP_CLIENT;host=a;host=b;port=1;port=2")
            << QByteArray("provider=TCP_CLIENT;host=a;port=1") << QByteArray("TCPC a:1");
        // A leading $ marks hexadecimal: $2711 is 2*4096 + 7*256 + 1*16 + 1 = 10001, and it is
        // given back in decimal.
        QTest::newRow("hex port") << QByteArray("provider=TCP_CLIENT;host=h;port=$2711")
                                  << QByteArray("provider=TCP_CLIENT;host=h;port=10001")
                                  << QByteArray("TCPC h:10001");
    }
    // Without an active entry the factory must not connect, so the addresses in the rows need not
    // exist.
    void factoryGivesAClosedChannel() {
        QFETCH(QByteArray, cs);
        QFETCH(QByteArray, connectionString);
        QFETCH(QByteArray, name);
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel(cs, ch));
        QVERIFY(ch);
        QVERIFY(!ch->GetActive());
        TBytes text;
        ch->GetConnectionString(text);
        QCOMPARE(text, connectionString);
        ch->GetChannelName(text);
        QCOMPARE(text, name);
        ch->GetChannelDescription(text);
        QCOMPARE(text, name);
        QVERIFY(ch->HasSettingsDialog());
        QCOMPARE(ch->GetCharTime(), 0.0);
        QVERIFY(Supports<ISockClientInterface>(ch.get()));
        QVERIFY(Supports<ITCPClientInterface>(ch.get()));
        // Asking the channel for its own base interface must give the same pointer, so that
        // pointers can be compared to tell channels apart.
        QCOMPARE(Supports<ICommunicationInterface>(ch.get()).get(), ch.get());
    }

    // Pins the identifiers by which the interfaces are queried. Code that uses the old values
    // would no longer find the interface if they changed.
    void interfaceIdentities() {
        QCOMPARE(ISockClientInterface::IID(), TGUID("{0BEEB427-CA65-4A48-BF7F-EE22465C2164}"));
        QCOMPARE(ITCPClientInterface::IID(), TGUID("{6B699CD5-BA76-420E-876E-C9F7B8903638}"));
    }

    // There are two separate failures: text that does not parse as an integer, and an integer
    // outside 0-65535. 65536 and -1 parse and then fail the range check, which has its own
    // message.
    void badPortValues_data() {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QByteArray("10001x") << "'10001x' is not a valid integer value";
        QTest::newRow("empty") << QByteArray("") << "'' is not a valid integer value";
        QTest::newRow("above 65535") << QByteArray("65536") << "'65536' is not a valid port number (0-65535)";
        QTest::newRow("negative") << QByteArray("-1") << "'-1' is not a valid port number (0-65535)";
    }
    void badPortValues() {
        QFETCH(QByteArray, port);
        QFETCH(QString, message);
        // Through the factory: no channel, the caller's variable unchanged.
        IPtr<ICommunicationInterface> before = CreateTcpClientChannel("host=x;port=1");
        // Starts as a copy of a valid channel, so the comparison after the exception can show that
        // the factory did not touch the output variable.
        IPtr<ICommunicationInterface> ch = before;
        QString msg;
        try {
            CreateChannel("provider=TCP_CLIENT;host=127.0.0.1;port=" + port, ch);
        } catch (const Exception& e) {
            msg = e.Message();
        }
        // The message stays empty if nothing was thrown, so this also fails when the bad port is
        // accepted.
        QCOMPARE(msg, message);
        QCOMPARE(ch.get(), before.get());

        // On an open channel: closed (the close came first), settings-changed once only.
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port(), ";active=1"));
        QVERIFY(c.ch->GetActive());
        TWatch w;
        w.Attach(c.ch.get());
        msg.clear();
        try {
            // The string asks for active=1, yet the channel must end closed: the port error is
            // thrown before the string can open it again.
            c.ch->SetConnectionString("port=" + port + ";active=1");
        } catch (const Exception& e) {
            msg = e.Message();
        }
        QCOMPARE(msg, message);
        QVERIFY(!c.ch->GetActive());
        // A successful change notifies twice, as activeEntry checks. Here the exception comes
        // between the two, so only the first is seen.
        QCOMPARE(w.settings, 1);
        QCOMPARE(w.closed, 1);
    }

    // Only "1" and "true", in any letter case, open the channel. Any other value in the rows,
    // including "-1" and "yes", leaves it closed.
    void activeEntry_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("opens");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("-1") << QByteArray("-1") << false;
    }
    void activeEntry() {
        QFETCH(QByteArray, value);
        QFETCH(bool, opens);
        TLoopbackPeer peer;
        TChannel closed;
        TWatch w;
        w.Attach(closed.ch.get());
        closed.ch->SetConnectionString(HostPort(peer.Port(), ";active=" + value));
        QCOMPARE(closed.ch->GetActive(), opens);
        QCOMPARE(w.opened, opens ? 1 : 0);
        QCOMPARE(w.settings, 2); // the base's, then the channel's own

        TChannel open(HostPort(peer.Port(), ";active=1"));
        QVERIFY(open.ch->GetActive());
        // The string has no host or port, so reopening works only because entries that are left
        // out keep their values. The upper-case name must be recognised as well.
        open.ch->SetConnectionString("ACTIVE=" + value);
        QCOMPARE(open.ch->GetActive(), opens); // no: closed; yes: closed and opened again
    }

    // Changing the port of an open channel must move the connection: the old peer sees the end of
    // its stream and the new one gets a connection.
    void changedStringReconnectsAnOpenChannel() {
        TLoopbackPeer first, second;
        TChannel c(HostPort(first.Port(), ";active=1"));
        QVERIFY(c.ch->GetActive());
        QVERIFY(first.Accept());
        TWatch w;
        w.Attach(c.ch.get());
        // Neither host nor active is given. The host is kept, and the channel opens again because
        // it was open before.
        c.ch->SetConnectionString("port=" + TBytes::number(second.Port()));
        QVERIFY(c.ch->GetActive());
        QCOMPARE(w.closed, 1);
        QCOMPARE(w.opened, 1);
        QVERIFY(first.WaitForEof());
        QVERIFY(second.Accept());
        // The local port of the channel is the remote port of the peer, so equality proves that
        // both ends belong to the same connection.
        QCOMPARE(int(c.sock->GetLocalPort()), second.RemotePort());
        TBytes cs;
        c.ch->GetConnectionString(cs);
        // The returned string describes where to connect, not the state: there is no active entry
        // although the channel is open.
        QCOMPARE(cs, "provider=TCP_CLIENT;" + HostPort(second.Port()));
    }

    void openAndCloseEdges() {
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port()));
        TWatch w;
        w.Attach(c.ch.get());
        QVERIFY(c.ch->Close(false)); // closed already: true
        QVERIFY(c.ch->Close(true));
        QVERIFY(!c.ch->SetActive(false));
        QCOMPARE(w.closed, 0);
        // 0xFFFF stands for no local port while the channel is closed. Setting a local port has no
        // effect, either here or on the open channel below.
        QCOMPARE(int(c.sock->GetLocalPort()), 0xFFFF);
        c.sock->SetLocalPort(1234);
        QCOMPARE(int(c.sock->GetLocalPort()), 0xFFFF);

        QVERIFY(c.ch->Open());
        QCOMPARE(w.opened, 1);
        QVERIFY(peer.Accept());
        QCOMPARE(int(c.sock->GetLocalPort()), peer.RemotePort());
        c.sock->SetLocalPort(1);
        QCOMPARE(int(c.sock->GetLocalPort()), peer.RemotePort());

        QElapsedTimer t;
        t.start();
        QVERIFY(c.ch->Open()); // open: true at once, nothing new
        QVERIFY(c.ch->SetActive(true));
        QVERIFY(t.elapsed() < 500);
        QCOMPARE(w.opened, 1);
        // The repeated Open and SetActive must not have made a second connection, so no other one
        // may turn up within 200 ms.
        QVERIFY(!peer.Accept(200));

        QVERIFY(c.ch->Close(false));
        QCOMPARE(w.closed, 1); // raised before Close returned
        QVERIFY(!c.ch->GetActive());
        QVERIFY(peer.WaitForEof());
        QCOMPARE(int(c.sock->GetLocalPort()), 0xFFFF);
        for (QThread* th : w.threads)
            QCOMPARE(th, QThread::currentThread());
    }

    // An IPv6 host is bracketed once, whether or not the user wrote the brackets.
    void peerText_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("peer");
        // Both channel classes get the same hosts, so their wording of the peer cannot drift apart
        // unnoticed.
        for (bool rfc : {false, true}) {
            const char* kind = rfc ? "rfc2217 " : "tcp ";
            QTest::addRow("%sIPv4", kind) << rfc << QByteArray("127.0.0.1") << "127.0.0.1:4001";
            QTest::addRow("%sname", kind) << rfc << QByteArray("conv1") << "conv1:4001";
            QTest::addRow("%sIPv6", kind) << rfc << QByteArray("::1") << "[::1]:4001";
            QTest::addRow("%sIPv6 in brackets", kind) << rfc << QByteArray("[::1]") << "[::1]:4001";
        }
    }
    void peerText() {
        QFETCH(bool, rfc2217);
        QFETCH(QByteArray, host);
        QFETCH(QString, peer);
        const TBytes cs = "host=" + host + ";port=4001";
        QCOMPARE(rfc2217 ? PeerTextOf<TRfc2217ClientInterface>(cs) : PeerTextOf<TTCPClientInterface>(cs),
                 peer);
    }

    void unreachablePorts_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << "Could not connect to 127.0.0.1:%1: Connection refused";
        QTest::newRow("no answer") << true << "Could not connect to 127.0.0.1:%1: no answer within 1500 ms";
    }
    // Open must fail in both rows but for different reasons: a refusal is reported at once, while
    // silence uses up the whole 1500 ms wait.
    void unreachablePorts() {
        QFETCH(bool, silent);
        QFETCH(QString, reason);
        TRefusingPort refusing;
        TSilentPort quiet;
        const uint16_t port = silent ? quiet.Port() : refusing.Port();
        TChannel c(HostPort(port));
        TWatch w;
        w.Attach(c.ch.get());
        QElapsedTimer t;
        t.start();
        QVERIFY(!c.ch->Open());
        const qint64 took = t.elapsed();
        // The silent case has to last close to 1500 ms, with 50 ms allowed for timer rounding. The
        // refused case must end before that, which shows it did not simply time out.
        if (silent)
            QVERIFY2(took >= 1450 && took < 4000, qPrintable(QString::number(took)));
        else
            QVERIFY2(took < 1450, qPrintable(QString::number(took)));
        QVERIFY(!c.ch->GetActive());
        QCOMPARE(c.ch->LastOpenError(), reason.arg(port));
        if (silent) {
            // The attempt was not cancelled: once the peer makes room it completes, and opens the channel.
            QVERIFY(quiet.Drain());
            // The system repeats an unanswered connection request at growing intervals, so the
            // connection may complete only seconds after there is room. Hence the long limit.
            QTRY_VERIFY_WITH_TIMEOUT(c.ch->GetActive(), 15000);
            QCOMPARE(w.opened, 1);
        } else {
            // Runs the event loop briefly so that a late opened notification would be counted
            // before the zero is checked.
            QTest::qWait(50);
            QCOMPARE(w.opened, 0);
        }
    }

    // A converter that hangs up or resets as soon as it accepts: Open says so and gives false.
    void peerThatClosesAtOnce_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("system");
        QTest::newRow("reset") << true << "Connection reset by peer";
        QTest::newRow("orderly close") << false << "";
    }
    void peerThatClosesAtOnce() {
        QFETCH(bool, reset);
        QFETCH(QString, system);
        TLoopbackPeer peer(8);
        // The peer runs in this thread's event loop, so it accepts while Open waits.
        QSocketNotifier accepting(peer.ListenFd(), QSocketNotifier::Read);
        // Accepts without waiting and ends the connection at once, while Open is still running its
        // wait in the same thread.
        QObject::connect(&accepting, &QSocketNotifier::activated, [&] {
            if (!peer.Accept(0)) return;
            if (reset)
                peer.ResetConnection();
            else
                peer.CloseConnection();
        });
        TChannel c(HostPort(peer.Port()));
        QVERIFY(!c.ch->Open());
        QVERIFY(!c.ch->GetActive());
        const QString reason = c.ch->LastOpenError();
        QVERIFY2(reason.contains("127.0.0.1:" + QString::number(peer.Port())), qPrintable(reason));
        // Every text ends with an empty string, so for the orderly close only the peer address
        // checked above counts.
        QVERIFY2(reason.endsWith(system), qPrintable(reason));
        // A later Open on a peer that stays is sound again, and clears the reason.
        accepting.setEnabled(false);
        // With the notifier off nobody accepts or closes. The system still completes the
        // connection in the listen queue, so Open succeeds without an Accept.
        QVERIFY(c.ch->Open());
        QVERIFY(c.ch->LastOpenError().isEmpty());
    }

    // The missing host is reported with a reason of its own, which names no peer.
    void noHostIsGiven() {
        TChannel c("port=10001");
        QVERIFY(!c.ch->Open());
        QCOMPARE(c.ch->LastOpenError(), QString("No host is given"));
    }

    void nestedOpenReturnsAtOnce() {
        TSilentPort quiet;
        TChannel c(HostPort(quiet.Port()));
        // Both start at values that the checks below reject, so the test fails if the timer never
        // ran during the outer Open.
        bool nestedResult = true;
        qint64 nestedTook = -1;
        QTimer::singleShot(100, [&] { // runs inside the outer Open's wait
            QElapsedTimer t;
            t.start();
            nestedResult = c.ch->Open();
            nestedTook = t.elapsed();
        });
        QVERIFY(!c.ch->Open());
        QVERIFY(nestedTook >= 0);
        // The outer wait lasts about 1500 ms. Staying under 200 ms shows that the inner call did
        // not start a wait of its own.
        QVERIFY(nestedTook < 200);
        QVERIFY(!nestedResult);
        QVERIFY(c.obj->Socket().Connecting()); // still the first attempt, not a second one
    }

    void soundWrite() {
        // Closed: nothing sent, nothing traced, and it says so.
        TWatch w;
        SetTraceHook(BindMethod<&TWatch::OnTrace>(&w));
        // The port does not matter, since this channel is never opened.
        TChannel closed(HostPort(1));
        QCOMPARE(closed.ch->Write("12345"), 0);
        QVERIFY(w.trace.isEmpty());

        // Open, with a peer that does not read: what the socket cannot take waits within the bound;
        // beyond it Write reports less. Everything reported as written arrives, in order.
        TLoopbackPeer peer(8, 4096);
        TChannel c(HostPort(peer.Port()));
        // A small bound on the waiting output makes the refusal come soon once the system's own
        // buffers are full.
        c.obj->Socket().SetOutputLimit(32 * 1024);
        QVERIFY(c.ch->Open());
        QVERIFY(peer.Accept());
        QCOMPARE(c.ch->Write("12345"), 5);
        QByteArray accepted = "12345";
        QByteArray chunk(8192, 'x');
        bool shortWrite = false;
        // The count is only a stop: 2000 chunks of 8192 bytes are about 16 MB, after which the
        // test fails instead of looping for ever.
        for (int i = 0; i < 2000 && !shortWrite; ++i) {
            // Each chunk has a different letter from the one before, so lost or reordered data
            // shows in the final comparison.
            chunk.fill(char('a' + i % 26));
            const int n = c.ch->Write(chunk);
            // Write takes a prefix of the chunk and returns its length. Only that prefix may be
            // expected at the peer: if 3000 of 8192 bytes are taken, 3000 are added.
            accepted += chunk.left(n);
            shortWrite = n < chunk.size();
        }
        QVERIFY(shortWrite);
        // The peer has read nothing in between, so after a short write there is no room even for
        // one byte.
        QCOMPARE(c.ch->Write("z"), 0);
        QByteArray traced;
        for (const auto& p : w.trace) {
            QCOMPARE(p.first, int(kTraceSent));
            traced += p.second;
        }
        QCOMPARE(traced, accepted); // the trace shows what went, not what was refused
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < accepted.size() && t.elapsed() < 30000) {
            got += peer.Read(accepted.size() - got.size(), 20);
            // As the peer reads, the channel needs the event loop to send the output it still
            // holds. Without this call the loop would run into its 30 second limit.
            QCoreApplication::processEvents();
        }
        QCOMPARE(got.size(), accepted.size());
        QVERIFY(got == accepted);
    }

    void readsAndNotifications() {
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port()));
        TWatch w;
        w.Attach(c.ch.get());
        SetTraceHook(BindMethod<&TWatch::OnTrace>(&w));
        // Filled beforehand to show that Read empties the caller's buffer when there is nothing to
        // deliver.
        TBytes data = "stale";
        c.ch->Read(data);
        QVERIFY(data.isEmpty());
        QCOMPARE(c.ch->InputCount(), 0);
        QVERIFY(c.ch->Open());
        QVERIFY(peer.Accept());
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end. The bytes also check that nothing is translated on the way.
        QVERIFY(peer.Write(QByteArray("\x00R\r\xff", 4)));
        QTRY_COMPARE_WITH_TIMEOUT(w.data, 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(c.ch->InputCount(), 4, kWait);
        c.ch->Read(data);
        QCOMPARE(data, QByteArray("\x00R\r\xff", 4));
        QCOMPARE(w.trace.size(), 1);
        QCOMPARE(w.trace[0].first, int(kTraceReceived));
        QCOMPARE(w.trace[0].second, data);
        // An empty Read must leave no entry in the trace, so its size stays at 1.
        c.ch->Read(data);
        QVERIFY(data.isEmpty());
        QCOMPARE(w.trace.size(), 1);
        QVERIFY(peer.Write("more"));
        // Once the earlier bytes have been read, new ones must raise a second notification.
        QTRY_COMPARE_WITH_TIMEOUT(w.data, 2, kWait);
        for (QThread* th : w.threads)
            QCOMPARE(th, QThread::currentThread());

        peer.CloseConnection(); // waiting bytes are taken, then the close is noticed
        c.ch->Read(data);
        QTRY_COMPARE_WITH_TIMEOUT(w.closed, 1, kWait);
        QVERIFY(!c.ch->GetActive());
        c.ch->Read(data);
        QVERIFY(data.isEmpty());
        QCOMPARE(c.ch->Write("x"), 0);
    }

    void queryFromAnotherThread() {
        // The scanner's way: Query on its own thread while this thread runs the event loop.
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port()));
        QVERIFY(c.ch->Open());
        QVERIFY(peer.Accept());
        std::atomic<bool> done{false};
        TBytes reply;
        std::thread scanner([&] {
            // The checker returns 0 when the reply is complete and 1 while more is needed: "po"
            // keeps the Query waiting and "pong" ends it before the 2000 ms are over.
            c.ch->Query("ping", 2000, reply, [](const TBytes& r) -> int16_t { return r == "pong" ? 0 : 1; });
            done = true;
        });
        QCOMPARE(peer.Read(4), QByteArray("ping"));
        QVERIFY(peer.Write("po"));
        // Keeps the two halves apart, so the Query sees an incomplete reply first, and runs the
        // event loop meanwhile.
        QTest::qWait(20);
        QVERIFY(peer.Write("ng"));
        // Waiting in the event loop has to come before the join: joining at once would block the
        // thread that serves the channel. The join then makes reply safe to read here.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), kWait);
        scanner.join();
        QCOMPARE(reply, QByteArray("pong"));
    }

    void closeFromAnotherThreadEndsAQuery() {
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port()));
        TWatch w;
        w.Attach(c.ch.get());
        QVERIFY(c.ch->Open());
        QVERIFY(peer.Accept());
        std::atomic<bool> done{false};
        TBytes reply;
        std::thread scanner([&] {
            // No checker is given and no reply comes, so this Query lasts until its 800 ms are
            // used up or the close ends it.
            c.ch->Query("req", 800, reply, {});
            done = true;
        });
        QCOMPARE(peer.Read(3), QByteArray("req"));
        std::thread closer([&] { QVERIFY(c.ch->Close(false)); }); // does not wait for the Query
        closer.join();
        // The closer has finished while the Query is still running, which proves that Close did
        // not wait for it. The channel already counts as closed.
        QVERIFY(!done.load());
        QVERIFY(!c.ch->GetActive());
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), kWait);
        scanner.join();
        QVERIFY(reply.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w.closed, 1, kWait);
        // Close ran on another thread, yet the notification must arrive on the test thread. That
        // is why the count above is awaited in the event loop.
        QCOMPARE(w.threads.last(), QThread::currentThread());
    }

    void linkFlag() {
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port()));
        QVERIFY(!c.ch->GetLinkFlag());
        QVERIFY(c.ch->SetLinkFlag(true));
        QVERIFY(c.ch->GetLinkFlag());
        QVERIFY(!c.ch->GetActive()); // setting it opens nothing
        QVERIFY(c.ch->Open());
        QVERIFY(c.ch->SetLinkFlag(true));
        QVERIFY(c.ch->GetActive());
        // The return value is the new state of the flag, so false here is not a failure. Clearing
        // the flag also closes the open channel.
        QVERIFY(!c.ch->SetLinkFlag(false));
        QVERIFY(!c.ch->GetLinkFlag());
        QVERIFY(!c.ch->GetActive());
    }

    void hostAndPortOperations_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("portDelta");
        QTest::addColumn<QString>("error");
        const QString active = "Can't change value while socket is active";
        QTest::newRow("closed, new values") << false << QByteArray("192.0.2.1") << 5 << QString();
        QTest::newRow("open, same values") << true << QByteArray("127.0.0.1") << 0 << QString();
        QTest::newRow("open, new host") << true << QByteArray("127.0.0.2") << 0 << active;
        QTest::newRow("open, new port") << true << QByteArray("127.0.0.1") << 1 << active;
    }
    void hostAndPortOperations() {
        QFETCH(bool, open);
        QFETCH(QByteArray, host);
        QFETCH(int, portDelta);
        QFETCH(QString, error);
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port(), open ? ";active=1" : ""));
        QCOMPARE(c.ch->GetActive(), open);
        TWatch w;
        w.Attach(c.ch.get());
        QString msg;
        try {
            // The host is set first. If that throws, the port is not tried, so a row with an error
            // changes only one of the two values.
            c.sock->SetHost(host);
            c.sock->SetPort(uint16_t(peer.Port() + portDelta));
        } catch (const Exception& e) {
            msg = e.Message();
        }
        QCOMPARE(msg, error);
        if (error.isEmpty()) {
            // Each setter notifies once, even when the value is the same as before, which makes
            // two in both rows without an error.
            QCOMPARE(w.settings, 2);
            QCOMPARE(c.sock->GetHost(), host);
            QCOMPARE(int(c.sock->GetPort()), peer.Port() + portDelta);
        } else {
            QCOMPARE(c.sock->GetHost(), QByteArray("127.0.0.1"));
            QCOMPARE(int(c.sock->GetPort()), int(peer.Port()));
        }
        QCOMPARE(c.ch->GetActive(), open);
    }

    void settingsDialog_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("newHost"); // empty: unchanged
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("settings");
        QTest::addColumn<QString>("error");
        QTest::newRow("same values on an open channel")
            << true << QString() << true << true << 1 << QString();
        QTest::newRow("cancel") << true << "192.0.2.9" << false << false << 0 << QString();
        QTest::newRow("new host on a closed channel")
            << false << "192.0.2.9" << true << true << 1 << QString();
        QTest::newRow("new host on an open channel")
            << true << "192.0.2.9" << true << false << 0 << "Can't change value while socket is active";
    }
    void settingsDialog() {
        QFETCH(bool, open);
        QFETCH(QString, newHost);
        QFETCH(bool, confirm);
        QFETCH(bool, result);
        QFETCH(int, settings);
        QFETCH(QString, error);
        TLoopbackPeer peer;
        TChannel c(HostPort(peer.Port(), open ? ";active=1" : ""));
        TWatch w;
        w.Attach(c.ch.get());
        QString caption, shownHost, shownPort;
        // Has to be set up before the dialog is shown, because ShowSettingsDialog does not return
        // until the dialog is closed.
        vkrtest::WhenModalShown<TfTCPIPDialog>([&](TfTCPIPDialog* d) {
            caption = d->windowTitle();
            shownHost = d->txtHost->text();
            shownPort = d->sePort->text();
            if (!newHost.isEmpty()) {
                d->txtHost->clear();
                QTest::keyClicks(d->txtHost, newHost);
            }
            QTest::mouseClick(confirm ? d->cmdOK : d->cmdCancel, Qt::LeftButton);
        });
        QString msg;
        // Starts as the opposite of the expected result, so the check passes only if the call
        // really returned a value.
        bool r = !result;
        try {
            r = c.ch->ShowSettingsDialog();
        } catch (const Exception& e) {
            msg = e.Message();
        }
        QCOMPARE(caption, QString("Nastavení TCP"));
        QCOMPARE(shownHost, QString("127.0.0.1"));
        QCOMPARE(shownPort, QString::number(peer.Port()));
        QCOMPARE(msg, error);
        // When the dialog's values are rejected by an exception, nothing is returned and r says
        // nothing.
        if (error.isEmpty()) QCOMPARE(r, result);
        // A confirmed dialog notifies once for host and port together, even with the same values,
        // while the separate setters notify once each.
        QCOMPARE(w.settings, settings);
        QCOMPARE(c.sock->GetHost(),
                 result && !newHost.isEmpty() ? TextToBytes(newHost) : QByteArray("127.0.0.1"));
        QCOMPARE(c.ch->GetActive(), open);
    }

    void destroyedWhileOpenOrConnecting() {
        TLoopbackPeer peer;
        TSilentPort quiet;
        // Declared outside the block so that it outlives the channel and its counts can be read
        // afterwards.
        TWatch w;
        {
            TChannel c(HostPort(peer.Port(), ";active=1"));
            QVERIFY(c.ch->GetActive());
            QVERIFY(peer.Accept());
            w.Attach(c.ch.get());
        }
        QCOMPARE(w.closed, 0); // a channel being destroyed notifies nobody
        QVERIFY(peer.WaitForEof());
        {
            TChannel c(HostPort(quiet.Port()));
            QVERIFY(!c.ch->Open()); // the attempt outlives Open, then the channel goes
        }
        // Lets the pending connection attempt go on after its channel is gone. The wait below then
        // runs the event loop, so a late event aimed at the destroyed channel would show up here.
        QVERIFY(quiet.Drain());
        QTest::qWait(100);
    }
};

// The settings dialog needs a full application object with widgets, so the variant without a GUI
// would not do here.
QTEST_MAIN(TstTcpClient)
#include "tst_tcpclient.moc"
