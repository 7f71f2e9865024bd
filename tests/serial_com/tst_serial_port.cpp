// The COM-port channel on pseudo-terminals the test makes, mapped through
// VKRSCANER_COM<n>. No real /dev/ttyS* is opened: channels that are not mapped
// here stay closed.

#include "comm/uci_ProviderFactory.h"
#include "platform/uComPort.h"
#include "platform/uComPortTermios2.h"
#include "platform/uExceptions.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uChannelDialogs.h"
#include "support/tPty.h"
#include "support/tTestHelpers.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace vkr;
using vkrtest::TPty;

namespace {

using vkrtest::ErrorOf;

// Builds the channel by its concrete type, without the factory, so tests can reach members such as
// GetComNumber and Port and need no "provider=" key.
IPtr<TSerialPortInterface> channelOn(const TBytes& cs) {
    return MakeIntf<TSerialPortInterface>(cs);
}

// Counts the notifications of one channel and where they ran.
struct TWatch {
    // Kept as an ordered list, not as counters: the reopening test depends on "closed" coming
    // before "opened".
    QStringList events;
    // Null until the first data notification, so tests poll it both to learn that data came and to
    // check the thread it came in.
    QThread* dataThread = nullptr;
    ICommunicationInterface* dataChannel = nullptr;
    QList<QPair<int, bool>> lines;
    int settings = 0;
    // A plain pointer that holds no reference. The watch has to be destroyed or detached before
    // the channel goes, which the tests get by declaring it after the channel.
    ICommunicationInterface* ch;

    // The lists keep this object's address, so a watch must stay where it was built until detach
    // has run.
    explicit TWatch(ICommunicationInterface* c) : ch(c) {
        ch->OpenedHandlers()->Add(BindMethod<&TWatch::opened>(this));
        ch->ClosedHandlers()->Add(BindMethod<&TWatch::closed>(this));
        ch->DataReceivedHandlers()->Add(BindMethod<&TWatch::data>(this));
        ch->LineStateChangedHandlers()->Add(BindMethod<&TWatch::line>(this));
        ch->SettingsChangedHandlers()->Add(BindMethod<&TWatch::changed>(this));
    }
    ~TWatch() { detach(); }
    // Mirrors the constructor, one Remove for each Add; a handler left behind would be called on a
    // dead object. Clearing ch makes a second call do nothing, so an explicit detach can be
    // followed by the destructor.
    void detach() {
        if (!ch) return;
        ch->OpenedHandlers()->Remove(BindMethod<&TWatch::opened>(this));
        ch->ClosedHandlers()->Remove(BindMethod<&TWatch::closed>(this));
        ch->DataReceivedHandlers()->Remove(BindMethod<&TWatch::data>(this));
        ch->LineStateChangedHandlers()->Remove(BindMethod<&TWatch::line>(this));
        ch->SettingsChangedHandlers()->Remove(BindMethod<&TWatch::changed>(this));
        ch = nullptr;
    }
    void opened(ICommunicationInterface*) { events << "opened"; }
    void closed(ICommunicationInterface*) { events << "closed"; }
    // Only records the call and leaves the bytes unread in the channel.
    void data(ICommunicationInterface* c) {
        dataThread = QThread::currentThread();
        dataChannel = c;
    }
    void line(ICommunicationInterface*, int32_t n, bool s) { lines.append({n, s}); }
    void changed(ICommunicationInterface*) { ++settings; }
};

// The traffic trace, captured for one test.
struct TTraceCapture {
    QList<QPair<int, TBytes>> pieces;
    // The hook appends under this lock and the test holds it while comparing, so a call from
    // another thread cannot change the list halfway through.
    std::mutex m;
    TTraceHook saved;
    // The exchange installs this capture and hands back the hook that was there. The destructor
    // restores it, so the trace does not go on pointing at a capture that no longer exists.
    TTraceCapture() { saved = ExchangeTraceHook(TTraceHook{&TTraceCapture::hook, this}); }
    ~TTraceCapture() { SetTraceHook(saved); }
    // Static because a hook is a plain function plus a pointer; self is the capture that was
    // registered with it.
    static void hook(void* self, ICommunicationInterface*, const TBytes& data, uint8_t dir) {
        auto* t = static_cast<TTraceCapture*>(self);
        std::lock_guard<std::mutex> g(t->m);
        t->pieces.append({dir, data});
    }
};

} // namespace

