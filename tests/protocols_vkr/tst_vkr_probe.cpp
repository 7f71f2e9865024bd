/*
 * Runs the VKR probe against a simulated bus and checks its verdicts, the order and spacing of its
 * channel operations, its locking and what it leaves in the trace. The channel tests build a
 * TFixture, which opens an instant channel over a configured bus and records operations with their
 * ticks; some set a hook of their own to act in the middle of a probe. The trace hook is global,
 * so a test that installs one has to take it out before its log goes out of scope. The last two
 * tests need no channel: they feed bytes straight to the classifying functions.
 */
#include "platform/uExceptions.h"
#include "platform/uSync.h"
#include "protocols/uVkrProbe.h"
#include "support/tTestHelpers.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QtTest>
#include <thread>

using namespace vkr;
using namespace vkr::sim;

namespace {

using vkrtest::TTraceLog;

// An open instant channel over a bus with the given modules; records the channel
// operations in order with their tick.
struct TFixture {
    // Open comes before the hook is set, so ops leaves the opening out. The hook captures this, so
    // the fixture has to stay where it was built.
    explicit TFixture(const TBusConfig& c) : ch(NewObject<TInstantChannel>(c)) {
        ch->Open();
        ch->SetOperationHook([this](const char* op) {
            std::lock_guard<std::mutex> g(m);
            ops << op;
            ticks << GetTickCount();
            // Set by a write made while a trace hook is installed and sending is not muted for
            // this channel; once true it stays true. Unmuted, the single-byte writes could be
            // traced one by one.
            if (QByteArray(op) == "Write")
                hookDuringWrites =
                    hookDuringWrites || (bool(GetTraceHook()) && !TraceMuted(ch.get(), kTraceSent));
        });
    }
    QStringList Ops() {
        std::lock_guard<std::mutex> g(m);
        return ops;
    }
    uint32_t TickOf(int i) {
        std::lock_guard<std::mutex> g(m);
        return ticks.at(i);
    }
    IPtr<TInstantChannel> ch;
    std::mutex m;
    QStringList ops;
    QList<uint32_t> ticks;
    bool hookDuringWrites = false;
};

// What the trace hook saw sent, per channel.
struct TSentPerChannel {
    std::mutex m;
    QHash<ICommunicationInterface*, QList<TBytes>> sent;
    void OnTrace(ICommunicationInterface* ch, const TBytes& data, uint8_t dir) {
        std::lock_guard<std::mutex> g(m);
        if (dir == kTraceSent) sent[ch] << data;
    }
};

} // namespace

