/*
 * Drives a simulated serial bus that answers three protocols, and compares what it sends, counts
 * and logs with exact expectations. Most bus tests build a TBusConfig, often from command-line
 * style options, hand it to a TFixture, write requests and read the answers from a TCapture, which
 * the bus fills from another thread. So a test waits for the bus to be idle, or polls, before it
 * compares. The wire timing is also checked without a bus or a clock, at computed moments. The
 * last tests check the scan messages predicted for a configuration, with no bus running at all.
 */
#include "platform/uExceptions.h"
#include "platform/uSync.h"
#include "protocols/uTornex97.h"
#include "tools/simbus/uSimBus.h"
#include "tools/simbus/uSimBusExpect.h"
#include "tools/simbus/uSimWire.h"

#include <QtTest>
#include <mutex>

using namespace vkr;
using namespace vkr::sim;

namespace {

// Collects what the line sends, piece by piece.
struct TCapture {
    // Mutable so that the const readers can lock it too: the bus calls the sink while the test
    // thread reads.
    mutable std::mutex m;
    QList<TBytes> pieces;
    void operator()(const TBytes& b) {
        std::lock_guard<std::mutex> g(m);
        pieces << b;
    }
    TBytes All() const {
        std::lock_guard<std::mutex> g(m);
        TBytes r;
        for (const auto& p : pieces)
            r += p;
        return r;
    }
    int Count() const {
        std::lock_guard<std::mutex> g(m);
        return int(pieces.size());
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        pieces.clear();
    }
    QList<TBytes> Pieces() const {
        std::lock_guard<std::mutex> g(m);
        return pieces;
    }
};

// A bus wired to a capture.
struct TFixture {
    // The sink keeps a pointer to this object, so a fixture must stay where it was built and not
    // be copied or moved.
    explicit TFixture(const TBusConfig& c) : bus(c) {
        bus.SetSink([this](const TBytes& b) { cap(b); });
    }
    // Takes the sink away before the members go, because the lambda writes into cap.
    ~TFixture() { bus.SetSink({}); }
    // Writes and returns everything the line sent once it is quiet again.
    TBytes Exchange(const TBytes& request) {
        bus.Write(request);
        bus.WaitIdle(5000);
        // This is everything since the start or the last Clear, not just the answer to this
        // request: after two calls the second result begins with the first answer. Tests that make
        // several calls skip the old part with mid() or right(), or clear the capture in between.
        return cap.All();
    }
    // cap stands before bus so that it exists before the bus starts and outlives it; members are
    // destroyed in reverse order.
    TCapture cap;
    TSimBus bus;
};

TBusConfig Quick(TBusConfig c) {
    c.replyDelayMs = 0;
    return c;
}

TBytes Hex(const char* h) {
    return QByteArray::fromHex(h);
}

} // namespace

