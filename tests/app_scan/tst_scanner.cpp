// Whole scans over the instant test channel: the bus answers inside each write and Query
// does not wait, so a TORNEX sweep takes moments (the VKR probe keeps its own pauses).

#include "platform/uExceptions.h"
#include "support/tScanRecorder.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QtTest>
#include <stdexcept>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;

namespace {

constexpr int kScanDeadlineMs = 120000; // generous: a loaded 2-core machine

IPtr<TInstantChannel> OpenInstant(const TBusConfig& c) {
    IPtr<TInstantChannel> ch(NewObject<TInstantChannel>(c));
    ch->Open();
    return ch;
}

void StartScan(TVkrScaner& s, const ICommunicationInterfacePtr& ch, bool tornex, bool vkr) {
    s.SetScanTornex(tornex);
    s.SetScanVkr(vkr);
    s.Start(ch);
}

// The messages after the first occurrence of m (exclusive).
TScanSequence After(const TScanSequence& all, const TScanMessage& m) {
    const qsizetype i = all.indexOf(m);
    return i < 0 ? TScanSequence{} : all.mid(i + 1);
}

} // namespace

class TstScanner : public QObject {
    Q_OBJECT
private slots:
    void sequences_data() {
        QTest::addColumn<bool>("tornex");
        QTest::addColumn<bool>("vkr");
        QTest::newRow("TORNEX only") << true << false;
        QTest::newRow("VKR only") << false << true;
        QTest::newRow("both") << true << true;
        QTest::newRow("neither") << false << false;
    }
    // Exact progress and finds, no message while the channel lock is held, the channel
    // closed at the end and every address asked once.
    void sequences() {
        QFETCH(bool, tornex);
        QFETCH(bool, vkr);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        QVERIFY(!s.IsRunning());
        StartScan(s, ch, tornex, vkr);
        QVERIFY(s.IsRunning());
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, tornex, vkr)));
        QCOMPARE(rec.LockedMessages(), 0);
        QCOMPARE(rec.RunningAtEnds(), QList<bool>{false});
        QVERIFY(!s.IsRunning());
        QVERIFY(!ch->GetActive());
        const TBusStats st = ch->Bus()->Stats();
        QCOMPARE(st.modemCommands, 1);
        QCOMPARE(st.tornexRequests, tornex ? 254 : 0);
        QCOMPARE(st.vkrRequests, vkr ? 61 : 0);
        QCOMPARE(st.badFrames + st.noiseBytes, 0);
        QCOMPARE(SummaryOf(rec.Messages()), ExpectedSummary(cfg, tornex, vkr));
    }

    // The type names are searched in a fixed order, anywhere in the reply; any reply counts.
    void tornexDeviceTypes_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("finds");
        QTest::newRow("VKR before BREXO") << "--tornex 5:BREXO+VKR" << QStringList{"found 8 1005"};
        QTest::newRow("YFC before KORF") << "--tornex 5:korf-yfc" << QStringList{"found 9 1005"};
        QTest::newRow("BREXO before KORF") << "--tornex 5:KorfBrexo" << QStringList{"found 10 1005"};
        QTest::newRow("KORF small") << "--tornex 5:korf" << QStringList{"found 11 1005"};
        QTest::newRow("no name") << "--tornex 5:V-K-R" << QStringList{"found 7 1005"};
        QTest::newRow("garbled module counts") << "--tornex-garbled 5:yfc" << QStringList{"found 9 1005"};
        QTest::newRow("garbled line, every module counts")
            << "--garbled --tornex 0:a --tornex 253:VKR" << QStringList{"found 7 1000", "found 8 1253"};
        QTest::newRow("addresses 254 and 255 are not asked")
            << "--tornex 254:a --tornex 255:b" << QStringList{};
    }
    void tornexDeviceTypes() {
        QFETCH(QString, bus);
        QFETCH(QStringList, finds);
        const TBusConfig cfg = TBusConfig::FromString("--empty " + bus);
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())), finds);
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
    }

    void modemAnswer_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<bool>("found");
        QTest::newRow("OK") << "--modem" << true;
        QTest::newRow("ok in small letters") << "--modem=\\r\\nok\\r\\n" << false;
        QTest::newRow("OK inside other text") << "--modem=xxOKyy" << true;
        QTest::newRow("after the echo of the command") << "--echo --modem=OK" << true;
        QTest::newRow("echo alone") << "--echo" << false;
        QTest::newRow("no modem") << "" << false;
    }
    void modemAnswer() {
        QFETCH(QString, bus);
        QFETCH(bool, found);
        TVkrScaner s;
        auto ch = OpenInstant(TBusConfig::FromString("--empty " + bus));
        TScanRecorder rec(s, ch);
        StartScan(s, ch, false, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()),
                 found ? QStringList({"found 1 0", "progress 0"}) : QStringList{"progress 0"});
        QCOMPARE(ch->Bus()->Writes().first(), QByteArray("AT\r"));
    }

    // Stop in mid-sweep: -1 at once (from the window's own thread, nested in its handler),
    // no 0; the next Start begins again with the modem test and address 0.
    void stopInMidSweep() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        uint64_t passesAtStop = 0;
        rec.onMessage = [&](const TScanMessage& m) {
            if (m != Progress(1100)) return;
            passesAtStop = s.PassesDone(); // the pass of address 100 is still running
            s.Stop();
        };
        StartScan(s, ch, true, true);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QTRY_VERIFY_WITH_TIMEOUT(s.PassesDone() > passesAtStop, kScanDeadlineMs); // it has ended now
        QCOMPARE(FormatScan(After(rec.Messages(), Progress(1100))), QStringList{"progress -1"});
        QCOMPARE(rec.RunningAtEnds(), QList<bool>{false});
        QVERIFY(!ch->GetActive());
        rec.onMessage = nullptr;
        rec.Clear();
        ch->Open();
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
        QCOMPARE(ch->Bus()->Stats().modemCommands, 2);
    }

    // Stop during the last probe: the pass still completes the scan, so 0 follows -1.
    void stopDuringLastProbe() {
        TVkrScaner s;
        auto ch = OpenInstant(TBusConfig::DefaultBus());
        TScanRecorder rec(s, ch);
        rec.onMessage = [&](const TScanMessage& m) {
            if (m == Progress(1253)) s.Stop();
        };
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs, 2));
        // The module at 253 is not found: its probe ran on the closed channel.
        QCOMPARE(FormatScan(After(rec.Messages(), Progress(1253))),
                 (QStringList{"progress -1", "progress 0"}));
        QCOMPARE(rec.RunningAtEnds(), (QList<bool>{false, false}));
    }

    // Stop and Start again while the pass begun before the Stop still runs: that pass
    // finishes first and reports nothing more, so the new scan is complete and clean.
    void startWhileStoppedPassRuns_data() {
        QTest::addColumn<int>("stopAt");
        QTest::newRow("mid-sweep") << 1100;
        QTest::newRow("last probe (a module answers there)") << 1253;
    }
    void startWhileStoppedPassRuns() {
        QFETCH(int, stopAt);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        bool done = false;
        rec.onMessage = [&](const TScanMessage& m) {
            if (m == Progress(stopAt) && !done) {
                done = true;
                s.Stop(); // -1 handled nested here
                ch->Open();
                s.Start(ch); // the scanner is still inside the pass of stopAt
                QVERIFY(s.IsRunning());
            }
        };
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs, 2));
        QCOMPARE(FormatScan(After(rec.Messages(), Progress(-1))), FormatScan(ExpectedScan(cfg, true, false)));
        QVERIFY(!s.IsRunning());
    }

    // A channel operation that raises costs that probe its answer, nothing more; the thread
    // goes on and serves the next Start.
    void channelRaisesMidScan_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("stdError");
        QTest::addColumn<QString>("lost");
        QTest::newRow("modem write") << "Write" << 1 << false << "found 1 0";
        QTest::newRow("modem read") << "Read" << 1 << false << "found 1 0";
        QTest::newRow("query at 0x10") << "Query" << 17 << false << "found 9 1016";
        QTest::newRow("query at 0x10, not a system error") << "Query" << 17 << true << "found 9 1016";
        // Two locks per address: the scanner's, then the one inside Query.
        QTest::newRow("scanner's lock at 0x41") << "Lock" << 131 << false << "found 10 1065";
        QTest::newRow("Query's lock at 0x41") << "Lock" << 132 << false << "found 10 1065";
        QTest::newRow("final close") << "Close" << 1 << false << "";
    }
    void channelRaisesMidScan() {
        QFETCH(QString, operation);
        QFETCH(int, call);
        QFETCH(bool, stdError);
        QFETCH(QString, lost);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        std::atomic<int> calls{0};
        ch->SetOperationHook([&](const char* op) {
            if (operation == QLatin1String(op) && ++calls == call) {
                if (stdError) throw std::runtime_error("out of order");
                throw EOSError(QStringLiteral("line dropped"));
            }
        });
        TScanRecorder rec(s, ch);
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QStringList want = FormatScan(ExpectedScan(cfg, true, false));
        if (!lost.isEmpty()) QVERIFY(want.removeOne(lost));
        QCOMPARE(FormatScan(rec.Messages()), want);
        QCOMPARE(rec.LockedMessages(), 0);
        QVERIFY(ch->TryLock()); // no lock left behind by the failed step
        ch->Unlock();

        ch->SetOperationHook({});
        ch->Open();
        rec.Clear();
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
    }

    void closeRaisingInStopStillSendsMinusOne() {
        TVkrScaner s;
        auto ch = OpenInstant(TBusConfig::DefaultBus());
        TScanRecorder rec(s, ch);
        bool raised = false;
        rec.onMessage = [&](const TScanMessage& m) {
            if (m != Progress(1003)) return;
            ch->SetOperationHook([](const char* op) {
                if (QByteArray(op) == "Close") throw EOSError(QStringLiteral("port gone"));
            });
            try {
                s.Stop();
            } catch (const EOSError&) {
                raised = true;
            }
            ch->SetOperationHook({});
        };
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QVERIFY(raised);
        QCOMPARE(rec.Messages().last(), Progress(-1));
        QVERIFY(!s.IsRunning());
    }

    // The detector of the lock check itself: a message handled while another thread holds
    // the lock is counted.
    void lockCheckSeesAHeldLock() {
        TVkrScaner s;
        auto ch = OpenInstant(TBusConfig::Empty());
        TScanRecorder rec(s, ch);
        TEvent held(true), release(true);
        std::thread holder([&] {
            TChannelLock lock(ch.get());
            held.SetEvent();
            release.WaitFor(-1);
        });
        QVERIFY(held.WaitFor(10000));
        rec.ScanProgress(0, 1000);
        release.SetEvent();
        holder.join();
        rec.ScanProgress(0, 1001);
        QCOMPARE(rec.LockedMessages(), 1);
    }

    // A receiver whose handler raises does not stop the scan.
    void handlerRaising() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        rec.onMessage = [](const TScanMessage& m) {
            if (m == Progress(1002)) throw std::runtime_error("handler failed");
        };
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
    }

    // Without a context object messages are direct calls on the scanner thread.
    void directReceiver() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        std::mutex m;
        TScanSequence got;
        TEvent done(true);
        std::thread::id where;
        TFunctionScanReceiver r(
            [&](intptr_t w, intptr_t l) {
                std::lock_guard<std::mutex> g(m);
                got << TScanMessage{kScanProgressMessage, w, l};
                where = std::this_thread::get_id();
                if (l == 0) done.SetEvent();
            },
            [&](intptr_t w, intptr_t l) {
                std::lock_guard<std::mutex> g(m);
                got << TScanMessage{kModuleFoundMessage, w, l};
            });
        s.SetReceiver(&r, nullptr);
        StartScan(s, ch, true, false);
        QVERIFY(done.WaitFor(kScanDeadlineMs)); // no event loop needed
        std::lock_guard<std::mutex> g(m);
        QCOMPARE(FormatScan(got), FormatScan(ExpectedScan(cfg, true, false)));
        QVERIFY(where != std::this_thread::get_id());
        s.SetReceiver(nullptr, nullptr);
    }

    // The destructor, called on the receiver's thread while the scanner waits for that
    // thread to handle a message, keeps delivering until the thread has ended.
    void destructorDeliversWhileJoining() {
        auto ch = OpenInstant(TBusConfig::FromString("--empty --tornex 0:x"));
        TEvent modemWritten(true);
        ch->SetOperationHook([&](const char* op) {
            if (QByteArray(op) == "Write") modemWritten.SetEvent();
        });
        QStringList handled;
        TFunctionScanReceiver r(
            [&](intptr_t, intptr_t l) { handled << QString("progress %1").arg(l); },
            [&](intptr_t w, intptr_t l) { handled << QString("found %1 %2").arg(w).arg(l); });
        {
            TVkrScaner s;
            s.SetReceiver(&r, &r);
            StartScan(s, ch, true, false);
            // This thread handles no events from here: the first pass cannot finish before
            // the destructor delivers its progress message.
            QVERIFY(modemWritten.WaitFor(kScanDeadlineMs));
            QVERIFY(handled.isEmpty());
        }
        // The pass under way was finished, then the thread ended.
        QCOMPARE(handled, (QStringList{"progress 1000", "found 7 1000"}));
        QVERIFY(ch->GetActive()); // left unfinished, not completed
    }

    // A handler may hand the messages to another receiver (or to none) without waiting for
    // the message it is handling; the scan goes on.
    void receiverChangesInsideItsHandler() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder second(s, ch);
        TScanRecorder first(s, ch);
        first.onMessage = [&](const TScanMessage& m) {
            if (m == Progress(1005)) s.SetReceiver(&second, &second);
        };
        StartScan(s, ch, true, false);
        QVERIFY(second.WaitEnd(kScanDeadlineMs));
        QCOMPARE(first.Messages().last(), Progress(1005));
        QCOMPARE(FormatScan(first.Messages() + second.Messages()),
                 FormatScan(ExpectedScan(cfg, true, false)));
        second.onMessage = [&](const TScanMessage& m) {
            if (m == Progress(1005)) s.SetReceiver(nullptr, nullptr);
        };
        second.Clear();
        ch->Open();
        s.Start(ch);
        QTRY_VERIFY_WITH_TIMEOUT(!s.IsRunning(), kScanDeadlineMs); // ends without a receiver
        QCOMPARE(second.Messages().last(), Progress(1005));
    }

    void processWideScanner() {
        QVERIFY(ScanerThread == nullptr);
        {
            TScopedScanerThread scoped;
            QVERIFY(ScanerThread != nullptr);
            TVkrScaner* first = ScanerThread;
            CreateScanerThread();
            QCOMPARE(ScanerThread, first);
            QVERIFY(!ScanerThread->IsRunning());
            const TBusConfig cfg = TBusConfig::FromString("--empty --modem");
            auto ch = OpenInstant(cfg);
            TScanRecorder rec(*ScanerThread, ch);
            StartScan(*ScanerThread, ch, false, false);
            QVERIFY(rec.WaitEnd(kScanDeadlineMs));
            QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, false, false)));
        }
        QVERIFY(ScanerThread == nullptr);
    }

    void startTakesItsSettingsAtStart() {
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        rec.onMessage = [&](const TScanMessage& m) {
            // Changing the boxes during a scan affects only the next Start.
            if (m == Progress(1000)) s.SetScanVkr(true);
        };
        StartScan(s, ch, true, false);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
        QVERIFY(s.ScanVkr());
        QVERIFY(s.Channel() == ICommunicationInterfacePtr(ch.get()));
    }

    // Options of vkrscan: the range and the characters bound the sweeps (progress still names a
    // character by its index in VkrAddressChars), retries ask only silent addresses again, and
    // the defaults are the window's scan.
    void options_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QByteArray>("chars");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("tornexRequests");
        QTest::newRow("defaults") << 0 << 253 << QByteArray(VkrAddressChars) << 0 << 254;
        QTest::newRow("one address, one char") << 0x41 << 0x41 << QByteArray("9") << 0 << 1;
        QTest::newRow("last address only") << 253 << 253 << QByteArray("zA") << 0 << 1;
        // 0x0F and 0x11 are silent: asked three times; the module at 0x10 answers the first.
        QTest::newRow("retries on silent addresses") << 0x0F << 0x11 << QByteArray("0") << 2 << 7;
    }
    void options() {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QByteArray, chars);
        QFETCH(int, retries);
        QFETCH(int, tornexRequests);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        TScanOptions o;
        o.firstTornex = first;
        o.lastTornex = last;
        o.vkrChars = chars;
        o.retries = retries;
        s.SetOptions(o);
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        StartScan(s, ch, true, true);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, true, first, last, chars)));
        QCOMPARE(ch->Bus()->Stats().tornexRequests, tornexRequests);
        QCOMPARE(ch->Bus()->Stats().vkrRequests, int(chars.size()));
    }

    // With reportCheck a find carries the reply check's code above the device type; without it
    // the message is the window's.
    void reportCheck_data() {
        QTest::addColumn<bool>("report");
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("finds");
        QTest::newRow("valid reply") << true << "--empty --tornex 5:VKR" << QStringList{"found 8 1005"};
        QTest::newRow("bad checksum") << true << "--empty --tornex 5:VKR --garbled"
                                      << QStringList{QString("found %1 1005").arg(8 | (5 << 8))};
        QTest::newRow("bad checksum, window's message")
            << false << "--empty --tornex 5:VKR --garbled" << QStringList{"found 8 1005"};
        QTest::newRow("modem and VKR are ok")
            << true << "--empty --modem --vkr A:NDW" << QStringList{"found 1 0", "found 3 65"};
    }
    void reportCheck() {
        QFETCH(bool, report);
        QFETCH(QString, bus);
        QFETCH(QStringList, finds);
        const TBusConfig cfg = TBusConfig::FromString(bus);
        TVkrScaner s;
        TScanOptions o;
        o.reportCheck = report;
        o.firstTornex = 4;
        o.lastTornex = 6;
        o.vkrChars = "AB";
        s.SetOptions(o);
        auto ch = OpenInstant(cfg);
        TScanRecorder rec(s, ch);
        StartScan(s, ch, true, true);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())), finds);
        for (const TScanMessage& m : FindsOf(rec.Messages()))
            QCOMPARE(int(ScanFoundType(m.wparam)), int(m.wparam & 0xFF));
    }

    // Scanners of their own (vkrscan's buses) run at once, each on its channel.
    void severalScannersAtOnce() {
        const TBusConfig a = TBusConfig::FromString("--empty --tornex 3:KORF --vkr B:LXF");
        const TBusConfig b = TBusConfig::FromString("--empty --modem --tornex 7:yfc");
        TVkrScaner sa, sb;
        TScanOptions o;
        o.firstTornex = 0;
        o.lastTornex = 9;
        o.vkrChars = "AB";
        sa.SetOptions(o);
        sb.SetOptions(o);
        auto ca = OpenInstant(a), cb = OpenInstant(b);
        TScanRecorder ra(sa, ca), rb(sb, cb);
        StartScan(sa, ca, true, true);
        StartScan(sb, cb, true, true);
        QVERIFY(ra.WaitEnd(kScanDeadlineMs));
        QVERIFY(rb.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(ra.Messages()), FormatScan(ExpectedScan(a, true, true, 0, 9, "AB")));
        QCOMPARE(FormatScan(rb.Messages()), FormatScan(ExpectedScan(b, true, true, 0, 9, "AB")));
    }
};

QTEST_GUILESS_MAIN(TstScanner)
#include "tst_scanner.moc"