class TstVkrProbe : public QObject {
    Q_OBJECT
private slots:
    // A reply counts from ten characters on, with the asked address as its second; characters
    // three to five are the type code, in either case. The first need not be R: "xAVKR12345" is
    // found as type 2. The type is 0 for an unlisted code or a rejected reply, and 255 when
    // nothing beyond an echo arrived.
    void results_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<char>("address");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("VKR") << "--vkr A:VKR" << 'A' << true << 2 << QByteArray("RAVKR+021.5\r");
        QTest::newRow("NDW") << "--vkr B:NDW" << 'B' << true << 3 << QByteArray("RBNDW+021.5\r");
        QTest::newRow("PZB") << "--vkr 0:PZB" << '0' << true << 4 << QByteArray("R0PZB+021.5\r");
        QTest::newRow("LXF in small letters")
            << "--vkr z:lxf" << 'z' << true << 5 << QByteArray("Rzlxf+021.5\r");
        QTest::newRow("GMJ mixed case") << "--vkr 9:gMj" << '9' << true << 6 << QByteArray("R9gMj+021.5\r");
        QTest::newRow("unlisted code") << "--vkr q:ABC" << 'q' << true << 0 << QByteArray("RqABC+021.5\r");
        QTest::newRow("exactly 10 characters")
            << "--vkr-reply A:xAVKR12345" << 'A' << true << 2 << QByteArray("xAVKR12345");
        QTest::newRow("9 characters, right address")
            << "--vkr-reply A:xAVKR1234" << 'A' << false << 0 << QByteArray("xAVKR1234");
        QTest::newRow("another address")
            << "--vkr-reply A:RBVKR+021.5" << 'A' << false << 0 << QByteArray("RBVKR+021.5");
        QTest::newRow("nothing arrived") << "" << 'A' << false << 255 << QByteArray();
        QTest::newRow("modem does not count") << "--modem" << 'A' << false << 255 << QByteArray();
        // An echoing line: the three bytes sent come back first and are not the module's answer.
        QTest::newRow("echo, then the module")
            << "--echo --vkr A:VKR" << 'A' << true << 2 << QByteArray("TA?RAVKR+021.5\r");
        QTest::newRow("echo alone") << "--echo" << 'A' << false << 255 << QByteArray("TA?");
        QTest::newRow("echo, then 9 characters")
            << "--echo --vkr-reply A:RAVKR1234" << 'A' << false << 0 << QByteArray("TA?RAVKR1234");
        // An echo is dropped only when it equals the request: asked for B, "TA?" stays, so the
        // second character is 'A' and the reply is rejected.
        QTest::newRow("echo of another address is part of the reply")
            << "--vkr-reply B:TA?RBVKR+021.5" << 'B' << false << 0 << QByteArray("TA?RBVKR+021.5");
        // The leading "TB?" is dropped for the verdict even though this line does not echo, which
        // leaves "RBVKR+021.5"; the reply handed back still holds all the bytes.
        QTest::newRow("a reply that begins like the request, without echo")
            << "--vkr-reply B:TB?RBVKR+021.5" << 'B' << true << 2 << QByteArray("TB?RBVKR+021.5");
    }
    void results() {
        QFETCH(QString, bus);
        QFETCH(char, address);
        QFETCH(bool, found);
        QFETCH(int, type);
        QFETCH(QByteArray, reply);
        TFixture f(TBusConfig::FromString("--empty " + bus));
        uint8_t t = 77;
        TBytes r = "old";
        QCOMPARE(VkrProbeReply(f.ch.get(), uint8_t(address), t, r), found);
        QCOMPARE(int(t), type);
        QCOMPARE(r, reply);
        uint8_t t2 = 77;
        QCOMPARE(VkrProbe(f.ch.get(), uint8_t(address), t2), found);
        QCOMPARE(t2, t);
    }

    void closedOrAbsentChannelWritesNothing() {
        TFixture f(TBusConfig::DefaultBus());
        f.ch->Close(false);
        // Counted after Close, so that mid(before) holds just what the probe did: one GetActive,
        // with no Lock after it. The type is left as it was, while the reply is emptied.
        const int before = int(f.Ops().size());
        uint8_t t = 77;
        TBytes r = "old";
        QVERIFY(!VkrProbeReply(f.ch.get(), 'A', t, r));
        QCOMPARE(t, uint8_t(77));
        QVERIFY(r.isEmpty());
        QCOMPARE(f.ch->Bus()->Stats().writes, 0);
        QCOMPARE(f.Ops().mid(before), QStringList{"GetActive"});
        QVERIFY(!VkrProbeReply(nullptr, 'A', t, r));
        QCOMPARE(t, uint8_t(77));
    }

    // Purges, three single-byte writes 5 ms apart, then the reply read 150 ms later.
    void stepsAndPauses() {
        TFixture f(TBusConfig::DefaultBus());
        uint8_t t = 0;
        QVERIFY(VkrProbe(f.ch.get(), 'M', t));
        QCOMPARE(int(t), int(dtVkrAnalog));
        const QStringList ops = f.Ops();
        // The indexes used below follow this list: 4 to 6 are the writes, 7 is the read. The first
        // write, too, has to come at least 5 ms after PurgeOutput.
        QCOMPARE(ops, (QStringList{"GetActive", "Lock", "PurgeInput", "PurgeOutput", "Write", "Write",
                                   "Write", "Read"}));
        QCOMPARE(f.ch->Bus()->Writes(), (QList<QByteArray>{"T", "M", "?"}));
        // Lower bounds only: a sleep is never shorter, a loaded machine may make it longer.
        for (int i = 4; i <= 6; ++i)
            QVERIFY2(f.TickOf(i) - f.TickOf(i - 1) >= 5, qPrintable(QString::number(i)));
        // 155 ms is the 5 ms pause after the last write plus the 150 ms wait for the reply.
        QVERIFY(f.TickOf(7) - f.TickOf(6) >= 155);
        QVERIFY(f.ch->TryLock()); // left as often as taken
        f.ch->Unlock();
    }

    void lockTakenAgainByItsHolder() {
        TFixture f(TBusConfig::DefaultBus());
        std::atomic<bool> otherGotLock{false};
        std::atomic<bool> probing{false};
        f.ch->Lock();
        std::thread other;
        // The other thread is started and joined inside the probe's read, so its attempt falls in
        // the middle of the probe. It has to be TryLock: a blocking Lock would wait for this
        // thread, which is itself waiting in join.
        f.ch->SetOperationHook([&](const char* op) {
            if (QByteArray(op) == "Read" && !probing.exchange(true)) {
                other = std::thread([&] {
                    if (f.ch->TryLock()) {
                        otherGotLock = true;
                        f.ch->Unlock();
                    }
                });
                other.join();
            }
        });
        uint8_t t = 0;
        QVERIFY(VkrProbe(f.ch.get(), 'A', t)); // same thread: no block
        QVERIFY(!otherGotLock);                // but held for the whole probe
        f.ch->Unlock();
        // The hook refers to locals declared after f and so destroyed before it; it must not
        // outlive them.
        f.ch->SetOperationHook({});
        // Asked from another thread, since the holder itself could take the lock again. It
        // succeeds only if the probe has left the lock as often as it took it.
        std::thread([&] {
            if (f.ch->TryLock()) {
                otherGotLock = true;
                f.ch->Unlock();
            }
        }).join();
        QVERIFY(otherGotLock);
    }

    void traceShowsOneSentEntry_data() {
        QTest::addColumn<char>("address");
        QTest::addColumn<int>("entries");
        QTest::newRow("module answers") << 'A' << 2;
        QTest::newRow("nothing arrives") << 'C' << 1;
    }
    void traceShowsOneSentEntry() {
        QFETCH(char, address);
        QFETCH(int, entries);
        TFixture f(TBusConfig::DefaultBus());
        TTraceLog log;
        const TTraceHook hook = BindMethod<&TTraceLog::OnTrace>(&log);
        SetTraceHook(hook);
        uint8_t t = 0;
        VkrProbe(f.ch.get(), uint8_t(address), t);
        QVERIFY(GetTraceHook() == hook); // put back
        // Taken out before the remaining checks, which return from the test when they fail and
        // would leave the hook pointing to a dead log.
        SetTraceHook({});
        QVERIFY(!f.hookDuringWrites);
        std::lock_guard<std::mutex> g(log.m);
        QCOMPARE(log.entries.size(), entries);
        QCOMPARE(log.entries[0], qMakePair(int(kTraceSent), TBytes("T") + address + '?'));
        if (entries == 2)
            QCOMPARE(log.entries[1], qMakePair(int(kTraceReceived), QByteArray("RAVKR+021.5\r")));
    }

    // Probes on two channels at once: each mutes only its own writes, so the hook stays
    // installed and every probe is traced once, whole, on its own channel.
    void hookSurvivesProbesInTwoThreads() {
        TSentPerChannel log;
        const TTraceHook hook = BindMethod<&TSentPerChannel::OnTrace>(&log);
        SetTraceHook(hook);
        constexpr int kProbes = 50;
        TFixture a(TBusConfig::DefaultBus()), c(TBusConfig::DefaultBus());
        const auto probe = [](ICommunicationInterface* ch, char address) {
            for (int i = 0; i < kProbes; ++i) {
                uint8_t t = 0;
                VkrProbe(ch, uint8_t(address), t, 0);
            }
        };
        std::thread one(probe, a.ch.get(), 'A'), two(probe, c.ch.get(), 'C');
        one.join();
        two.join();
        QVERIFY(GetTraceHook() == hook);
        SetTraceHook({});
        std::lock_guard<std::mutex> g(log.m);
        // Fifty whole requests per channel: a muting shared by both channels could lose entries,
        // and one ended too early could add single bytes such as "T".
        QCOMPARE(log.sent.value(static_cast<ICommunicationInterface*>(a.ch.get())),
                 QList<TBytes>(kProbes, TBytes("TA?")));
        QCOMPARE(log.sent.value(static_cast<ICommunicationInterface*>(c.ch.get())),
                 QList<TBytes>(kProbes, TBytes("TC?")));
    }

    // A probe that mutes its writes must not leave a hook behind where there was none.
    void noHookNoTrace() {
        TFixture f(TBusConfig::DefaultBus());
        SetTraceHook({});
        uint8_t t = 0;
        QVERIFY(VkrProbe(f.ch.get(), 'A', t));
        QVERIFY(!GetTraceHook());
    }

    // A failing write passes to the caller with the lock left and the trace hook back.
    void failureLeavesLockAndHook() {
        TFixture f(TBusConfig::DefaultBus());
        TTraceLog log;
        const TTraceHook hook = BindMethod<&TTraceLog::OnTrace>(&log);
        SetTraceHook(hook);
        int writes = 0;
        f.ch->SetOperationHook([&](const char* op) {
            // Fails the second of the three writes, the address byte, so the probe breaks off
            // between taking the lock and tracing the request.
            if (QByteArray(op) == "Write" && ++writes == 2) throw EOSError(QStringLiteral("write failed"));
        });
        uint8_t t = 77;
        QVERIFY_THROWS_EXCEPTION(EOSError, VkrProbe(f.ch.get(), 'A', t));
        QCOMPARE(t, uint8_t(77));
        QVERIFY(GetTraceHook() == hook);
        SetTraceHook({});
        bool free = false;
        std::thread([&] {
            free = f.ch->TryLock();
            if (free) f.ch->Unlock();
        }).join();
        QVERIFY(free);
        std::lock_guard<std::mutex> g(log.m);
        // The sent entry stands for a whole request, so a broken one leaves no entry, not even for
        // its first byte.
        QVERIFY(log.entries.isEmpty());
    }

    // The verdict alone, at its edges.
    void verdicts_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("type");
        // 0xC1 is negative where char is signed, so the address has to be compared as an unsigned
        // byte. The escape ends before V, which is no hex digit.
        QTest::newRow("address byte above 127") << QByteArray("R\xC1VKR+021.5") << 0xC1 << true << 2;
        // Two of the request's three bytes are no echo, so they stay in the reply: too short gives
        // 0, not the 255 of an empty one.
        QTest::newRow("part of the echo is part of the reply") << QByteArray("TA") << int('A') << false << 0;
        QTest::newRow("10 after the echo") << QByteArray("TA?RAGMJ12345") << int('A') << true << 6;
    }
    void verdicts() {
        QFETCH(QByteArray, reply);
        QFETCH(int, address);
        QFETCH(bool, found);
        QFETCH(int, type);
        uint8_t t = 77;
        QCOMPARE(VkrClassifyReply(reply, uint8_t(address), t), found);
        QCOMPARE(int(t), type);
    }

    void typeCodes_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("type");
        QTest::newRow("VKR") << QByteArray("VKR") << 2;
        QTest::newRow("ndw") << QByteArray("ndw") << 3;
        QTest::newRow("Pzb") << QByteArray("Pzb") << 4;
        QTest::newRow("LXF") << QByteArray("LXF") << 5;
        QTest::newRow("GMJ") << QByteArray("GMJ") << 6;
        // Case folding stops at ASCII, so a byte above 127 matches no listed code and gives 0, as
        // does a code shorter than three letters.
        QTest::newRow("accented letters are not upper-cased") << QByteArray("VK\xF2") << 0;
        QTest::newRow("short") << QByteArray("VK") << 0;
    }
    void typeCodes() {
        QFETCH(QByteArray, code);
        QFETCH(int, type);
        QCOMPARE(int(VkrTypeOfCode(code)), type);
    }
};

QTEST_GUILESS_MAIN(TstVkrProbe)
#include "tst_vkr_probe.moc"