class TstSimBus : public QObject {
    Q_OBJECT
private slots:
    // Requests of the three protocols and what the default bus answers to each.
    void answers_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QByteArray>("answer");
        // Bytes 2 and 3 hold the length of what follows them: 7 header bytes, 10 of text, checksum
        // and CR make 19, and 19 - 4 = 15 is 0x0F. The reply is spelled out here so that this row
        // does not rest on Tornex97Frame for its answer.
        const TBytes brexo = Hex("2A61000F4101F3") + "Brexo IO16";
        QTest::newRow("tornex module") << QList<QByteArray>{Tornex97Frame(0x41, 1, 0xF3)}
                                       << brexo + char(TSimBus::Checksum97(brexo)) + '\r';
        QTest::newRow("tornex signature comes back")
            << QList<QByteArray>{Tornex97Frame(0x80, 7, 0xF3)} << Tornex97Frame(0x80, 7, 0xF3, "KORF");
        // The cut after 3 bytes falls inside the length field, so the bus has to keep the
        // beginning until the rest arrives.
        QTest::newRow("tornex frame in pieces")
            << QList<QByteArray>{Tornex97Frame(0x80, 1, 0xF3).left(3), Tornex97Frame(0x80, 1, 0xF3).mid(3)}
            << Tornex97Frame(0x80, 1, 0xF3, "KORF");
        QTest::newRow("two frames in one write")
            << QList<QByteArray>{Tornex97Frame(0x01, 1, 0xF3) + Tornex97Frame(0x80, 1, 0xF3)}
            << Tornex97Frame(0x01, 1, 0xF3, "VKR-T01") + Tornex97Frame(0x80, 1, 0xF3, "KORF");
        QTest::newRow("tornex empty address")
            << QList<QByteArray>{Tornex97Frame(0x02, 1, 0xF3)} << QByteArray();
        QTest::newRow("tornex other instruction")
            << QList<QByteArray>{Tornex97Frame(0x41, 1, 0x10)} << QByteArray();
        QTest::newRow("vkr three writes") << QList<QByteArray>{"T", "A", "?"} << QByteArray("RAVKR+021.5\r");
        QTest::newRow("vkr small code") << QList<QByteArray>{"TB?"} << QByteArray("RBndw+021.5\r");
        QTest::newRow("vkr empty address") << QList<QByteArray>{"TC?"} << QByteArray();
        QTest::newRow("vkr T without ?") << QList<QByteArray>{"TA!"} << QByteArray();
        QTest::newRow("modem") << QList<QByteArray>{"AT\r"} << QByteArray("\r\nOK\r\n");
        QTest::newRow("modem other command") << QList<QByteArray>{"ATZ\r"} << QByteArray();
        // The star could start a TORNEX frame, but b is not its format mark; the bus must give up
        // on it and still see the modem command in the next write.
        QTest::newRow("noise then request") << QList<QByteArray>{"xx*b", "AT\r"} << QByteArray("\r\nOK\r\n");
    }
    void answers() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QByteArray, answer);
        TFixture f(Quick(TBusConfig::DefaultBus()));
        // The writes follow each other without waiting, so the bus has to put split requests
        // together itself and answer in order.
        for (const auto& w : writes)
            f.bus.Write(w);
        QVERIFY(f.bus.WaitIdle(5000));
        QCOMPARE(f.cap.All(), answer);
        if (answer.startsWith("*a") && answer.count("*a") == 1)
            QCOMPARE(Tornex97CheckReply(answer), uint16_t(r97Ok));
    }

    // The bus judges frames by itself: damaged ones are counted and never answered.
    void framing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("badFrames");
        QTest::addColumn<int>("noise");
        const TBytes ok = Tornex97Frame(0x41, 1, 0xF3);
        TBytes badSum = ok;
        // In a 9-byte request byte 7 is the checksum and byte 8 the CR; changing the lowest bit of
        // byte 7 leaves everything else valid.
        badSum[7] = char(badSum[7] ^ 1);
        TBytes lf = ok;
        lf[8] = '\n';
        TBytes shortLen = ok;
        shortLen[3] = 4; // no room for a checksum and CR
        QTest::newRow("good") << ok << 1 << 0 << 0;
        QTest::newRow("bad checksum") << badSum << 0 << 1 << 0;
        QTest::newRow("LF end") << lf << 0 << 1 << 0;
        // Only the 4 bytes up to the bad length count as the damaged frame. The other 5 of the 9
        // are noise, and the intact frame after them must still be found.
        QTest::newRow("length too small") << shortLen + ok << 1 << 1 << 5;
        QTest::newRow("no format mark") << TBytes("*b") + ok << 1 << 0 << 2;
        QTest::newRow("noise between") << TBytes("\x01\x02") + ok + "zz" + ok << 2 << 0 << 4;
    }
    void framing() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, requests);
        QFETCH(int, badFrames);
        QFETCH(int, noise);
        TFixture f(Quick(TBusConfig::DefaultBus()));
        const TBytes got = f.Exchange(bytes);
        const TBusStats s = f.bus.Stats();
        QCOMPARE(s.tornexRequests, requests);
        QCOMPARE(s.badFrames, badFrames);
        QCOMPARE(s.noiseBytes, noise);
        QCOMPARE(s.tornexAnswered, requests);
        QCOMPARE(got.count("Brexo"), requests);
    }

    void unfinishedRequestIsDroppedAfterTheGap() {
        TBusConfig c = Quick(TBusConfig::DefaultBus());
        c.frameGapMs = 20;
        TFixture f(c);
        const TBytes frame = Tornex97Frame(0x41, 1, 0xF3);
        f.bus.Write(frame.left(5));
        const uint32_t t0 = GetTickCount();
        // Twice the 20 ms gap passes before the next write, so the 5 bytes already received are
        // given up. Were they kept, the first 4 bytes of the new frame would be taken for their
        // missing rest, and that request would be lost.
        QTRY_VERIFY(TickAfter(GetTickCount(), t0 + 40));
        QCOMPARE(f.Exchange(frame).count("Brexo"), 1);
        QCOMPARE(f.bus.Stats().badFrames, 1);
        QCOMPARE(f.bus.Log().front().kind, TBusEvent::BadFrame);
    }

    void logAndCounters() {
        TFixture f(Quick(TBusConfig::DefaultBus()));
        f.bus.Write(Tornex97Frame(0x02, 1, 0xF3));
        f.bus.Write({});
        f.bus.Write("TA?");
        f.bus.Write("AT\r");
        QVERIFY(f.bus.WaitIdle(5000));
        const TBusStats s = f.bus.Stats();
        QCOMPARE(s.writes, 4);
        QCOMPARE(s.emptyWrites, 1);
        QCOMPARE(s.bytes, 9 + 3 + 3);
        QCOMPARE(s.tornexRequests, 1);
        QCOMPARE(s.tornexAnswered, 0);
        QCOMPARE(s.vkrAnswered, 1);
        QCOMPARE(s.modemAnswered, 1);
        const auto log = f.bus.Log();
        QCOMPARE(int(log.size()), 3);
        QCOMPARE(log[0].address, 2);
        QVERIFY(!log[0].answered);
        QCOMPARE(log[1].address, int('A'));
        QCOMPARE(f.bus.Writes().size(), 4);
        QCOMPARE(f.bus.Received(), Tornex97Frame(0x02, 1, 0xF3) + "TA?AT\r");
        f.bus.ResetStats();
        QCOMPARE(f.bus.Stats().writes, 0);
        QVERIFY(f.bus.Log().empty());
    }

    void echoComesFirstAndAlsoWhenSilent_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("answering") << false;
        QTest::newRow("silent") << true;
    }
    void echoComesFirstAndAlsoWhenSilent() {
        QFETCH(bool, silent);
        TBusConfig c = TBusConfig::DefaultBus();
        c.echo = true;
        c.silent = silent;
        c.replyDelayMs = 10;
        TFixture f(c);
        const TBytes req = Tornex97Frame(0x80, 1, 0xF3);
        const TBytes got = f.Exchange(req);
        // The echo is a piece of its own, sent before any answer, so the first piece equals the
        // request exactly. A silent line still echoes; it just has no answer to add.
        QCOMPARE(f.cap.Pieces().front(), req);
        QCOMPARE(got, silent ? req : req + Tornex97Frame(0x80, 1, 0xF3, "KORF"));
    }

    void answerWaitsForTheDelay() {
        TBusConfig c = TBusConfig::DefaultBus();
        c.replyDelayMs = 60;
        TFixture f(c);
        // Read before the write, so the measured time covers the whole delay however slowly the
        // test thread runs. The unsigned difference stays right when the tick counter wraps.
        const uint32_t t0 = GetTickCount();
        f.bus.Write("AT\r");
        QTRY_VERIFY_WITH_TIMEOUT(f.cap.Count() == 1, 10000);
        QVERIFY(GetTickCount() - t0 >= 59); // never earlier; later on a loaded machine is fine
    }

    void answerInPieces_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pieces");
        // The answer is a 9-byte frame plus the 4 letters of KORF, 13 bytes: 13 pieces of 1, or 4
        // + 4 + 4 + 1, or a single piece when the limit is larger.
        QTest::newRow("1 byte") << 1 << 13;
        QTest::newRow("4 bytes") << 4 << 4;
        QTest::newRow("larger than the answer") << 50 << 1;
    }
    void answerInPieces() {
        QFETCH(int, size);
        QFETCH(int, pieces);
        TBusConfig c = Quick(TBusConfig::DefaultBus());
        c.pieceSize = size;
        c.pieceGapMs = 1;
        TFixture f(c);
        const TBytes req = Tornex97Frame(0x80, 1, 0xF3);
        QCOMPARE(f.Exchange(req), Tornex97Frame(0x80, 1, 0xF3, "KORF"));
        QCOMPARE(f.cap.Count(), pieces);
        for (const auto& p : f.cap.Pieces())
            QVERIFY(p.size() <= size);
    }

    void garbledAnswers() {
        TBusConfig c = Quick(TBusConfig::DefaultBus());
        c.garbled = true;
        TFixture f(c);
        const TBytes t = f.Exchange(Tornex97Frame(0x41, 1, 0xF3));
        // Garbling damages the checksum but not the text, so a reader that ignores the checksum
        // can still recognise the module. In a VKR answer the address letter becomes #, and the
        // modem's answer is left intact.
        QCOMPARE(Tornex97CheckReply(t), uint16_t(r97BadChecksum));
        QVERIFY(t.contains("Brexo"));
        QCOMPARE(f.Exchange("TA?").mid(t.size()), QByteArray("R#VKR+021.5\r"));
        QCOMPARE(f.Exchange("AT\r").right(6), QByteArray("\r\nOK\r\n"));
    }

    void garbledModuleOnly() {
        TBusConfig c = Quick(TBusConfig::Empty());
        c.AddTornex(5, "x", true).AddTornex(6, "y");
        TFixture f(c);
        QCOMPARE(Tornex97CheckReply(f.Exchange(Tornex97Frame(5, 1, 0xF3))), uint16_t(r97BadChecksum));
        f.cap.Clear();
        QCOMPARE(Tornex97CheckReply(f.Exchange(Tornex97Frame(6, 1, 0xF3))), uint16_t(r97Ok));
    }

    void babbleNeverStopsUntilSwitchedOff() {
        TBusConfig c = TBusConfig::Empty();
        c.babble = true;
        c.babbleText = "zz";
        c.babbleIntervalMs = 2;
        TFixture f(c);
        QTRY_VERIFY(f.cap.Count() >= 5);
        // A babbling line is never idle, so this wait has to run out. Exchange would spend its
        // full 5 seconds here for the same reason.
        QVERIFY(!f.bus.WaitIdle(20));
        QVERIFY(f.cap.All().startsWith("zzzzzzzzzz"));
        c.babble = false;
        f.bus.SetConfig(c);
        QVERIFY(f.bus.WaitIdle(5000));
        const int n = f.cap.Count();
        f.bus.Write("AT\r"); // no modem: nothing more arrives
        QVERIFY(f.bus.WaitIdle(5000));
        QCOMPARE(f.cap.Count(), n);
    }

    void noSinkCallAfterSetSinkReturns() {
        TBusConfig c = TBusConfig::Empty();
        c.babble = true;
        c.babbleIntervalMs = 1;
        TSimBus bus(c);
        std::atomic<int> calls{0};
        std::atomic<bool> cleared{false};
        std::atomic<bool> lateCall{false};
        bus.SetSink([&](const TBytes&) {
            if (cleared) lateCall = true;
            ++calls;
            // Makes a call last longer than the 1 ms interval, so that SetSink({}) is likely to
            // come while one is running. It must wait for that call to end; otherwise the call
            // count could still rise after n is read.
            Sleep(2);
        });
        QTRY_VERIFY(calls >= 3);
        bus.SetSink({});
        cleared = true;
        const int n = calls;
        const uint32_t t0 = GetTickCount();
        QTRY_VERIFY(TickAfter(GetTickCount(), t0 + 30));
        QCOMPARE(calls.load(), n);
        QVERIFY(!lateCall);
    }

    void sinkMayWrite() {
        TBusConfig c = Quick(TBusConfig::DefaultBus());
        TSimBus bus(c);
        TCapture cap;
        // The sink calls back into the bus, which could hang if the bus held its lock during the
        // call. The answer with RAVKR does not contain OK, so it triggers no further write.
        bus.SetSink([&](const TBytes& b) {
            cap(b);
            if (b.contains("OK")) bus.Write("TA?");
        });
        bus.Write("AT\r");
        QTRY_VERIFY(cap.All().contains("RAVKR"));
        bus.SetSink({});
    }

    void dropPendingCutsTheLine() {
        TBusConfig c = TBusConfig::DefaultBus();
        c.replyDelayMs = 200;
        TFixture f(c);
        f.bus.Write("AT\r");
        f.bus.DropPending();
        QVERIFY(f.bus.WaitIdle(5000));
        QCOMPARE(f.cap.Count(), 0);
    }

    // A line with a drop address is cut by that request: it goes unanswered, the drop
    // handler runs once, nothing more is sent (babble, answers pending) or parsed.
    void dropAtAnAddressCutsTheLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TBytes>("cut");    // the request that cuts
        QTest::addColumn<TBytes>("before"); // a request answered before it
        QTest::newRow("TORNEX") << QStringList{"--drop-at", "0x10"} << Tornex97Frame(0x10, 1, 0xF3)
                                << Tornex97Frame(0x01, 1, 0xF3);
        QTest::newRow("VKR") << QStringList{"--drop-at-vkr", "M"} << TBytes("TM?") << TBytes("TA?");
        // No request goes before the cut here: Exchange waits for an idle line, which babble never
        // gives.
        QTest::newRow("babbling line")
            << QStringList{"--drop-at", "0x10", "--babble", "--babble-interval", "2"}
            << Tornex97Frame(0x10, 1, 0xF3) << TBytes();
    }
    void dropAtAnAddressCutsTheLine() {
        QFETCH(QStringList, args);
        QFETCH(TBytes, cut);
        QFETCH(TBytes, before);
        TBusConfig c = Quick(TBusConfig::FromArgs(args));
        TFixture f(c);
        std::atomic<int> drops{0};
        f.bus.SetOnDrop([&] { ++drops; });
        if (!before.isEmpty()) QVERIFY(!f.Exchange(before).isEmpty());
        QVERIFY(!f.bus.Dropped());
        f.bus.Write(Tornex97Frame(0x41, 1, 0xF3) + cut); // the answer to 0x41 is still pending
        QTRY_COMPARE(drops.load(), 1);
        QVERIFY(f.bus.Dropped());
        QVERIFY(f.bus.WaitIdle(5000));
        // Whatever got out before the cut, such as the earlier answer or babble, is the base; from
        // here on the count must not move, and a second cutting request must not call the handler
        // again.
        const int sent = f.cap.Count();
        f.bus.Write("AT\r");
        f.bus.Write(before + cut);
        QTest::qWait(50);
        QCOMPARE(f.cap.Count(), sent);
        QCOMPARE(drops.load(), 1);
        QVERIFY(!f.cap.All().contains(TSimBus::TornexReply(0x41, 1, 0xF3, c.FindTornex(0x41)->data)));
        // The handler refers to drops, which is destroyed before f, so it has to be taken away
        // first.
        f.bus.SetOnDrop({});
    }

    // Option syntax shared by every tool.
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("check");
        QTest::newRow("default") << QStringList{} << "default";
        QTest::newRow("empty") << QStringList{"--empty"} << "empty";
        QTest::newRow("empty anywhere") << QStringList{"--echo", "--empty"} << "empty echo";
        QTest::newRow("line options")
            << QStringList{"--echo", "--delay",  "20",        "--pieces=3",  "--piece-gap",
                           "4",      "--silent", "--garbled", "--frame-gap", "99"}
            << "line";
        // Addresses come as hex, decimal or with a leading $, and \x00 puts a zero byte into the
        // text. A module named without text gets a default, TNX or VKR; --vkr-reply takes the
        // whole answer instead of a type code.
        QTest::newRow("modules") << QStringList{"--empty",  "--tornex", "0x41:Brexo\\x00VKR",
                                                "--tornex", "7",        "--tornex-garbled",
                                                "$FD:korf", "--vkr",    "z:lxf",
                                                "--vkr",    "q",        "--vkr-reply",
                                                "5:R5VKR"}
                                 << "modules";
        QTest::newRow("modem answer") << QStringList{"--empty", "--modem=ok\\r"} << "modem ok";
        QTest::newRow("no modem") << QStringList{"--no-modem"} << "no modem";
        QTest::newRow("babble") << QStringList{"--babble=\\xAA\\x55", "--babble-interval", "3"} << "babble";
        QTest::newRow("help") << QStringList{"-h"} << "help";
        QTest::newRow("replace module") << QStringList{"--tornex", "1:other"} << "replace";
        QTest::newRow("wire") << QStringList{"--wire-rate", "9600", "--half-duplex", "--latency=200"}
                              << "wire";
        // \x3a is a colon, written as an escape because a plain one separates the address from the
        // rest.
        QTest::newRow("module delays")
            << QStringList{"--tornex-delay", "0x41:40", "--vkr", "\\x3a:x", "--vkr-delay", "\\x3a:7"}
            << "delays";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, check);
        const TBusConfig c = TBusConfig::FromArgs(args);
        if (check == "default") {
            QCOMPARE(int(c.tornex.size()), 5);
            QCOMPARE(int(c.vkr.size()), 6);
            QVERIFY(c.modem && !c.echo && !c.help);
        } else if (check.startsWith("empty")) {
            QVERIFY(c.tornex.empty() && c.vkr.empty() && !c.modem);
            QCOMPARE(c.echo, check.endsWith("echo"));
        } else if (check == "line") {
            QVERIFY(c.echo && c.silent && c.garbled);
            QCOMPARE(c.replyDelayMs, 20);
            QCOMPARE(c.pieceSize, 3);
            QCOMPARE(c.pieceGapMs, 4);
            QCOMPARE(c.frameGapMs, 99);
        } else if (check == "modules") {
            QCOMPARE(int(c.tornex.size()), 3);
            // The length 9 is given because the text holds a zero byte; without it the QByteArray
            // would end after Brexo.
            QCOMPARE(c.FindTornex(0x41)->data, QByteArray("Brexo\0VKR", 9));
            QCOMPARE(c.FindTornex(7)->data, QByteArray("TNX"));
            QVERIFY(c.FindTornex(0xFD)->garbled);
            QCOMPARE(c.FindVkr('z')->typeCode, QByteArray("lxf"));
            QCOMPARE(c.FindVkr('q')->typeCode, QByteArray("VKR"));
            QCOMPARE(c.FindVkr('5')->reply, QByteArray("R5VKR"));
        } else if (check == "modem ok") {
            QVERIFY(c.modem);
            QCOMPARE(c.modemAnswer, QByteArray("ok\r"));
        } else if (check == "no modem") {
            QVERIFY(!c.modem);
        } else if (check == "babble") {
            QVERIFY(c.babble);
            QCOMPARE(c.babbleText, QByteArray("\xAA\x55"));
            QCOMPARE(c.babbleIntervalMs, 3);
        } else if (check == "help") {
            QVERIFY(c.help);
        } else if (check == "replace") {
            QCOMPARE(int(c.tornex.size()), 5);
            QCOMPARE(c.FindTornex(1)->data, QByteArray("other"));
        } else if (check == "wire") {
            QCOMPARE(c.wireRate, 9600);
            QVERIFY(c.halfDuplex);
            QCOMPARE(c.latencyMs, 200);
        } else if (check == "delays") {
            QCOMPARE(c.FindTornex(0x41)->delayMs, 40);
            QCOMPARE(c.FindTornex(0x80)->delayMs, -1); // the bus's delay
            QCOMPARE(c.FindVkr(':')->delayMs, 7);
        }
    }

    void badOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown") << QStringList{"--frobnicate"};
        QTest::newRow("missing value") << QStringList{"--delay"};
        QTest::newRow("not a number") << QStringList{"--delay", "soon"};
        QTest::newRow("negative") << QStringList{"--pieces", "-1"};
        QTest::newRow("address out of range") << QStringList{"--tornex", "256:x"};
        QTest::newRow("two characters") << QStringList{"--vkr", "AB:VKR"};
        QTest::newRow("bad escape") << QStringList{"--modem=\\xZZ"};
        QTest::newRow("value on a switch") << QStringList{"--echo=1"};
        QTest::newRow("verbatim reply without text") << QStringList{"--vkr-reply", "A"};
        // A delay needs a module at its address: 0x02 is empty on the default bus, and in the next
        // row --no-vkr has removed A.
        QTest::newRow("delay without a module") << QStringList{"--tornex-delay", "0x02:10"};
        QTest::newRow("delay of a removed module") << QStringList{"--no-vkr", "--vkr-delay", "A:10"};
        QTest::newRow("delay without time") << QStringList{"--tornex-delay", "0x41"};
        QTest::newRow("negative latency") << QStringList{"--latency", "-1"};
        QTest::newRow("value on half-duplex") << QStringList{"--half-duplex=1"};
    }
    void badOptions() {
        QFETCH(QStringList, args);
        QVERIFY_THROWS_EXCEPTION(EConvertError, TBusConfig::FromArgs(args));
    }

    void optionsRoundTrip() {
        TBusConfig c = TBusConfig::DefaultBus();
        // Texts that put the quoting to the test: CR, a zero byte, a backslash before x that must
        // not turn into an escape, a line feed, and the bytes 0x7F and 0xFF.
        c.AddTornex(0x0D, QByteArray("\r\0\\x", 4), true).AddVkr('\x7f', "ab\n", "raw\xff");
        c.echo = true;
        c.modemAnswer = "ok";
        c.replyDelayMs = 33;
        c.pieceSize = 2;
        c.babble = true;
        c.babbleText = QByteArray(1, '\0');
        c.dropAtTornex = 0xFD;
        c.dropAtVkr = ':';
        c.wireRate = 19200;
        c.halfDuplex = true;
        c.latencyMs = 120;
        // 0 means no delay and differs from -1, which leaves the module to the bus's 33 ms, so it
        // must be written out too.
        c.tornex[0].delayMs = 0;
        c.AddVkr(':', "VKR").vkr.back().delayMs = 30;
        const TBusConfig d = TBusConfig::FromArgs(c.ToArgs());
        QCOMPARE(d.tornex[0].delayMs, 0);
        QCOMPARE(d.FindVkr(':')->delayMs, 30);
        QCOMPARE(d.FindVkr('A')->delayMs, -1);
        QCOMPARE(d.dropAtTornex, 0xFD);
        QCOMPARE(d.dropAtVkr, ':');
        QCOMPARE(d.ToArgs(), c.ToArgs());
        QCOMPARE(d.FindTornex(0x0D)->data, QByteArray("\r\0\\x", 4));
        QCOMPARE(d.FindVkr('\x7f')->reply, QByteArray("raw\xff"));
        QCOMPARE(d.babbleText, QByteArray(1, '\0'));
        const TBusConfig e =
            TBusConfig::FromString(QStringLiteral("--empty --tornex \"5:two words\" --echo"));
        QCOMPARE(e.FindTornex(5)->data, QByteArray("two words"));
        QVERIFY(e.echo);
    }

    // The wire's rules at given moments (no clock): 10 bits a byte, the converter's bytes back
    // to back, and on a half-duplex pair whatever overlaps an answer destroys both.
    void wireTime_data() {
        // Worked through: 9 bytes are 90 bits, and 90 / 9600 s = 9.375 ms; 19 bytes give
        // 19.7916666... ms, where a fraction of a nanosecond counts as a whole one. With a rate of
        // 0 the bytes take no time.
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<qint64>("ns");
        // A scanner's TORNEX request is 9 bytes, the reply of "Brexo IO16" 19.
        QTest::newRow("tornex request at 9600") << 9600 << 9 << qint64(9375000);
        QTest::newRow("tornex reply at 9600") << 9600 << 19 << qint64(19791667); // rounded up
        QTest::newRow("vkr request at 1200") << 1200 << 3 << qint64(25000000);
        QTest::newRow("no wire") << 0 << 19 << qint64(0);
    }
    void wireTime() {
        QFETCH(int, baud);
        QFETCH(int, bytes);
        QFETCH(qint64, ns);
        QCOMPARE(qint64(TSimWire(baud).WireTime(bytes).count()), ns);
    }

    void wireCollisions_data() {
        // A reply of 10 bytes (10 ms at 10 000 baud) starts at replyAt; a 3-byte request (3 ms)
        // arrives at the converter at requestAt, while it still sends what came at busyUntil.
        QTest::addColumn<bool>("halfDuplex");
        QTest::addColumn<int>("replyAt");
        QTest::addColumn<int>("requestAt");
        QTest::addColumn<int>("busy"); // bytes the converter still sends from moment 0
        QTest::addColumn<bool>("collides");
        QTest::newRow("request during the reply") << true << 0 << 5 << 0 << true;
        // Request 7 to 10 ms, reply 10 to 20: spans that only touch do not collide. In the next
        // row the request starts at 8, lasts until 11 and hits the reply.
        QTest::newRow("request ends as the reply starts") << true << 10 << 7 << 0 << false;
        QTest::newRow("request overlaps the reply's start") << true << 10 << 8 << 0 << true;
        QTest::newRow("request starts as the reply ends") << true << 0 << 10 << 0 << false;
        QTest::newRow("request after the reply") << true << 0 << 12 << 0 << false;
        // The 10 bytes keep the converter sending until 10 ms, so the request that came at 0 goes
        // out from 10 to 13 and meets the reply, which runs from 12 to 22.
        QTest::newRow("queued behind bytes still going out") << true << 12 << 0 << 10 << true;
        QTest::newRow("full duplex never collides") << false << 0 << 5 << 0 << false;
    }
    void wireCollisions() {
        QFETCH(bool, halfDuplex);
        QFETCH(int, replyAt);
        QFETCH(int, requestAt);
        QFETCH(int, busy);
        QFETCH(bool, collides);
        using std::chrono::milliseconds;
        const TSimWire::TTime t0{};
        TSimWire w(10000, halfDuplex);
        if (busy) w.Transmit(t0, busy);
        TSimWire::TSpan reply;
        std::vector<uint64_t> destroyed;
        // 7 is the reply's number, by which the wire reports it if it gets destroyed. The wire is
        // free for it in each row: bytes sent before it end at 10 ms at the latest.
        QVERIFY(w.Reply(7, t0 + milliseconds(replyAt), 10, reply, destroyed));
        QVERIFY(reply.end - reply.start == milliseconds(10));
        const TSimWire::TSpan request = w.Transmit(t0 + milliseconds(requestAt), 3);
        QVERIFY(request.start == t0 + milliseconds(std::max(requestAt, busy)));
        // Collide returns true when the span met nothing, hence the negation.
        QCOMPARE(!w.Collide(request, destroyed), collides);
        QCOMPARE(destroyed, collides ? std::vector<uint64_t>{7} : std::vector<uint64_t>{});
        // A destroyed reply is gone: a second request at the same moment meets nothing.
        if (collides) QVERIFY(w.Collide(request, destroyed));
    }

    void wireTwoRepliesAtOnceDestroyEachOther() {
        using std::chrono::milliseconds;
        const TSimWire::TTime t0{};
        TSimWire w(10000, true);
        TSimWire::TSpan a, b, c;
        std::vector<uint64_t> destroyed;
        QVERIFY(w.Reply(1, t0, 10, a, destroyed));
        // The first reply runs from 0 to 10 ms, so one starting at 9 overlaps its last byte. Both
        // are lost: the earlier is listed in destroyed, the newcomer learns it from the false
        // result.
        QVERIFY(!w.Reply(2, t0 + milliseconds(9), 10, b, destroyed));
        QCOMPARE(destroyed, std::vector<uint64_t>{1});
        QVERIFY(w.Reply(3, t0 + milliseconds(9), 10, c, destroyed)); // nothing left to hit
        // Reply 3 fills exactly the span c, so c would collide with it until Forget removes the
        // replies that ended by then.
        w.Forget(c.end);
        QVERIFY(w.Collide(c, destroyed));
    }

    // The bus over the wire, by behaviour: requests written together are on the wire back to
    // back (a requester that did not wait for the answer), so what collides does not depend
    // on when the worker runs.
    void busOnTheWire_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("writes");
        QTest::addColumn<QList<QByteArray>>("answers"); // in arrival order
        QTest::addColumn<int>("collisions");
        const QByteArray a = Tornex97Frame(0x01, 1, 0xF3), k = Tornex97Frame(0x80, 1, 0xF3);
        const QByteArray ra = Tornex97Frame(0x01, 1, 0xF3, "VKR-T01"),
                         rk = Tornex97Frame(0x80, 1, 0xF3, "KORF");
        // A request takes 9.375 ms. With no delay the first reply starts at 9.375 ms, just as the
        // second request begins on the wire, so the two overlap.
        QTest::newRow("next request while the reply is on the wire: both lost")
            << QStringList{"--wire-rate", "9600", "--half-duplex", "--delay", "0"} << a + k
            << QList<QByteArray>{} << 1;
        QTest::newRow("full duplex: both answer")
            << QStringList{"--wire-rate", "9600", "--delay", "0"} << a + k << QList<QByteArray>{ra, rk} << 0;
        // Without a wire rate bytes take no time, so nothing can overlap and --half-duplex has no
        // effect.
        QTest::newRow("no wire: both answer")
            << QStringList{"--half-duplex", "--delay", "0"} << a + k << QList<QByteArray>{ra, rk} << 0;
        // The first reply now starts at 19.375 ms, after the second request has ended at 18.75,
        // and its 16 bytes last until about 36 ms. The second starts at 28.75 and hits it. No
        // request was hit, so collisions stays 0.
        QTest::newRow("the module waits past the next request: two replies at once")
            << QStringList{"--wire-rate", "9600", "--half-duplex", "--delay", "10"} << a + k
            << QList<QByteArray>{} << 0;
        QTest::newRow("a module's delay orders the replies")
            << QStringList{"--tornex-delay", "1:60", "--tornex-delay", "0x80:0"} << a + k
            << QList<QByteArray>{rk, ra} << 0;
        // The reply from 0x80 takes 13 bytes, from 18.75 ms to about 32.3 ms; the one from address
        // 1 starts only at 69.375 ms.
        QTest::newRow("the slow module's reply clear of the next one")
            << QStringList{"--wire-rate", "9600",           "--half-duplex", "--tornex-delay",
                           "1:60",        "--tornex-delay", "0x80:0"}
            << a + k << QList<QByteArray>{rk, ra} << 0;
        QTest::newRow("modem answer collides as well")
            << QStringList{"--wire-rate", "9600", "--half-duplex", "--delay", "0"} << QByteArray("AT\rTA?")
            << QList<QByteArray>{} << 1;
        // Bytes that make no request still occupy the wire and spoil the answer, but collisions
        // counts only requests.
        QTest::newRow("noise on the wire destroys the reply")
            << QStringList{"--wire-rate", "9600", "--half-duplex", "--delay", "0"} << QByteArray("TA?xxx")
            << QList<QByteArray>{} << 0;
    }
    void busOnTheWire() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, writes);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, collisions);
        TFixture f(TBusConfig::FromArgs(args));
        f.bus.Write(writes);
        QVERIFY(f.bus.WaitIdle(5000));
        QCOMPARE(f.cap.Pieces(), answers);
        QCOMPARE(f.bus.Stats().collisions, collisions);
        // An empty list must come from destroyed replies and not from requests the bus failed to
        // answer.
        if (answers.isEmpty()) QVERIFY(f.bus.Stats().repliesDestroyed > 0);
    }

    // An answer held up by the link or the wire is not there before its time, however long
    // the test waits for less; the other checks need no clock at all.
    void linkAndWireHoldAnswersBack_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("latency") << QStringList{"--latency", "60000"};
        QTest::newRow("slow wire") << QStringList{"--wire-rate", "1"}; // a 3-byte request takes 30 s
    }
    void linkAndWireHoldAnswersBack() {
        QFETCH(QStringList, args);
        TFixture f(TBusConfig::FromArgs(args));
        f.bus.Write("TA?");
        QVERIFY(!f.bus.WaitIdle(200));
        QCOMPARE(f.cap.Count(), 0);
        // The request is already counted as answered: the counter follows the bus's decision to
        // reply, not the arrival of the bytes.
        QCOMPARE(f.bus.Stats().vkrAnswered, 1);
    }

    // The default bus holds one module of every device type, and a scan would find them all.
    void defaultBusCoversEveryDeviceType() {
        QSet<int> types;
        for (const auto& m : FindsOf(ExpectedScan(TBusConfig::DefaultBus(), true, true)))
            types << int(m.wparam);
        // wparam carries the device type, and the set covers 0 to 11 with no gap; 12 types from 12
        // finds also means that no type comes twice.
        QCOMPARE(types, (QSet<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        const TScanSummary s = ExpectedSummary(TBusConfig::DefaultBus(), true, true);
        QCOMPARE(s, (TScanSummary{1, 5, 6}));
        QCOMPARE(s.Total(), 12);
    }

    void expectedSequences_data() {
        QTest::addColumn<bool>("tornex");
        QTest::addColumn<bool>("vkr");
        QTest::addColumn<QList<int>>("progress");
        QList<int> t, v, both;
        // Progress of a TORNEX address is 1000 plus the address, here 0 to 253; a VKR address
        // counts by its place in the search order, from 1 to 61. A 0 ends each sequence, also when
        // nothing is scanned.
        for (int a = 1000; a <= 1253; ++a)
            t << a;
        for (int i = 1; i <= 61; ++i)
            v << i;
        both = t + v;
        QTest::newRow("tornex only") << true << false << (t + QList<int>{0});
        QTest::newRow("vkr only") << false << true << (v + QList<int>{0});
        QTest::newRow("both") << true << true << (both + QList<int>{0});
        QTest::newRow("neither") << false << false << QList<int>{0};
    }
    void expectedSequences() {
        QFETCH(bool, tornex);
        QFETCH(bool, vkr);
        QFETCH(QList<int>, progress);
        const TScanSequence s = ExpectedScan(TBusConfig::DefaultBus(), tornex, vkr);
        QList<int> got;
        for (const auto& m : ProgressOf(s))
            got << int(m.lparam);
        QCOMPARE(got, progress);
        // The loop below starts behind this find, which has no progress before it. A VKR find
        // carries the character code, such as 65 for A, so its progress number has to be looked up
        // in kVkrAddressOrder, plus 1.
        QCOMPARE(s.front(), Found(1, 0)); // the modem test comes first
        // Each find follows the progress of its own address.
        for (int i = 1; i < s.size(); ++i)
            if (s[i].message == kModuleFoundMessage)
                QCOMPARE(s[i - 1],
                         Progress(s[i].lparam >= 1000
                                      ? s[i].lparam
                                      : QByteArray(kVkrAddressOrder).indexOf(char(s[i].lparam)) + 1));
    }

    void expectationsFollowTheLine_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QStringList>("finds");
        // Case does not matter, and a text with two names gives one find: BREXO wins over vkr,
        // type 8 at 1000 + 3, and yfc wins over the korf in front of it, which alone would give
        // 11.
        QTest::newRow("search order") << "--empty --tornex 3:xBREXO-vkr --tornex 4:korf/yfc"
                                      << QStringList{"found 8 1003", "found 9 1004"};
        // The text of a garbled TORNEX reply is still readable and counts in spite of the
        // checksum, while a garbled VKR answer gives no find.
        QTest::newRow("garbled tornex counts, vkr not")
            << "--empty --garbled --tornex 3:KORF --vkr A:VKR" << QStringList{"found 11 1003"};
        QTest::newRow("echo: modem found, vkr answer judged without the echo")
            << "--empty --echo --modem --vkr A:VKR --tornex 9:x"
            << QStringList{"found 1 0", "found 7 1009", "found 2 65"};
        QTest::newRow("modem in small letters") << "--empty --modem=\\r\\nok\\r\\n" << QStringList{};
        QTest::newRow("silent") << "--silent --echo" << QStringList{};
        QTest::newRow("vkr reply of 9 characters")
            << "--empty --vkr-reply A:RAVKR1234 --vkr-reply B:RBVKR12345" << QStringList{"found 2 66"};
    }
    void expectationsFollowTheLine() {
        QFETCH(QString, args);
        QFETCH(QStringList, finds);
        QCOMPARE(FormatScan(FindsOf(ExpectedScan(TBusConfig::FromString(args), true, true))), finds);
    }
};

QTEST_GUILESS_MAIN(TstSimBus)
#include "tst_simbus.moc"
