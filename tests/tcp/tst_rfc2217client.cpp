// The RFC 2217 client channel against a converter of the test's own on loopback: the line
// settings it sends, converters that refuse them, Telnet commands split across reads and in
// the middle of replies, 0xFF bytes both ways, purges, settings changed on the open channel,
// the keys of its connection string.

#include "comm/uci_ProviderFactory.h"
#include "platform/uExceptions.h"
#include "protocols/uTornex97.h"
#include "serial/uci_ISerialPortInterface.h"
#include "support/tLoopbackPeer.h"
#include "tcp/tRfc2217Peer.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include <QElapsedTimer>
#include <QtTest>

#include <unistd.h>

using namespace vkr;
using vkrtest::TRfc2217Peer;

// Pits the channel against a peer that runs on its own thread, so what one side sends can be
// compared with what the other recorded. A test usually sets up the peer, wraps a channel to it in
// TChannel, opens it, then checks the peer's commands, negotiations and data or the channel's
// bytes, events and error text. Because the peer records asynchronously, a test waits for a count
// of commands or bytes before it looks. The peer is declared before the channel, so the channel is
// torn down while the peer still lives. The metatype lets data rows carry the peer's mode.
Q_DECLARE_METATYPE(vkrtest::TRfc2217Peer::TMode)

namespace {

// Compared word for word with LastOpenError, so it has to follow the channel's own message. It
// stands for a converter that was reached but did not take the settings; noConverter checks that a
// failed connection is not reported this way.
const QString kRefused = QStringLiteral("the converter does not accept RFC 2217 line settings");

// One channel seen three ways: ch for the common calls, line for the serial settings, obj for the
// socket underneath. The handlers are bound to this object's address, so it must stay where it was
// constructed for as long as they are registered.
struct TChannel {
    IPtr<ICommunicationInterface> ch;
    // Plain pointer into the object that ch and line refer to; it owns nothing. Only WaitRaw needs
    // it, to look at the socket below the Telnet parsing.
    TRfc2217ClientInterface* obj = nullptr;
    ISerialPortInterfacePtr line;
    int opened = 0, closed = 0;
    // Line changes in order of arrival, as (line number, new state). A modem state with CTS and
    // DSR raised gives (1, true) and (3, true); the line-state notifications in these tests add no
    // entry.
    QList<QPair<int, bool>> lineStates;

    explicit TChannel(const TBytes& cs) {
        ch = CreateRfc2217ClientChannel(cs);
        line = Supports<ISerialPortInterface>(ch.get());
        obj = dynamic_cast<TRfc2217ClientInterface*>(line.get());
        ch->OpenedHandlers()->Add(BindMethod<&TChannel::OnOpened>(this));
        ch->ClosedHandlers()->Add(BindMethod<&TChannel::OnClosed>(this));
        ch->LineStateChangedHandlers()->Add(BindMethod<&TChannel::OnLine>(this));
    }
    ~TChannel() {
        // The handlers go first, so the forced close below cannot call back into an object that is
        // being destroyed.
        ch->OpenedHandlers()->Remove(BindMethod<&TChannel::OnOpened>(this));
        ch->ClosedHandlers()->Remove(BindMethod<&TChannel::OnClosed>(this));
        ch->LineStateChangedHandlers()->Remove(BindMethod<&TChannel::OnLine>(this));
        ch->Close(true);
    }
    void OnOpened(ICommunicationInterface*) { ++opened; }
    void OnClosed(ICommunicationInterface*) { ++closed; }
    void OnLine(ICommunicationInterface*, int32_t l, bool s) { lineStates.append({l, s}); }

