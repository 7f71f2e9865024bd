// Whole scans with the line's real timing: the simulated bus behind a serial-like channel
// with the real Query deadlines. Few and slow on purpose (a silent TORNEX address costs 75 ms).

#include "support/tScanRecorder.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;

namespace {

constexpr int kScanDeadlineMs = 240000;

IPtr<TSimBusChannel> OpenLine(const TBusConfig& c, double charTime) {
    IPtr<TSimBusChannel> ch(NewObject<TSimBusChannel>(std::make_shared<TSimBus>(c), charTime));
    ch->Open();
    return ch;
}

} // namespace

class TstScannerLine : public QObject {
    Q_OBJECT
private slots:
    // Every request comes back as an echo; the module's answer (in pieces) follows and is
    // what counts. Each address goes on the line once: the second exchange sends nothing.
    void echoingLine() {
        TBusConfig cfg = TBusConfig::DefaultBus();
        cfg.echo = true;
        cfg.replyDelayMs = 40; // after the first exchange has ended on the echo
        cfg.pieceSize = 4;
        TVkrScaner s;
        auto ch = OpenLine(cfg, 1.04);
        TScanRecorder rec(s, ch);
        s.SetScanTornex(true);
        s.SetScanVkr(false);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, true, false)));
        QCOMPARE(rec.LockedMessages(), 0);
        const TBusStats st = ch->Bus()->Stats();
        QCOMPARE(st.tornexRequests, 254);
        QCOMPARE(st.emptyWrites, 254);
        QCOMPARE(st.writes, 1 + 2 * 254);
    }

    // The VKR sweep over an echoing line: every module keeps its own type, the echo of a
    // silent address finds nothing.
    void vkrSweepOnAnEchoingLine() {
        TBusConfig cfg = TBusConfig::DefaultBus();
        cfg.echo = true;
        TVkrScaner s;
        auto ch = OpenLine(cfg, 1.04);
        TScanRecorder rec(s, ch);
        s.SetScanTornex(false);
        s.SetScanVkr(true);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        const TScanSequence want = ExpectedScan(cfg, false, true);
        QCOMPARE(FormatScan(FindsOf(want)).size(), 7); // the modem and six VKR modules
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(want));
    }

    // The VKR sweep over a line that answers in small pieces.
    void vkrSweepInPieces() {
        TBusConfig cfg = TBusConfig::DefaultBus();
        cfg.pieceSize = 3;
        TVkrScaner s;
        auto ch = OpenLine(cfg, 0.0);
        TScanRecorder rec(s, ch);
        s.SetScanTornex(false);
        s.SetScanVkr(true);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(ExpectedScan(cfg, false, true)));
        QCOMPARE(ch->Bus()->Stats().vkrRequests, 61);
        QCOMPARE(rec.LockedMessages(), 0);
    }

    // Stop from the window's thread while a probe holds the channel lock: Close waits for
    // the probe (it takes the lock, as serial channels do), then -1 arrives; nobody hangs.
    void stopWhileAProbeHoldsTheLock() {
        const TBusConfig cfg = TBusConfig::FromString("--empty");
        TVkrScaner s;
        auto ch = OpenLine(cfg, 1.04);
        TEvent inQuery(true);
        ch->SetOperationHook([&](const char* op) {
            if (QByteArray(op) == "Query") inQuery.SetEvent();
        });
        TScanRecorder rec(s, ch);
        s.SetScanTornex(true);
        s.SetScanVkr(false);
        rec.onMessage = [&](const TScanMessage& m) {
            if (m != Progress(1002)) return;
            // Let the scanner go on into its Query for address 2, then stop from here.
            QTimer::singleShot(0, &rec, [&] {
                inQuery.ResetEvent();
                QTRY_VERIFY_WITH_TIMEOUT(inQuery.IsSet(), kScanDeadlineMs);
                s.Stop();
            });
        };
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(rec.Messages().last(), Progress(-1));
        QVERIFY(!ch->GetActive());
        QCOMPARE(ch->CloseCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TstScannerLine)
#include "tst_scanner_line.moc"
