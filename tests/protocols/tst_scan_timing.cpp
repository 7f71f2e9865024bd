// The fitted scan timing as the probes and the scanner see it: where its deadlines come
// from (the wire time where the rate is known, the slowest first byte elsewhere), the
// margins that keep them safe, and the way back to the planned deadlines.

#include "protocols/uScanTiming.h"

#include <QtTest>

using namespace vkr;

namespace {
const TSweepKind& Tornex() {
    return TornexSweepKind();
}
const TSweepKind& Vkr() {
    return VkrSweepKind();
}
} // namespace

class TstScanTiming : public QObject {
    Q_OBJECT
private slots:
    // charTime 0: plain TCP, nothing known before an answer. Figures: TORNEX timeout (the
    // channel adds the request's wire time itself) and VKR wait, before and after answers.
    void deadlines_data() {
        QTest::addColumn<double>("charTime");
        QTest::addColumn<int>("firstByteMs"); // -1: nothing answered
        QTest::addColumn<int>("lastByteMs");
        QTest::addColumn<int>("tornexMs");
        QTest::addColumn<int>("vkrMs");
        // Unknown rate: the planned deadlines until an answer; then latency + 20 ms at least.
        QTest::newRow("tcp, nothing yet") << 0.0 << -1 << -1 << 75 << 150;
        QTest::newRow("tcp, quick answers") << 0.0 << 6 << 6 << 26 << 26;
        // Half the latency once that exceeds 20 ms; the VKR wait covers the whole answer.
        QTest::newRow("tcp, 200 ms link") << 0.0 << 200 << 204 << 300 << 304;
        QTest::newRow("tcp, answers spread over the wire") << 0.0 << 30 << 30 << 50 << 50;
        // Known rate: the turnaround allowance beyond the wire time from the start.
        QTest::newRow("9600 baud, nothing yet") << 1.0416 << -1 << -1 << 20 << 34;
        QTest::newRow("1200 baud, nothing yet") << 8.3333 << -1 << -1 << 20 << 129;
        // An answer's latency includes the request's wire time, which the channel adds.
        QTest::newRow("1200 baud, answered") << 8.3333 << 190 << 300 << 168 << 395;
    }
    void deadlines() {
        QFETCH(double, charTime);
        QFETCH(int, firstByteMs);
        QFETCH(int, lastByteMs);
        QFETCH(int, tornexMs);
        QFETCH(int, vkrMs);
        TAutoScanTiming t(charTime);
        if (firstByteMs >= 0) {
            t.Answered(Tornex(), firstByteMs, lastByteMs);
            t.Answered(Vkr(), firstByteMs / 2, firstByteMs / 2); // the slowest of all counts
        }
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), tornexMs);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), vkrMs);
        // The modem test keeps its planned wait: it runs before anything can be known.
        QCOMPARE(t.ReplyDeadlineMs(ModemSweepKind(), 100), 100);
        // Never less than the request's wire time plus 20 ms, where the rate is known.
        if (charTime > 0)
            QVERIFY(tornexMs + WireMs(TornexScanRequestChars() + 5, charTime) >=
                    WireMs(TornexScanRequestChars(), charTime) + 20);
    }

    // A quick look's deadlines, the shortest a known rate allows, on the time line of each
    // probe: a VKR module's answer begins after the last of the three writes has left the
    // line and the turnaround; at 1200 baud a character (8.3 ms) outlasts the 5 ms pause, so
    // the writes queue. The channel adds five characters more than a silent TORNEX probe
    // needs: at 1200 baud the look's timeout is below zero.
    void wireFloors_data() {
        QTest::addColumn<double>("charTime");
        QTest::addColumn<int>("tornexDeadline"); // from the write, turnaround 10 ms
        QTest::addColumn<int>("vkrWait");        // from the pause after the last write
        QTest::addColumn<int>("modemWait");      // from the write
        QTest::newRow("115200") << 10.0 / 115200 * 1000 << 11 << 6 << 11;
        QTest::newRow("9600") << 10.0 / 9600 * 1000 << 21 << 17 << 20;
        QTest::newRow("1200") << 10.0 / 1200 * 1000 << 94 << 104 << 85;
    }
    void wireFloors() {
        QFETCH(double, charTime);
        QFETCH(int, tornexDeadline);
        QFETCH(int, vkrWait);
        QFETCH(int, modemWait);
        QCOMPARE(TornexSilentDeadlineMs(charTime, 10), tornexDeadline);
        QCOMPARE(VkrWaitFloorMs(charTime, 10), vkrWait);
        QCOMPARE(ModemWaitFloorMs(charTime, 10), modemWait);
        // The VKR answer is whole by the read: last write + its character (queued behind the
        // others) + turnaround + ten characters, on a line whose pauses last exactly 5 ms.
        const double lastCharEnd = std::max({3 * charTime, 10 + charTime, 5 + 2 * charTime});
        QVERIFY(15 + vkrWait >= lastCharEnd + 10 + 10 * charTime);
        // A quick look asks each with these, the channel's allowance taken off.
        TQuickLookTiming look(charTime);
        QCOMPARE(look.ReplyDeadlineMs(Tornex(), 75) + WireMs(TornexScanRequestChars() + 5, charTime),
                 tornexDeadline);
        QCOMPARE(look.ReplyDeadlineMs(Vkr(), 150), vkrWait);
        QCOMPARE(look.ReplyDeadlineMs(ModemSweepKind(), 100), modemWait);
        // Nothing known of the rate: the planned deadlines.
        TQuickLookTiming blind(0);
        QCOMPARE(blind.ReplyDeadlineMs(Tornex(), 75), 75);
        QCOMPARE(blind.ReplyDeadlineMs(ModemSweepKind(), 100), 100);
    }

    // Over plain TCP a protocol keeps its planned deadline until one of its own modules has
    // answered: the modem's short answer says little of a TORNEX round trip on a slow wire.
    void ownAnswerFirstOverTcp() {
        TAutoScanTiming t(0);
        t.Answered(ModemSweepKind(), 5, 5);
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 75);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), 150);
        t.Answered(Tornex(), 34, 34);
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 54);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), 150);
        t.Answered(Vkr(), 10, 12);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), 54);
    }

    // Any sign of a short deadline puts the planned ones back for good, once; the verdict of
    // the probe it happened in says so, and later answers teach nothing.
    void signsOfTroubleFallBack_data() {
        QTest::addColumn<int>("sign");
        QTest::newRow("late answer") << 0;
        QTest::newRow("stray bytes or a failed check") << 1;
    }
    void signsOfTroubleFallBack() {
        QFETCH(int, sign);
        TAutoScanTiming t(0);
        t.BeginProbe();
        t.Answered(Tornex(), 3, 3);
        IScanTiming::TProbeVerdict v = t.EndProbe();
        QVERIFY(v.answered && !v.fellBack && !v.shortened);
        QVERIFY(t.Learns());

        t.BeginProbe();
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 23);
        v = t.EndProbe();
        QVERIFY(!v.answered && v.shortened && !v.fellBack);
        QCOMPARE(t.StragglerWaitMs(), 150); // the last answers get the planned wait

        t.BeginProbe();
        if (sign == 0)
            t.LateAnswer(Tornex(), 1005);
        else
            t.Disturbed();
        t.Answered(Tornex(), 4, 4); // its own answer came too: not a clean one
        v = t.EndProbe();
        QVERIFY(v.fellBack && !v.answered);
        QVERIFY(t.FellBack());
        QVERIFY(!t.Learns());
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 75);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), 150);
        QCOMPARE(t.StragglerWaitMs(), sign == 0 ? kScanStragglerWaitMs : 150);

        t.BeginProbe();
        t.LateAnswer(Tornex(), 1006);
        QVERIFY(!t.EndProbe().fellBack); // said once
    }

    // The last probes' answers get the planned wait of the slower sweep: a raised TORNEX
    // timeout counts (with the channel's allowance for the request at a known rate).
    void stragglerWaitFollowsThePlan_data() {
        QTest::addColumn<double>("charTime");
        QTest::addColumn<int>("tornexTimeoutMs");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("tcp, default") << 0.0 << 75 << 150;
        QTest::newRow("tcp, raised TORNEX timeout") << 0.0 << 500 << 500;
        QTest::newRow("1200 baud, raised") << 10.0 / 1200 * 1000 << 300 << 417;
    }
    void stragglerWaitFollowsThePlan() {
        QFETCH(double, charTime);
        QFETCH(int, tornexTimeoutMs);
        QFETCH(int, waitMs);
        TAutoScanTiming t(charTime);
        t.Answered(Tornex(), 3, 3);
        t.BeginProbe();
        QVERIFY(t.ReplyDeadlineMs(Tornex(), tornexTimeoutMs) < tornexTimeoutMs); // shortened
        t.EndProbe();
        QCOMPARE(t.StragglerWaitMs(), waitMs);
    }

    // A deadline raised beyond the planned one (a slow link) is not a shortened one: no
    // probe at it needs asking again.
    void raisedIsNotShortened() {
        TAutoScanTiming t(0);
        t.Answered(Tornex(), 120, 125);
        t.BeginProbe();
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 180);
        QVERIFY(!t.EndProbe().shortened);
        QCOMPARE(t.StragglerWaitMs(), 0);
    }

    // The fixed timing: the planned figures always; the end of the scan waits for stragglers
    // only once a late answer has shown the line slow.
    void fixedTiming() {
        TFixedScanTiming t;
        QCOMPARE(t.ReplyDeadlineMs(Tornex(), 75), 75);
        QVERIFY(!t.Learns());
        QCOMPARE(t.StragglerWaitMs(), 0);
        t.LateAnswer(Vkr(), 3);
        QCOMPARE(t.ReplyDeadlineMs(Vkr(), 150), 150);
        QCOMPARE(t.StragglerWaitMs(), kScanStragglerWaitMs);
    }
};

QTEST_GUILESS_MAIN(TstScanTiming)
#include "tst_scan_timing.moc"