// Each test that maps a pseudo-terminal uses COM numbers no other test here uses, so one test's
// mapping cannot decide another's result. A new test needs a free number too. Slots ending in
// _data supply the rows for the slot of the same name.
class TstSerialPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        InstallChannelDialogs();
        // Needed by the tests that go through CreateChannel, which finds the channel kind by its
        // provider name. Those using channelOn do not depend on it.
        QVERIFY(RegisterChannelKind(&kSerialPortKind));
    }
    void cleanupTestCase() { UnregisterProvider(&kSerialPortKind); }

    // Through the factory: a closed channel with the defaults; nothing is opened.
    void factoryDefaults() {
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=SERIAL_PORT;comport=3", ch));
        QVERIFY(!ch->GetActive());
        TBytes name, cs;
        ch->GetChannelName(name);
        QCOMPARE(name, TBytes("COM3"));
        ch->GetConnectionString(cs);
        // Keys that were not given are written out with their defaults, and the port comes last. A
        // set flag is written as -1, which matches GetDTR and GetRTS both returning true below.
        QCOMPARE(cs, TBytes("baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=3"));
        IPtr<ISerialPortInterface> s = Supports<ISerialPortInterface>(ch.get());
        QVERIFY(s);
        QCOMPARE(s->GetBaudRate(), 9600u);
        QCOMPARE(s->GetDataBits(), uint8_t(8));
        QCOMPARE(s->GetStopBits(), kStopBitsOne);
        QCOMPARE(s->GetParity(), kParityNone);
        QVERIFY(s->GetDTR() && s->GetRTS());
        QVERIFY(!s->GetCTS() && !s->GetDSR());
        QCOMPARE(s->GetInBufSize(), 10000000);
        QCOMPARE(s->GetOutBufSize(), 10000000);
        QVERIFY(ch->HasSettingsDialog());
        QCOMPARE(ch->InputCount(), 0);
        // Starts non-empty to show that Read on a closed channel clears its output instead of
        // leaving old text in it.
        TBytes data = "x";
        ch->Read(data);
        QVERIFY(data.isEmpty());
    }

    void portNumberForms_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("number");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<uint>("baud");
        QTest::newRow("bare COM5") << QByteArray("COM5") << 5 << QByteArray("COM5") << 9600u;
        QTest::newRow("bare com5") << QByteArray("com5") << 5 << QByteArray("COM5") << 9600u;
        // A bare "COMn" counts only when it is the whole text. With another key after it the
        // number stays 0, which is named "COM unknown", while the other key is still applied.
        QTest::newRow("COM5 with more keys")
            << QByteArray("COM5;baudrate=19200") << 0 << QByteArray("COM unknown") << 19200u;
        QTest::newRow("comport=0") << QByteArray("comport=0") << 0 << QByteArray("COM unknown") << 9600u;
        QTest::newRow("comport wins over COM")
            << QByteArray("COM7;comport=8") << 8 << QByteArray("COM8") << 9600u;
        QTest::newRow("COMPORT in capitals")
            << QByteArray("COMPORT=12;BAUDRATE=1200") << 12 << QByteArray("COM12") << 1200u;
        // The port number is 16 bits wide, so 65535 is the last that fits; badPortNumbers covers
        // 65536.
        QTest::newRow("largest number")
            << QByteArray("comport=65535") << 65535 << QByteArray("COM65535") << 9600u;
    }
    void portNumberForms() {
        QFETCH(QByteArray, text);
        QFETCH(int, number);
        QFETCH(QByteArray, name);
        QFETCH(uint, baud);
        auto ch = channelOn(text);
        QCOMPARE(int(ch->GetComNumber()), number);
        TBytes n;
        ch->GetChannelName(n);
        QCOMPARE(n, name);
        QCOMPARE(ch->GetBaudRate(), baud);
    }

    // "device=" names any device, outside the COM numbers' blocks too; it stands for itself in
    // the name and the connection string, and an open channel moves to another device at once.
    void devicePathKey() {
        // Neither pair is given a COM number at first, so the channel can only reach them by path.
        TPty a, b;
        QVERIFY(a.ok() && b.ok());
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=SERIAL_PORT;device=" + a.path + ";baudrate=19200", ch));
        TBytes name, cs;
        ch->GetChannelName(name);
        QCOMPARE(name, a.path);
        ch->GetConnectionString(cs);
        QCOMPARE(cs, "baudrate=19200;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;device=" + a.path);
        QVERIFY2(ch->Open(), qPrintable(ch->LastOpenError()));
        // Waits up to 10 seconds for the far end to become readable, then expects a single read to
        // bring exactly the data. That suits the one-byte writes here; longer data could arrive in
        // pieces and would fail.
        auto arrives = [](const TPty& pty, const QByteArray& data) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return false;
            char buf[16];
            return ::read(pty.master, buf, sizeof buf) == data.size() &&
                   QByteArray(buf, int(data.size())) == data;
        };
        ch->Write("1");
        QVERIFY(arrives(a, "1"));
        ch->SetConnectionString("device=" + b.path);
        QVERIFY(ch->GetActive());
        ch->Write("2");
        QVERIFY(arrives(b, "2"));
        // Back to a COM number while open: the channel moves to that port, once.
        TPty c;
        QVERIFY(c.ok());
        qputenv("VKRSCANER_COM93", c.path);
        // QVERIFY leaves the function on failure, so the variable is removed by a guard; otherwise
        // COM93 would stay mapped for the rest of the process.
        const auto unset = qScopeGuard([] { qunsetenv("VKRSCANER_COM93"); });
        ch->SetConnectionString("comport=93");
        QVERIFY2(ch->GetActive(), qPrintable(ch->LastOpenError()));
        ch->Write("3");
        QVERIFY(arrives(c, "3"));
        ch->Close(false);
        // The channel is closed by now, so this changes only the settings and COM3 is not opened.
        // The device path must give way in both the name and the connection string.
        ch->SetConnectionString("comport=3"); // a COM number again
        ch->GetChannelName(name);
        QCOMPARE(name, TBytes("COM3"));
        ch->GetConnectionString(cs);
        QVERIFY(cs.endsWith(";comport=3"));
    }

    void badPortNumbers_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a number")
            << QByteArray("comport=three;baudrate=1200") << "'three' is not a valid integer value";
        QTest::newRow("above 65535") << QByteArray("comport=65536;baudrate=1200") << "Range check error";
        QTest::newRow("negative") << QByteArray("comport=-1;baudrate=1200") << "Range check error";
    }
    // Keys are applied from left to right and the first bad one raises. With
    // "comport=65536;baudrate=1200" the port number fails, so the rate stays 9600 and no settings
    // change is announced. The factory passes on the same error and leaves its output pointer
    // null.
    void badPortNumbers() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        auto ch = channelOn({});
        TWatch w(ch->AsChannel());
        QCOMPARE(ErrorOf([&] { ch->SetConnectionString(text); }), error);
        QCOMPARE(ch->GetBaudRate(), 9600u); // the keys after it were not applied
        QCOMPARE(w.settings, 0);
        IPtr<ICommunicationInterface> made;
        QCOMPARE(ErrorOf([&] { CreateChannel("provider=SERIAL_PORT;" + text, made); }), error);
        QVERIFY(!made);
    }

    // Values the line cannot carry are refused where they are set.
    void unsupportedDataBits() {
        auto ch = channelOn("comport=1");
        // The bad key comes first, so "dtr=0" is never reached and DTR keeps its default.
        QCOMPARE(ErrorOf([&] { ch->SetConnectionString("databits=4;dtr=0"); }),
                 QStringLiteral("4 data bits are not supported: a serial line here has 5 to 8 data bits"));
        QVERIFY(ch->GetDTR());
        QCOMPARE(ch->GetDataBits(), uint8_t(8));
        QCOMPARE(ErrorOf([&] { ch->SetStopBits(3); }), QStringLiteral("Range check error"));
        QCOMPARE(ErrorOf([&] { ch->SetParity(5); }), QStringLiteral("Range check error"));
    }

    void openFailuresNeverRaise_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("number 0") << QByteArray("comport=0") << "No COM port number is selected";
        QTest::newRow("unmapped number") << QByteArray("comport=400") << "COM400 is not mapped to a device";
        // "%1" stands for the path of the pseudo-terminal, which is known only once the test has
        // made it; the test body fills it in.
        QTest::newRow("1.5 stop bits with 8 data bits")
            << QByteArray("comport=50;stopbits=1.5")
            << "COM50 (%1): 1.5 stop bits are possible only with 5 data bits";
        QTest::newRow("parity the line refuses")
            << QByteArray("comport=50;parity=even") << "COM50 (%1) does not support even parity";
        // Here the channel is asked to open while it is still being built. The constructor must
        // not raise either: the channel just ends up closed.
        QTest::newRow("active key") << QByteArray("comport=0;active=1") << "No COM port number is selected";
    }
    void openFailuresNeverRaise() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        TPty pty;
        // Mapped for all the rows, also those that name another port, because the successful Open
        // at the end uses COM50.
        pty.MapAs(50);
        auto ch = channelOn(text);
        TWatch w(ch->AsChannel());
        QVERIFY(!ch->Open());
        QVERIFY(!ch->GetActive());
        ICommunicationInterface* asChannel = ch->AsChannel(); // the reason is the channel's, for any kind
        QCOMPARE(asChannel->LastOpenError(), QString(error).replace("%1", QString::fromLocal8Bit(pty.path)));
        QVERIFY(!ch->SetActive(true));
        QVERIFY(!w.events.contains("opened"));
        // A good Open clears it.
        ch->SetConnectionString("comport=50;stopbits=1;parity=none");
        QVERIFY(ch->Open());
        QVERIFY(asChannel->LastOpenError().isEmpty());
    }

    // Close returns true only if it closed an open port: false before the first Open, true after
    // it, false when repeated. Open and SetActive(true) on an open port succeed without a second
    // "opened", so the list holds just two events.
    void openAndCloseResults() {
        TPty pty;
        pty.MapAs(51);
        auto ch = channelOn("comport=51");
        TWatch w(ch->AsChannel());
        QVERIFY(!ch->Close(false)); // not open
        QVERIFY(ch->Open());
        QVERIFY(ch->GetActive());
        QVERIFY(ch->Open()); // open already: stays open
        QVERIFY(ch->SetActive(true));
        QVERIFY(ch->Close(false));
        QVERIFY(!ch->GetActive());
        QVERIFY(!ch->Close(true));
        QCOMPARE(w.events, QStringList({"opened", "closed"}));
        QVERIFY(ch->SetActive(true));
        QVERIFY(!ch->SetLinkFlag(false)); // clearing the link flag closes
        QVERIFY(!ch->GetActive());
    }

    // Each open applies the baud rate again, so CharTime matches the line.
    void charTimeFollowsTheLine() {
        TPty pty;
        pty.MapAs(52);
        auto ch = channelOn("comport=52");
        QCOMPARE(ch->GetCharTime(), 0.0); // no baud rate set through the channel yet
        QVERIFY(ch->Open());
        // Ten bit times in milliseconds: 1000 / 9600 * 10 is about 1.04. At 19200 baud it halves
        // to about 0.52.
        QCOMPARE(ch->GetCharTime(), 1000.0 / 9600 * 10);
        ch->SetBaudRate(19200);
        QCOMPARE(ch->GetCharTime(), 0.52083333333333337);
        QCOMPARE(ch->GetBaudRate(), 19200u);
        uint32_t speed = 0;
        // Line settings belong to the terminal, not to one descriptor, so the test's own slave
        // descriptor shows the speed the channel has set.
        QCOMPARE(detail::GetTermiosSpeed(pty.slave, speed), 0);
        QCOMPARE(speed, 19200u); // applied to the open port at once
        QVERIFY_THROWS_EXCEPTION(ERangeError, ch->SetBaudRate(0));
        // The refused rate has not disturbed the character time of the last good one.
        QCOMPARE(ch->GetCharTime(), 0.52083333333333337);
    }

    void writeAndReadAreTraced() {
        TPty pty;
        pty.MapAs(53);
        auto ch = channelOn("comport=53");
        QVERIFY(ch->Open());
        TTraceCapture trace;
        QCOMPARE(ch->Write("hello"), 5);
        QCOMPARE(pty.ReadExactly(5), QByteArray("hello"));
        pty.WriteAll("world");
        // Waits until the whole word is there, so that one Read takes it and the trace gets one
        // received piece instead of several.
        QTRY_COMPARE_WITH_TIMEOUT(ch->InputCount(), 5, 10000);
        TBytes got;
        ch->Read(got);
        QCOMPARE(got, TBytes("world"));
        std::lock_guard<std::mutex> g(trace.m);
        QCOMPARE(trace.pieces.size(), 2);
        QCOMPARE(trace.pieces[0], (QPair<int, TBytes>(kTraceSent, "hello")));
        QCOMPARE(trace.pieces[1], (QPair<int, TBytes>(kTraceReceived, "world")));
    }

    // Covers the bytes a terminal would normally act on, such as carriage return, Ctrl-C and the
    // XON/XOFF pair. They get through unchanged only if the port is opened in raw mode without
    // software flow control.
    void everyByteValueBothWays() {
        TPty pty;
        pty.MapAs(54);
        auto ch = channelOn("comport=54;baudrate=115200");
        QVERIFY(ch->Open());
        TBytes all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QCOMPARE(ch->Write(all), 256);
        QCOMPARE(pty.ReadExactly(256), all);
        TBytes back = all;
        // Sent back in reverse order, so an echo of the channel's own bytes could not pass for the
        // answer.
        std::reverse(back.begin(), back.end());
        pty.WriteAll(back);
        TBytes got;
        // The lambda runs again on each try and adds to got, since the 256 bytes may arrive in
        // several chunks. Stopping at 256 or more, not at exactly 256, lets surplus bytes reach
        // the comparison and fail it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                TBytes chunk;
                ch->Read(chunk);
                got += chunk;
                return got.size() >= 256;
            }(),
            10000);
        QCOMPARE(got, back);
    }

    void emptyWriteSendsNothing() {
        TPty pty;
        pty.MapAs(55);
        auto ch = channelOn("comport=55");
        QCOMPARE(ch->Write(TBytes()), 0); // closed: still nothing to send, nothing raised
        QVERIFY(ch->Open());
        QCOMPARE(ch->Write(TBytes()), 0);
        // The marker byte shows where the output begins: if the empty write had sent anything, it
        // would arrive before "Z". Listening a little longer shows that nothing follows it.
        QCOMPARE(ch->Write("Z"), 1);
        QCOMPARE(pty.ReadExactly(1), QByteArray("Z"));
        QVERIFY(pty.ReadFor(100).isEmpty());
    }

    void writeOnAClosedPortRaisesAndReleasesTheLock() {
        auto ch = channelOn("comport=56");
        QVERIFY(ErrorOf([&] { ch->Write("abc"); }).startsWith("Write error: COM56 is not open"));
        bool took = false;
        // The lock is tried from a second thread because a lock that its owner may take again
        // would let this thread in even if Write had kept it. The join makes the plain bool
        // readable afterwards.
        std::thread other([&] {
            took = ch->TryLock();
            if (took) ch->Unlock();
        });
        other.join();
        QVERIFY(took);
    }

    void purgeDiscardsWaitingInput() {
        TPty pty;
        pty.MapAs(57);
        auto ch = channelOn("comport=57");
        QVERIFY(ch->Open());
        pty.WriteAll("stale");
        // The bytes must have arrived before the purge. Otherwise they could come in after it and
        // the count would not be zero.
        QTRY_COMPARE_WITH_TIMEOUT(ch->InputCount(), 5, 10000);
        ch->PurgeInput();
        ch->PurgeOutput();
        QCOMPARE(ch->InputCount(), 0);
    }

    void dataNotificationRunsInTheMainThread() {
        TPty pty;
        pty.MapAs(58);
        auto ch = channelOn("comport=58");
        TWatch w(ch->AsChannel());
        QVERIFY(ch->Open());
        pty.WriteAll("ping");
        // The wait also runs this thread's event loop, which a notification posted to the main
        // thread needs in order to be delivered.
        QTRY_VERIFY_WITH_TIMEOUT(w.dataThread != nullptr, 10000);
        QCOMPARE(w.dataThread, QThread::currentThread());
        QCOMPARE(w.dataChannel, ch->AsChannel());
    }

    // Made in a thread without an event loop, the channel still notifies in the main thread.
    void channelMadeInAPlainThread() {
        // Qt reports misuse of objects across threads only as warnings, so any warning fails this
        // test.
        QTest::failOnWarning(QRegularExpression(".*"));
        TPty pty;
        pty.MapAs(69);
        IPtr<TSerialPortInterface> ch;
        // The creating thread has ended before the port is opened. Events posted to an object that
        // still belonged to that thread would never be delivered.
        std::thread([&] { ch = channelOn("comport=69"); }).join();
        TWatch w(ch->AsChannel());
        QVERIFY(ch->Open());
        pty.WriteAll("x");
        QTRY_VERIFY_WITH_TIMEOUT(w.dataThread != nullptr, 10000);
        QCOMPARE(w.dataThread, QThread::currentThread());
    }

    // The component's line events reach the line-state notification with the channel's numbers.
    void lineEventsCarryLineNumbers() {
        auto ch = channelOn("comport=59");
        TWatch w(ch->AsChannel());
        // The signals are emitted by hand on a port that was never opened, so no device is needed.
        // The handlers run within the emit, which is why the list is compared without waiting.
        emit ch->Port().RlsdChanged(true);
        emit ch->Port().CtsChanged(true);
        emit ch->Port().DsrChanged(false);
        emit ch->Port().RingDetected(true);
        QCOMPARE(w.lines, (QList<QPair<int, bool>>{{0, true}, {1, true}, {3, false}, {4, true}}));
        QCOMPARE(SerialLineName(0), TBytes("RTS"));
        QCOMPARE(SerialLineName(2), TBytes("DTR"));
        QCOMPARE(SerialLineName(4), TBytes("RING"));
    }

    // A pseudo-terminal has no modem lines. DTR and RTS must still read back as they were set, CTS
    // and DSR read as off, and setting the outputs must not close the channel.
    void modemOutputsOnAPseudoTerminal() {
        TPty pty;
        pty.MapAs(60);
        auto ch = channelOn("comport=60;dtr=0;rts=0");
        QVERIFY(ch->Open());
        QVERIFY(!ch->GetDTR() && !ch->GetRTS());
        ch->SetDTR(true);
        ch->SetRTS(true);
        QVERIFY(ch->GetDTR() && ch->GetRTS());
        QVERIFY(!ch->GetCTS() && !ch->GetDSR());
        QVERIFY(ch->GetActive());
    }

    void bufferSizesWhileOpen() {
        TPty pty;
        pty.MapAs(61);
        auto ch = channelOn("comport=61");
        QVERIFY(ch->Open());
        // The refused size leaves the old value in place; the same kind of change is accepted once
        // the port is closed.
        QCOMPARE(ErrorOf([&] { ch->SetInBufSize(10); }),
                 QStringLiteral("The port must be closed to change its buffer size"));
        QCOMPARE(ch->GetInBufSize(), 10000000);
        ch->Close(false);
        ch->SetOutBufSize(20);
        QCOMPARE(ch->GetOutBufSize(), 20);
    }

    // Another port number on an open channel: closed, switched, opened on the new port.
    void portNumberChangeReopens() {
        TPty a, b;
        a.MapAs(62);
        b.MapAs(63);
        auto ch = channelOn("comport=62");
        QVERIFY(ch->Open());
        // Attached after Open, so the first "opened" is not in the list and the events below come
        // from the changes of port number alone.
        TWatch w(ch->AsChannel());
        ch->SetConnectionString("comport=62"); // the same number changes nothing
        QVERIFY(w.events.isEmpty());
        ch->SetConnectionString("comport=63");
        QCOMPARE(w.events, QStringList({"closed", "opened"}));
        QVERIFY(ch->GetActive());
        ch->Write("b");
        QCOMPARE(b.ReadExactly(1), QByteArray("b"));
        // The channel does not fall back to COM63: it keeps the new number, as the name shows, and
        // only "closed" is added.
        ch->SetConnectionString("comport=401"); // cannot be opened: the channel ends up closed
        QVERIFY(!ch->GetActive());
        QCOMPARE(w.events, QStringList({"closed", "opened", "closed"}));
        TBytes name;
        ch->GetChannelName(name);
        QCOMPARE(name, TBytes("COM401"));
    }

    // The first deadline of a Query grows by (request length + 5) character times.
    void queryDeadlinesUseTheCharTime() {
        TPty pty;
        pty.MapAs(64);
        auto ch = channelOn("comport=64;baudrate=500"); // 20 ms a character
        QVERIFY(ch->Open());
        const TBytes request(10, 'q');
        const int64_t floor =
            TCommunicationInterface::FirstDeadlineSpan(75, request.size(), ch->GetCharTime());
        // (10 + 5) characters of 20 ms make 300 ms, so the silent Query has to last at least 375
        // ms. A pseudo-terminal does not slow bytes down to the baud rate, so this time comes from
        // the computed deadline alone.
        QCOMPARE(floor, 75 + 15 * 20);
        TBytes reply;
        const uint32_t t0 = GetTickCount();
        ch->Query(request, 75, reply, {}); // silent line: runs to the deadline
        // Unsigned subtraction gives the right span even if the tick counter wraps between the two
        // readings.
        const uint32_t took = GetTickCount() - t0;
        QVERIFY2(took >= floor, qPrintable(QString::number(took)));
        // The upper limit is wide on purpose: it catches a Query that hangs without failing on a
        // busy machine.
        QVERIFY2(took < floor + 10000, qPrintable(QString::number(took)));
        QVERIFY(reply.isEmpty());
        QCOMPARE(pty.ReadExactly(10), QByteArray(request));
    }

    // Close from the main thread while another thread is inside a Query waits
    // for the exchange to end. The far end answers from the querying thread once
    // Close is on its way; the long timeout only matters if the main thread is
    // held up, since the answer ends the Query a chunk deadline later.
    void closeWaitsForAQueryInProgress() {
        TPty pty;
        pty.MapAs(65);
        auto ch = channelOn("comport=65;baudrate=115200");
        QVERIFY(ch->Open());
        std::atomic<bool> inside{false}, closing{false}, answered{false};
        std::atomic<uint32_t> queryEnd{0};
        TBytes reply;
        std::thread scanner([&] {
            // Query calls this check while it waits, even before any data has come; the first call
            // sets inside. Once closing is set, the exchange on answered lets just one call send
            // the answer, so the reply holds it only once.
            ch->Query("req", 20000, reply, [&](const TBytes&) -> int16_t {
                inside = true;
                if (closing.load() && !answered.exchange(true)) pty.WriteAll("answer");
                return 1; // never complete: ends a chunk deadline after the answer
            });
            queryEnd = GetTickCount();
        });
        QTRY_VERIFY_WITH_TIMEOUT(inside.load(), 10000);
        // Set before Close, because Close blocks this thread until the Query is over; set
        // afterwards, the answer would not be sent until the 20-second timeout had run out.
        closing = true;
        QVERIFY(ch->Close(false));
        const uint32_t closeEnd = GetTickCount();
        scanner.join();
        QVERIFY(queryEnd.load() != 0);
        // Equal ticks pass as well, since both moments can fall within the same millisecond.
        QVERIFY(!TickAfter(queryEnd.load(), closeEnd)); // the Query was over before Close went on
        QCOMPARE(reply, TBytes("answer"));
        QVERIFY(!ch->GetActive());
    }

    // The far end goes away in the middle of a run of exchanges: the channel
    // reports closed, the run ends, nothing crashes.
    void farEndVanishingMidRun() {
        auto pty = std::make_unique<TPty>();
        pty->MapAs(66);
        auto ch = channelOn("comport=66;baudrate=115200");
        TWatch w(ch->AsChannel());
        QVERIFY(ch->Open());
        std::atomic<bool> stop{false};
        std::atomic<int> exchanges{0};
        // The far end answers each request until it goes.
        std::thread peer([&, master = pty->master] {
            while (!stop.load()) {
                // The 20 ms limit lets the loop notice stop when no request comes.
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buf[256];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                if (::write(master, buf, size_t(n)) < 0) break;
            }
        });
        std::atomic<bool> runEnded{false};
        std::thread scanner([&] {
            // The count is only a backstop; normally the loop ends when the channel reports
            // closed.
            for (int i = 0; i < 100000 && ch->GetActive(); ++i) {
                try {
                    // Held for one exchange at a time and released between rounds, so another
                    // thread can get at the channel.
                    TChannelLock lock(ch->AsChannel());
                    TBytes reply;
                    // The peer echoes the five bytes of "probe", so a reply of five bytes is
                    // complete and the check returns 0.
                    ch->Query("probe", 75, reply,
                              [](const TBytes& r) -> int16_t { return r.size() >= 5 ? 0 : 1; });
                    if (!reply.isEmpty()) ++exchanges;
                } catch (const Exception&) {
                    // A write into the vanished line: the scan's own error path.
                }
            }
            runEnded = true;
        });
        // Several answered exchanges first, so that the line really breaks in the middle of a
        // working run.
        QTRY_VERIFY_WITH_TIMEOUT(exchanges.load() >= 5, 20000);
        stop = true;
        // The peer has to be finished before the master is closed, or it could poll or read a
        // descriptor number that is closed or already reused.
        peer.join();
        pty->CloseMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!ch->GetActive(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(runEnded.load(), 10000);
        scanner.join();
        // The channel can read as inactive before the notification has been delivered, so the
        // events are waited for too.
        QTRY_COMPARE_WITH_TIMEOUT(w.events, QStringList({"opened", "closed"}), 10000);
        QVERIFY(!ch->Close(false));
        QCOMPARE(ch->InputCount(), 0);
        TBytes reply = "x";
        // Unlike Write, a Query on a closed channel does not raise; it returns with the reply
        // emptied.
        ch->Query("again", 75, reply, {});
        QVERIFY(reply.isEmpty());
        // The slave device disappears with its master, so the path leads nowhere, and the failed
        // Open adds no event.
        QVERIFY(!ch->Open()); // the pair is gone
        QCOMPARE(w.events, QStringList({"opened", "closed"}));
    }

    void destructionClosesWhileWhole() {
        TPty pty;
        pty.MapAs(67);
        int closedCalls = 0;
        struct TCount {
            int* n;
            void hit(ICommunicationInterface*) { ++*n; }
        } count{&closedCalls};
        {
            auto ch = channelOn("comport=67");
            QVERIFY(ch->Open());
            // The counter is declared outside the block because the handler is called while the
            // channel is being destroyed at its end. One call is expected, although nobody calls
            // Close.
            ch->SetOnClosed(BindMethod<&TCount::hit>(&count));
        }
        QCOMPARE(closedCalls, 1);
        auto again = channelOn("comport=67");
        QVERIFY(again->Open()); // the device was released
    }

    // The last reference goes in another thread while the port is open.
    void destructionInAnotherThread() {
        TPty pty;
        pty.MapAs(68);
        auto ch = channelOn("comport=68");
        QVERIFY(ch->Open());
        // Leaves input pending, so a data notification may be on its way when the channel is
        // destroyed.
        pty.WriteAll("data for nobody");
        // The sole reference moves into the lambda, so the assignment destroys the channel in that
        // thread. Without mutable the captured pointer could not be reset.
        std::thread t([c = std::move(ch)]() mutable { c = nullptr; });
        t.join();
        QCoreApplication::processEvents(); // the port object is freed in its own thread
        // Without a running event loop, processEvents does not carry out deferred deletions, so
        // they are sent explicitly. The Open that follows shows the device is free again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto again = channelOn("comport=68");
        QVERIFY(again->Open());
    }

    void boundToASettingsElement() {
        QDomDocument doc;
        QDomElement node = doc.createElement("CI");
        node.setAttribute("connectionstring", "comport=9;baudrate=2400");
        doc.appendChild(node);
        {
            // QDomElement is a handle to shared data, so what the channel writes to its element
            // shows up in node. The text is read after the channel has gone and holds the new
            // rate, the untouched defaults and the port.
            IPtr<TSerialPortInterface> ch = MakeIntf<TSerialPortInterface>(node, nullptr);
            QCOMPARE(ch->GetComNumber(), uint16_t(9));
            QCOMPARE(ch->GetBaudRate(), 2400u);
            ch->SetBaudRate(4800);
        }
        QCOMPARE(node.attribute("connectionstring"),
                 QStringLiteral("baudrate=4800;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1;comport=9"));
    }
};

// Creates a QCoreApplication without a GUI; the notifications need its event loop in the main
// thread.
QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serial_port.moc"