    // Waits, without running the event loop, until the socket holds n bytes not yet read.
    bool WaitRaw(qsizetype n, int timeoutMs = 10000) {
        QElapsedTimer t;
        t.start();
        // Counts raw bytes from the wire, Telnet escapes and commands included, and takes none of
        // them: a doubled 0xFF counts as 2 here but as 1 in ReadData. The bytes stay in the socket
        // for the read or purge under test.
        while (obj->Socket().ReceiveLength() < n) {
            if (t.elapsed() > timeoutMs) return false;
            ::usleep(2000);
        }
        return true;
    }
    // Reads until n data bytes came or the time is up.
    TBytes ReadData(qsizetype n, int timeoutMs = 10000) {
        // May return fewer than n bytes when time runs out, or more when the last read brought
        // extra, so callers compare the whole result and not just its length.
        TBytes all;
        QElapsedTimer t;
        t.start();
        while (all.size() < n && t.elapsed() < timeoutMs) {
            if (ch->InputCount() > 0) {
                TBytes d;
                ch->Read(d);
                all += d;
            } else {
                ::usleep(2000);
            }
        }
        return all;
    }
};

// Builds binary strings from numbers. Zero bytes are kept, as in {0, 0, 0x25, 0x80}, where a plain
// string literal would be cut at the first zero.
QByteArray Bytes(std::initializer_list<int> b) {
    QByteArray r;
    for (int x : b)
        r.append(char(x));
    return r;
}

// The peer sends a reply exactly as given, so data holding 0xFF has to be doubled beforehand: 41
// FF 42 becomes 41 FF FF 42. The argument is a copy, so the caller's reply stays unescaped for the
// comparison.
TBytes EscapedIac(TBytes data) {
    return data.replace("\xff", "\xff\xff");
}

// A format-97 reply whose data and checksum hold 0xFF.
TBytes ReplyWithFfChecksum() {
    // Varies the third data byte until the second byte from the end, the checksum, comes out as
    // 0xFF, and returns the first such frame. The result is empty if no value fits, which the
    // caller checks.
    for (int x = 0; x < 256; ++x) {
        const TBytes f = Tornex97Frame(0x21, 0x02, 0x80, Bytes({0xff, 0x41, x}));
        if (uint8_t(f[f.size() - 2]) == 0xff) return f;
    }
    return {};
}

// Collects the trace as (direction, data) pieces. The list is static and so shared by every
// instance: a test has to clear it before installing the hook.
struct TTraceRecord {
    static inline QList<QPair<int, TBytes>> pieces;
    void Hook(ICommunicationInterface*, const TBytes& data, uint8_t dir) { pieces.append({dir, data}); }
};

} // namespace

// The tests share only process-wide state: the registered channel kinds, the trace hook and the
// list of trace pieces. Peers and channels are made afresh in each test, so one failure leaves no
// open connection to the next.
class TstRfc2217Client : public QObject {
    Q_OBJECT
private slots:
    // Only keys and badValues create channels through the factory, which has to know the kinds
    // first; TChannel calls the creating function directly. The serial kind is here because
    // badValues compares error messages with it.
    void initTestCase() {
        QVERIFY(RegisterChannelKind(&kRfc2217ClientKind));
        QVERIFY(RegisterChannelKind(&kSerialPortKind));
    }
    void cleanupTestCase() {
        UnregisterProvider(&kRfc2217ClientKind);
        UnregisterProvider(&kSerialPortKind);
    }

