// Late answers behind a slow link: a bus whose every answer comes long after its request
// (a VPN or a mobile router to the converter). Whatever the deadlines, each module is listed
// once, under its own address, by its own protocol: the modem's late "OK" is the modem's,
// never a TORNEX reply; a late VKR answer goes to the character it names.

#include "protocols/uTornex97.h"
#include "support/tScanRecorder.h"
#include "support/tScriptedChannel.h"

#include <QtTest>
#include <algorithm>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;
using vkrtest::TScriptedChannel;

namespace {

constexpr int kScanDeadlineMs = 120000; // generous: a loaded 2-core machine

// The bus: a modem, TORNEX modules at 0 and 2, VKR modules at "A" and "C". Takes the whole
// requests off the front of what was written and returns their answers.
TBytes Respond(TBytes& in) {
    TBytes out;
    for (;;) {
        if (in.startsWith("AT\r")) {
            in.remove(0, 3);
            out += "\r\nOK\r\n";
        } else if (in.startsWith("*a") && in.size() >= 4) {
            const qsizetype n = Tornex97FrameAt(in, 0, kScanReplyCap);
            if (!n) break; // not whole yet
            const auto a = static_cast<uint8_t>(in[4]);
            in.remove(0, n);
            if (a == 0) out += Tornex97Frame(a, 1, 0xF3, "VKR-7");
            if (a == 2) out += Tornex97Frame(a, 1, 0xF3, "KORF");
        } else if (in.startsWith("T") && in.size() >= 3) {
            const char c = in[1];
            in.remove(0, 3);
            if (c == 'A') out += "RAVKR+021.5\r";
            if (c == 'C') out += "RCndw+021.5\r";
        } else {
            break;
        }
    }
    return out;
}

// A scan with the fitted timing, no modem test, TORNEX address 2 only, and the VKR
// characters given (none: no VKR sweep).
void FittedAtTornex2(TVkrScaner& s, const QByteArray& vkrChars) {
    s.SetSweepEnabled(ModemSweepKind().name, false);
    s.SetScanVkr(!vkrChars.isEmpty());
    TScanOptions o;
    o.firstTornex = 2;
    o.lastTornex = 2;
    o.vkrChars = vkrChars;
    o.autoTiming = true;
    s.SetOptions(o);
}

} // namespace

class TstScannerSlowLink : public QObject {
    Q_OBJECT
private slots:
    void everyModuleOnceUnderItsAddress_data() {
        QTest::addColumn<int>("latencyMs");
        QTest::addColumn<int>("tornexTimeoutMs");
        QTest::addColumn<int>("vkrWaitMs");
        QTest::addColumn<bool>("late");
        QTest::addColumn<QByteArray>("vkrChars");
        QTest::newRow("quick link, default timing") << 5 << 75 << 150 << false << QByteArray("ABCD");
        QTest::newRow("200 ms link, default timing") << 200 << 75 << 150 << true << QByteArray("ABCD");
        QTest::newRow("200 ms link, raised timing") << 200 << 300 << 400 << false << QByteArray("ABCD");
        // The last character's answer comes after its probe: the end of the scan hears it.
        QTest::newRow("200 ms link, default timing, the last character answers")
            << 200 << 75 << 150 << true << QByteArray("ABC");
    }
    void everyModuleOnceUnderItsAddress() {
        QFETCH(int, latencyMs);
        QFETCH(int, tornexTimeoutMs);
        QFETCH(int, vkrWaitMs);
        QFETCH(bool, late);
        QFETCH(QByteArray, vkrChars);
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
        ch->respond = Respond;
        ch->replyDelayMs = uint32_t(latencyMs);
        TVkrScaner s;
        TScanOptions o;
        o.firstTornex = 0;
        o.lastTornex = 3;
        o.vkrChars = vkrChars;
        o.tornexTimeoutMs = tornexTimeoutMs;
        o.vkrWaitMs = uint32_t(vkrWaitMs);
        s.SetOptions(o);
        TScanRecorder rec(s, ch);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));

        const TScanSequence want{Found(dtModem, 0), Found(dtTornexTemperature, 1000),
                                 Found(dtTornexRegulation, 1002), Found(dtVkrTemperature, 'A'),
                                 Found(dtVkrHumidity, 'C')};
        QCOMPARE(FormatScanSorted(FindsOf(rec.Messages())), FormatScanSorted(want));
        QCOMPARE(s.LateAnswers().count > 0, late);
        QCOMPARE(s.LateAnswers().droppedBytes, int64_t(0));
        QCOMPARE(rec.LockedMessages(), 0);
    }

    // The last probe's answer, slower than the fitted deadline, arrives only in the wait at
    // the end of the scan: it is listed once, under its own address, and counts as late (the
    // fitted timing went wrong and says so).
    void lastAnswerInTheEndWaitIsLate() {
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
        ch->respond = Respond;
        ch->replyDelayMs = 60;
        ch->UseCharTime(1.0);
        TVkrScaner s;
        FittedAtTornex2(s, {});
        TScanRecorder rec(s, ch);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())), FormatScan({Found(dtTornexRegulation, 1002)}));
        QCOMPARE(s.LateAnswers().count, 1);
        QVERIFY(s.TimingReport().fellBack);
    }

    // Noise after the last VKR probe makes the fitted timing fall back with the VKR sweep past "a":
    // the re-ask goes back into the TORNEX sweep, and the TORNEX answer heard there ("*a...")
    // is the TORNEX module's, not a VKR module "a".
    void reaskedTornexAnswerAfterVkrCharA() {
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
        int tornexAsks = 0;
        ch->respond = [&tornexAsks](TBytes& in) {
            TBytes out;
            while (!in.isEmpty()) {
                if (in.startsWith("*a")) {
                    const qsizetype n = Tornex97FrameAt(in, 0, kScanReplyCap);
                    if (!n) break;
                    in.remove(0, n);
                    if (++tornexAsks > 1) out += Tornex97Frame(2, 1, 0xF3, "KORF"); // the first is lost
                } else if (in.startsWith("T") && in.size() >= 3) {
                    if (in[1] == 'b') out += "zz"; // noise after the probe: the timing falls back
                    in.remove(0, 3);
                } else {
                    break;
                }
            }
            return out;
        };
        ch->replyDelayMs = 60;
        ch->UseCharTime(1.0);
        TVkrScaner s;
        FittedAtTornex2(s, "ab");
        TScanRecorder rec(s, ch);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())), FormatScan({Found(dtTornexRegulation, 1002)}));
    }

    // A trickling link splits the modem's answer "\r\nOK\r\n" into pieces 200 ms apart: the
    // first within the test's wait, the next during the TORNEX probe (three asks at an
    // address where nothing answers), the last in the wait at the end of the scan. Whatever
    // the split, the pieces are the modem's: listed once, late when its "OK" came after the
    // test, and nothing taken for a TORNEX answer or dropped as noise.
    void modemAnswerSplitAcrossProbes_data() {
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<int>("late");
        QTest::newRow("\\r\\nO | K\\r\\n") << 3 << 1;
        QTest::newRow("\\r\\nOK | \\r\\n") << 4 << 0;
        QTest::newRow("\\r\\n | OK | \\r\\n") << 2 << 1;
    }
    void modemAnswerSplitAcrossProbes() {
        QFETCH(int, pieceBytes);
        QFETCH(int, late);
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
        ch->respond = Respond;
        ch->replyDelayMs = 5;
        ch->pieceBytes = pieceBytes;
        ch->pieceGapMs = 200; // 100 ms after the test's wait, within the probe's three asks
        TVkrScaner s;
        s.SetScanVkr(false);
        TScanOptions o;
        o.firstTornex = 1; // nothing answers there
        o.lastTornex = 1;
        o.retries = 2;
        s.SetOptions(o);
        TScanRecorder rec(s, ch);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())), FormatScan({Found(dtModem, 0)}));
        QCOMPARE(s.LateAnswers().count, late);
        QCOMPARE(s.LateAnswers().droppedBytes, int64_t(0));
    }

    // The modem test waits as long as a TORNEX exchange may (never less than 100 ms): with
    // the timeout raised beyond the link's delay it hears the modem within its own wait. A
    // scan without sweeps has nothing after the test to hear a late answer with.
    void modemWaitFollowsTheTimeout_data() {
        QTest::addColumn<int>("tornexTimeoutMs");
        QTest::addColumn<bool>("found");
        QTest::newRow("default") << 75 << false;
        QTest::newRow("raised beyond the delay") << 700 << true;
    }
    void modemWaitFollowsTheTimeout() {
        QFETCH(int, tornexTimeoutMs);
        QFETCH(bool, found);
        IPtr<TScriptedChannel> ch(NewObject<TScriptedChannel>());
        ch->respond = Respond;
        ch->replyDelayMs = 600;
        TVkrScaner s;
        s.SetScanTornex(false);
        s.SetScanVkr(false);
        TScanOptions o;
        o.tornexTimeoutMs = tornexTimeoutMs;
        s.SetOptions(o);
        TScanRecorder rec(s, ch);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatScan(FindsOf(rec.Messages())),
                 found ? FormatScan({Found(dtModem, 0)}) : QStringList());
    }
};

QTEST_GUILESS_MAIN(TstScannerSlowLink)
#include "tst_scanner_slowlink.moc"