    // The written column is the normalized connection string: fixed key order, one spelling per
    // value, defaults filled in. The character time is in milliseconds and always reckons 10 bits:
    // 19200 baud gives 1000 / 19200 * 10, about 0.52, even with 7 data bits, parity and 2 stop
    // bits, which make 11 bits on the line.
    void keys_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<double>("charTime");
        // Nothing needs to listen at this address, since the test creates channels and never opens
        // them.
        const QByteArray base = "provider=RFC2217_CLIENT;host=10.1.2.3;port=4001;";
        QTest::newRow("defaults") << QByteArray()
                                  << base + "baudrate=9600;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1"
                                  << 1000.0 / 9600 * 10;
        // Several spellings end in one: DTR=false and Rts=0 are both written as 0, and StopBits=2
        // as Two.
        QTest::newRow("names in any case")
            << QByteArray(";BaudRate=19200;DATABITS=7;Parity=even;StopBits=2;DTR=false;Rts=0")
            << base + "baudrate=19200;databits=7;stopbits=Two;parity=Even;dtr=0;rts=0" << 1000.0 / 19200 * 10;
        QTest::newRow("1,5 stop bits, 5 data bits")
            << QByteArray(";stopbits=1,5;databits=5;parity=SPACE")
            << base + "baudrate=9600;databits=5;stopbits=OneAndHalf;parity=Space;dtr=-1;rts=-1"
            << 1000.0 / 9600 * 10;
        QTest::newRow("names of the serial channel") << QByteArray(";stopbits=OneAndHalf;parity=mark")
                                                     << base + "baudrate=9600;databits=8;stopbits=OneAndHalf;"
                                                               "parity=Mark;dtr=-1;rts=-1"
                                                     << 1000.0 / 9600 * 10;
        // Unknown stop bits and parity are passed over and leave One and None in force, while the
        // valid baud rate beside them still applies. The other keys are stricter: badValues
        // expects an error for a bad baud rate, data bits, DTR or RTS.
        QTest::newRow("unknown stop bits and parity keep theirs")
            << QByteArray(";stopbits=3;parity=X;baudrate=115200")
            << base + "baudrate=115200;databits=8;stopbits=One;parity=None;dtr=-1;rts=-1"
            << 1000.0 / 115200 * 10;
        // A repeated key does not override the earlier one: 1200 stays and 19200 is ignored.
        QTest::newRow("the first entry counts") << QByteArray(";baudrate=1200;baudrate=19200")
                                                << base + "baudrate=1200;databits=8;stopbits=One;parity=None;"
                                                          "dtr=-1;rts=-1"
                                                << 1000.0 / 1200 * 10;
    }
    void keys() {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, written);
        QFETCH(double, charTime);
        IPtr<ICommunicationInterface> ch;
        // The provider name is matched without regard to case; it is given in lower case here and
        // expected back in upper case.
        QVERIFY(CreateChannel("provider=rfc2217_client;host=10.1.2.3;port=4001" + keys, ch));
        QVERIFY(!ch->GetActive());
        TBytes text;
        ch->GetConnectionString(text);
        QCOMPARE(text, written);
        QCOMPARE(ch->GetCharTime(), charTime);
        // What it writes makes the same channel again.
        IPtr<ICommunicationInterface> again;
        QVERIFY(CreateChannel(text, again));
        TBytes text2;
        again->GetConnectionString(text2);
        QCOMPARE(text2, written);
    }

    // Values are refused as the COM-port channel refuses them, with its messages.
    void badValues_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("baud rate no number") << QByteArray("baudrate=fast");
        QTest::newRow("negative baud rate") << QByteArray("baudrate=-1");
        QTest::newRow("baud rate 0") << QByteArray("baudrate=0");
        QTest::newRow("4 data bits") << QByteArray("databits=4");
        QTest::newRow("9 data bits") << QByteArray("databits=9");
        QTest::newRow("data bits beyond a byte") << QByteArray("databits=300");
        QTest::newRow("dtr yes") << QByteArray("dtr=yes");
        QTest::newRow("rts no word") << QByteArray("rts=maybe");
    }
    void badValues() {
        QFETCH(QByteArray, entry);
        // Turns the outcome of creating a channel into text, so that two providers can be
        // compared. A value that is accepted gives a marker text instead of a message.
        auto messageOf = [](const TBytes& cs) {
            IPtr<ICommunicationInterface> ch;
            try {
                CreateChannel(cs, ch);
            } catch (const Exception& e) {
                return e.Message();
            }
            return QStringLiteral("(no error)");
        };
        const QString serial = messageOf("provider=SERIAL_PORT;comport=0;" + entry);
        // Without this check the test would also pass if both channels accepted the bad value,
        // because the two marker texts would be equal.
        QVERIFY(serial != "(no error)");
        QCOMPARE(messageOf("provider=RFC2217_CLIENT;host=127.0.0.1;port=1;" + entry), serial);
    }

    // The columns hold the values as RFC 2217 puts them on the wire. The baud rate is four bytes,
    // high byte first: 19200 is 0x4B00, so 00 00 4B 00. Parity runs from 1 to 5 for none, odd,
    // even, mark and space; stop size 3 means one and a half. DTR on and off are 8 and 9, RTS on
    // and off 11 and 12.
    void lineSettingsSent_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("baud"); // value of SET-BAUDRATE
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopSize");
        QTest::addColumn<int>("dtr");
        QTest::addColumn<int>("rts");
        QTest::newRow("7E2, DTR off")
            << QByteArray(";baudrate=19200;databits=7;parity=Even;stopbits=2;dtr=False")
            << Bytes({0, 0, 0x4b, 0}) << 7 << 3 << 2 << 9 << 11;
        QTest::newRow("defaults 8N1") << QByteArray() << Bytes({0, 0, 0x25, 0x80}) << 8 << 1 << 1 << 8 << 11;
        QTest::newRow("5O1.5, RTS off")
            << QByteArray(";baudrate=1200;databits=5;parity=Odd;stopbits=1.5;rts=0")
            << Bytes({0, 0, 0x04, 0xb0}) << 5 << 2 << 3 << 8 << 12;
        QTest::newRow("6 mark") << QByteArray(";databits=6;parity=Mark") << Bytes({0, 0, 0x25, 0x80}) << 6
                                << 4 << 1 << 8 << 11;
        QTest::newRow("space") << QByteArray(";parity=Space") << Bytes({0, 0, 0x25, 0x80}) << 8 << 5 << 1 << 8
                               << 11;
        // 16777215 is 0x00FFFFFF, so three of the four value bytes must be doubled inside the
        // subnegotiation. The peer undoes the doubling, and a missing escape would spoil the
        // recorded value.
        QTest::newRow("baud rate holding 0xFF bytes")
            << QByteArray(";baudrate=16777215") << Bytes({0, 0xff, 0xff, 0xff}) << 8 << 1 << 1 << 8 << 11;
    }
    void lineSettingsSent() {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, baud);
        QFETCH(int, dataSize);
        QFETCH(int, parity);
        QFETCH(int, stopSize);
        QFETCH(int, dtr);
        QFETCH(int, rts);
        TRfc2217Peer peer;
        TChannel c(peer.ConnectionString(keys));
        QVERIFY(c.ch->Open());
        QVERIFY(c.ch->GetActive());
        QCOMPARE(c.ch->LastOpenError(), QString());
        QCOMPARE(c.opened, 1);
        // Opening sends six commands: baud rate, data size, parity, stop size, DTR and RTS. The
        // peer's thread records them, so the indexes below are valid only after this wait.
        QVERIFY(peer.WaitCommands(6));
        const QList<TRfc2217Peer::TCommand> got = peer.Commands();
        QCOMPARE(got[0].code, uint8_t(1));
        QCOMPARE(got[0].value, baud);
        // The commands after the baud rate carry one byte each, hence the i + 1 below. Code 5
        // comes twice because DTR and RTS are both values of the same control command.
        const QList<QPair<int, int>> single{{2, dataSize}, {3, parity}, {4, stopSize}, {5, dtr}, {5, rts}};
        for (int i = 0; i < single.size(); ++i) {
            QCOMPARE(int(got[i + 1].code), single[i].first);
            QCOMPARE(got[i + 1].value, Bytes({single[i].second}));
        }
        // Asked for: the COM port option, binary both ways, no go-ahead.
        const QList<QPair<int, int>> neg = peer.Negotiations();
        // Verbs 251 and 253 are WILL and DO; options 44, 0 and 3 are the COM port option, binary
        // and suppress go-ahead. Only their presence is checked, as their order does not matter
        // here.
        for (const QPair<int, int>& want :
             QList<QPair<int, int>>{{251, 44}, {251, 0}, {253, 0}, {251, 3}, {253, 3}})
            QVERIFY2(neg.contains(want), qPrintable(QString("%1 %2").arg(want.first).arg(want.second)));
        QVERIFY(peer.Data().isEmpty()); // no Telnet byte taken for data
    }

    // Three ways to fail that must end in the same message: the option is turned down, the
    // settings get no answer, or the answer names another value than the one asked for.
    void refusingConverter_data() {
        QTest::addColumn<TRfc2217Peer::TMode>("mode");
        QTest::newRow("option refused") << TRfc2217Peer::RefuseOption;
        QTest::newRow("settings never answered") << TRfc2217Peer::NoAnswers;
        QTest::newRow("another baud rate set") << TRfc2217Peer::OtherBaud;
    }
    void refusingConverter() {
        QFETCH(TRfc2217Peer::TMode, mode);
        TRfc2217Peer peer(mode);
        // The rate has to differ from 9600: the OtherBaud peer answers 9600 to every request,
        // which would match the default and let the channel open.
        TChannel c(peer.ConnectionString(";baudrate=19200"));
        QVERIFY(!c.ch->Open());
        QVERIFY(!c.ch->GetActive());
        QCOMPARE(c.ch->LastOpenError(), kRefused);
        // An open that fails in the negotiation notifies nobody: no opened event, and no closed
        // event either, although a TCP connection existed for a while.
        QCOMPARE(c.opened, 0);
        QCOMPARE(c.closed, 0);
        // The connection is not left half-way.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.Connected(), 10000);
        // After the failed open, reading gives nothing and writing reports 0 bytes; neither
        // throws.
        TBytes d;
        c.ch->Read(d);
        QVERIFY(d.isEmpty());
        QCOMPARE(c.ch->Write("AT\r"), 0);
    }

    // A converter that hangs up while the settings are negotiated has not refused them: the
    // reason says the connection was closed or reset, and by whom.
    void converterHangsUpDuringNegotiation_data() {
        QTest::addColumn<TRfc2217Peer::TMode>("mode");
        QTest::addColumn<QString>("why");
        QTest::newRow("closed") << TRfc2217Peer::CloseAtOption
                                << "closed the connection during the RFC 2217 negotiation";
        // The peer closes with a linger time of 0, which sends RST instead of an orderly end, so
        // the channel sees a connection error and has to word its reason differently.
        QTest::newRow("reset") << TRfc2217Peer::ResetAtOption
                               << "reset the connection during the RFC 2217 negotiation";
    }
    void converterHangsUpDuringNegotiation() {
        QFETCH(TRfc2217Peer::TMode, mode);
        QFETCH(QString, why);
        TRfc2217Peer peer(mode);
        TChannel c(peer.ConnectionString(";baudrate=19200"));
        QVERIFY(!c.ch->Open());
        QVERIFY(!c.ch->GetActive());
        QCOMPARE(c.ch->LastOpenError(), QString("127.0.0.1:%1 %2").arg(peer.Port()).arg(why));
        QCOMPARE(c.opened, 0);
        QCOMPARE(c.closed, 0);
    }

    // A subnegotiation that never ends is given up at its bound: what follows reaches the
    // reader as data (a line that does not go quiet), instead of being swallowed unseen.
    void endlessSubnegotiationBecomesData() {
        TRfc2217Peer peer;
        // Only data bytes count towards the 3, not Telnet commands, so the negotiation finishes
        // undisturbed and the three bytes of the write below set off the endless part.
        peer.SetEndlessSubnegotiation(3);
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        QCOMPARE(c.ch->Write("AT\r"), 3);
        TBytes got;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                TBytes more;
                c.ch->Read(more);
                got += more;
                // Twice the bound shows that data keeps flowing after the subnegotiation was given
                // up, and not just that the held bytes were released once. The lambda reads anew
                // at each try and adds to what came before.
                return got.size() >= 2 * telnet::TReader::kMaxSubnegotiation;
            }(),
            10000);
        // The held payload is handed over from its first byte: option 0x2C, code 0x0A, then the
        // filler. The IAC SB that opened it is not part of the data.
        QCOMPARE(got.left(3), TBytes("\x2c\x0ax"));
        QCOMPARE(got.mid(2).count('x'), got.size() - 2);
    }

    void noConverter() {
        vkrtest::TRefusingPort refusing; // bound, not listening: the connection is refused
        const uint16_t port = refusing.Port();
        TChannel c("provider=RFC2217_CLIENT;host=127.0.0.1;port=" + TBytes::number(port));
        QVERIFY(!c.ch->Open());
        const QString why = c.ch->LastOpenError();
        QVERIFY2(why.contains("127.0.0.1:" + QString::number(port)), qPrintable(why));
        // A connection that was never made says nothing about line settings, so the reason must
        // name the address and port instead.
        QVERIFY(why != kRefused);
    }

    // Telnet commands cut at every place between two reads; the data comes out whole.
    void iacSplitAcrossReads_data() {
        QTest::addColumn<int>("cut");
        // The stream is 28 bytes long, so the cuts run from 1 to 27: inside the doubled IAC,
        // inside each command, and between CR and NUL.
        for (int cut = 1; cut < Stream().size(); ++cut)
            QTest::newRow(qPrintable(QString("cut at %1").arg(cut))) << cut;
    }
    void iacSplitAcrossReads() {
        QFETCH(int, cut);
        TRfc2217Peer peer;
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        QCOMPARE(c.ch->InputCount(), 0); // what came with the answers is taken
        const TBytes s = Stream();
        QVERIFY(peer.Send(s.left(cut)));
        // Makes sure the first read sees the whole first part. The count is right only because
        // nothing older was left in the socket, and that read empties it again for the second
        // wait.
        QVERIFY(c.WaitRaw(cut));
        TBytes first;
        c.ch->Read(first); // the first part alone
        QVERIFY(peer.Send(s.mid(cut)));
        QVERIFY(c.WaitRaw(s.size() - cut));
        // Asks only for what the first read did not give. With a cut at 2, between the two 0xFF
        // bytes, the first read gives just A and 8 of the 9 data bytes are still to come.
        const TBytes rest = c.ReadData(StreamData().size() - first.size());
        QCOMPARE(first + rest, StreamData());
        // Each change is reported once, wherever the cut falls; a notification parsed twice or
        // lost at the cut would show here.
        QCOMPARE(c.lineStates, (QList<QPair<int, bool>>{{1, true}, {3, true}}));
    }

    // A format-97 exchange whose request and reply hold 0xFF (in the data and in the
    // reply's checksum); the trace shows the data bytes only.
    void replyWithIacBytes() {
        const TBytes request = Tornex97Frame(0x21, 0x02, 0x01, Bytes({0xff, 0xff}));
        const TBytes reply = ReplyWithFfChecksum();
        QVERIFY(!reply.isEmpty());
        QCOMPARE(Tornex97CheckReply(reply), uint16_t(r97Ok));
        TRfc2217Peer peer;
        // The request is given unescaped, because the peer compares it after undoing the doubling;
        // the reply goes out raw and so has to be escaped here.
        peer.SetReply(request, EscapedIac(reply));
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        TTraceRecord rec;
        TTraceRecord::pieces.clear();
        const TTraceHook before = ExchangeTraceHook(BindMethod<&TTraceRecord::Hook>(&rec));
        TBytes got;
        c.ch->Query(request, 2000, got, [](const TBytes& r) { return int16_t(Tornex97CheckReply(r)); });
        // The old hook is put back before the comparisons: a failing QCOMPARE returns from the
        // test at once and would leave a hook bound to the local rec.
        SetTraceHook(before);
        QCOMPARE(got, reply);
        QCOMPARE(peer.Data(), request);
        // A reply may be traced in several pieces, so they are joined by direction before
        // comparing.
        TBytes sent, received;
        for (const auto& p : TTraceRecord::pieces)
            (p.first == kTraceSent ? sent : received) += p.second;
        QCOMPARE(sent, request);
        QCOMPARE(received, reply);
    }

    // NOTIFY-LINESTATE and NOTIFY-MODEMSTATE between the bytes of a reply.
    void notificationsInReply() {
        const TBytes request = Tornex97Frame(0x05, 0x02, 0x01);
        const TBytes reply = Tornex97Frame(0x05, 0x02, 0x81, "ABCDEF");
        TRfc2217Peer peer;
        // The two notifications cut the reply after its 7th byte. Modem state 0x33 has CTS and DSR
        // raised along with their change bits, which gives the two line changes checked below. The
        // frame itself is passed without escaping, so it must hold no 0xFF.
        peer.SetReply(request, reply.left(7) + TRfc2217Peer::Sb(106, Bytes({0x60})) +
                                   TRfc2217Peer::Sb(107, Bytes({0x33})) + reply.mid(7));
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        TBytes got;
        c.ch->Query(request, 2000, got, [](const TBytes& r) { return int16_t(Tornex97CheckReply(r)); });
        QCOMPARE(got, reply);
        QCOMPARE(c.lineStates, (QList<QPair<int, bool>>{{1, true}, {3, true}}));
        QVERIFY(c.line->GetCTS());
        QVERIFY(c.line->GetDSR());
    }

    // Each change on the open channel goes to the converter at once, in its order.
    void settingsChangedOnOpenChannel() {
        TRfc2217Peer peer;
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        // The six commands of the open have to be in before the records are cleared; a late one
        // would be taken for the first change.
        QVERIFY(peer.WaitCommands(6));
        peer.ClearRecords();
        c.line->SetBaudRate(38400);
        c.line->SetDataBits(7);
        c.line->SetParity(kParityOdd);
        c.line->SetStopBits(kStopBitsTwo);
        c.line->SetDTR(false);
        c.line->SetRTS(false);
        QVERIFY(peer.WaitCommands(6));
        const QList<TRfc2217Peer::TCommand> got = peer.Commands();
        const QList<QPair<int, QByteArray>> want{{1, Bytes({0, 0, 0x96, 0})},
                                                 {2, Bytes({7})},
                                                 {3, Bytes({2})},
                                                 {4, Bytes({2})},
                                                 {5, Bytes({9})},
                                                 {5, Bytes({12})}};
        // The wait above is satisfied by six or more commands; this check also rules out extra
        // ones, such as a setter sending all settings again.
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(int(got[i].code), want[i].first);
            QCOMPARE(got[i].value, want[i].second);
        }
        // The time follows the new rate, about 0.26 ms, and still counts 10 bits although the line
        // now has 7 data bits, parity and 2 stop bits.
        QCOMPARE(c.ch->GetCharTime(), 1000.0 / 38400 * 10);
        QVERIFY(c.ch->GetActive());
        // A refused value changes nothing and sends nothing.
        QVERIFY_THROWS_EXCEPTION(Exception, c.line->SetDataBits(4));
        QVERIFY_THROWS_EXCEPTION(Exception, c.line->SetBaudRate(0));
        QCOMPARE(c.line->GetDataBits(), uint8_t(7));
        QCOMPARE(c.line->GetBaudRate(), 38400u);
    }

    void purges() {
        TRfc2217Peer peer;
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        QVERIFY(peer.WaitCommands(6));
        peer.ClearRecords();
        QVERIFY(peer.Send("late"));
        // The bytes must have arrived before the purge; any that came later would survive it and
        // fail the count below.
        QVERIFY(c.WaitRaw(4));
        c.ch->PurgeInput();
        QCOMPARE(c.ch->InputCount(), 0);
        c.ch->PurgeOutput();
        QVERIFY(peer.WaitCommands(2));
        const QList<TRfc2217Peer::TCommand> got = peer.Commands();
        QCOMPARE(int(got[0].code), 12);
        // Each purge is also passed on to the converter as a command of its own: 1 names its
        // receive buffer, 2 its transmit buffer.
        QCOMPARE(got[0].value, Bytes({1}));
        QCOMPARE(int(got[1].code), 12);
        QCOMPARE(got[1].value, Bytes({2}));
        // The answers to the purges are no data.
        ::usleep(100 * 1000);
        // The pause before this gives the peer's answers time to arrive; without it the count
        // could be 0 simply because nothing had come yet.
        QCOMPARE(c.ch->InputCount(), 0);
    }

    // Outside binary mode a CR travels as CR NUL both ways.
    void converterWithoutBinary() {
        TRfc2217Peer peer(TRfc2217Peer::NoBinary);
        TChannel c(peer.ConnectionString());
        QVERIFY(c.ch->Open());
        // The result counts the caller's bytes, not those on the wire: these 4 travel as 6, with a
        // NUL after the CR and the 0xFF doubled.
        QCOMPARE(c.ch->Write(TBytes("A\rB\xff", 4)), 4);
        // Five and not four, because the peer undoes the IAC doubling but keeps the NUL after the
        // CR.
        QVERIFY(peer.WaitData(5));
        QCOMPARE(peer.Data(), TBytes("A\r\0B\xff", 5));
        QVERIFY(peer.Send(TBytes("x\r\0y\r\n", 6)));
        // The NUL after the first CR is dropped, while CR LF passes unchanged, so 6 bytes sent
        // become 5 read.
        QCOMPARE(c.ReadData(5), TBytes("x\ry\r\n"));
    }

    // Here the client side closes. Repeating Open or Close succeeds without a second notification.
    void peerCloses() {
        TRfc2217Peer peer;
        {
            TChannel c(peer.ConnectionString());
            QVERIFY(c.ch->Open());
            QVERIFY(c.ch->Open()); // open already: true, nothing new
            QCOMPARE(c.opened, 1);
            QVERIFY(c.ch->Close(false));
            QVERIFY(!c.ch->GetActive());
            // The notification may come through the event loop, which this macro keeps running
            // while it waits.
            QTRY_COMPARE_WITH_TIMEOUT(c.closed, 1, 10000);
            QVERIFY(c.ch->Close(false)); // closed already
            QCOMPARE(c.closed, 1);
        }
    }

private:
    // Data, an escaped IAC, a modem-state notification, a negotiation, a line-state
    // notification holding a doubled IAC, and CR NUL (kept: the converter sends binary).
    static TBytes Stream() {
        // 28 bytes on the wire that carry 9 bytes of data. The peer has agreed to binary, so the
        // NUL after the CR is data here, unlike in converterWithoutBinary.
        return TBytes("A") + Bytes({0xff, 0xff}) + "B" + TRfc2217Peer::Sb(107, Bytes({0x30})) + "C" +
               Bytes({0xff, 0xfb, 0x03}) + "D" + TRfc2217Peer::Sb(106, Bytes({0xff})) + TBytes("E\r\0F", 4);
    }
    static TBytes StreamData() {
        // The literal is split after \xff because the letters B to E are hex digits and would be
        // read as part of the escape. The length is given since the text holds a zero byte.
        return TBytes("A\xff"
                      "BCDE\r\0F",
                      9);
    }
};

// Runs the tests with a QCoreApplication: the event loop is there for the socket, and no display
// is needed.
QTEST_GUILESS_MAIN(TstRfc2217Client)
#include "tst_rfc2217client.moc"
