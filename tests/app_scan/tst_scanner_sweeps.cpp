// The sweep contract from outside the built-in protocols: a test-only sweep registered after
// the three runs in the scan, reports in its own progress band and reaches the receiver, the
// texts and the progress count like the others.

#include "app/uScanVocabulary.h"
#include "support/tScanRecorder.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QtTest>
#include <stdexcept>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;

namespace {

constexpr int kScanDeadlineMs = 120000; // generous: a loaded 2-core machine
constexpr intptr_t kTestBand = 3000;
constexpr int kTestAddresses = 4;
constexpr intptr_t kTestType = 99;

// Finds a module at every even address; notes what the scan gave its probes.
class TTestSweep : public ISweep {
public:
    TTestSweep(const TSweepKind& kind, const TScanOptions& o) : kind_(kind), timeout_(o.tornexTimeoutMs) {}
    const TSweepKind& Kind() const override { return kind_; }
    int Steps() const override { return kTestAddresses; }
    int IndexAt(int step) const override { return step; }
    TProbeOutcome Probe(int step, ISweepScan& scan) override {
        ++probes;
        if (!scan.Channel()) ++withoutChannel;
        if (scan.Timing().ReplyDeadlineMs(kind_, timeout_) != timeout_) ++otherDeadline;
        if (step % 2 == 0) scan.Found(kTestType, SweepProgress(kind_, IndexAt(step)));
        return {};
    }
    static inline std::atomic<int> probes{0}, withoutChannel{0}, otherDeadline{0};

private:
    const TSweepKind& kind_;
    int32_t timeout_;
};

TSweepKind TestKind(const QString& name, intptr_t first, int size) {
    TSweepKind k;
    k.name = name;
    k.moduleWord = QStringLiteral("test");
    k.bandFirst = first;
    k.bandSize = size;
    k.onByDefault = false;
    k.addressText = [](int i) { return QStringLiteral("#%1").arg(i); };
    return k;
}

// Registers the test sweep for a scope.
struct TRegistered {
    TRegistered() {
        TSweepKind k = TestKind(QStringLiteral("test"), kTestBand, kTestAddresses);
        k.create = [this](const TScanOptions& o) { return std::make_unique<TTestSweep>(*kind, o); };
        kind = RegisterSweepKind(std::move(k));
    }
    ~TRegistered() { UnregisterSweepKind(kind); }
    const TSweepKind* kind = nullptr;
};

} // namespace

class TstScannerSweeps : public QObject {
    Q_OBJECT
private slots:
    void init() {
        TTestSweep::probes = 0;
        TTestSweep::withoutChannel = 0;
        TTestSweep::otherDeadline = 0;
    }

    void registeredAfterTheThree() {
        TRegistered reg;
        QStringList names;
        for (const TSweepKind* k : SweepKinds())
            names << k->name;
        QCOMPARE(names, (QStringList{"modem", "tornex", "vkr", "test"}));
    }

    // Switched on, the test sweep runs after TORNEX: its progress and finds in its own band,
    // the built-in sweeps' messages exactly as always; off (its default), nothing of it.
    void scanRunsItInItsBand_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << true;
        QTest::newRow("off by default") << false;
    }
    void scanRunsItInItsBand() {
        QFETCH(bool, enabled);
        TRegistered reg;
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TVkrScaner s;
        IPtr<TInstantChannel> ch(NewObject<TInstantChannel>(cfg));
        ch->Open();
        TScanRecorder rec(s, ch);
        s.SetScanTornex(true);
        s.SetScanVkr(false);
        if (enabled) s.SetSweepEnabled(QStringLiteral("test"), true);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));

        TScanSequence want = ExpectedScan(cfg, true, false);
        QVERIFY(want.takeLast() == Progress(kScanComplete));
        if (enabled)
            want << Progress(3000) << Found(kTestType, 3000) << Progress(3001) << Progress(3002)
                 << Found(kTestType, 3002) << Progress(3003);
        want << Progress(kScanComplete);
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(want));
        QCOMPARE(TTestSweep::probes.load(), enabled ? kTestAddresses : 0);
        QCOMPARE(TTestSweep::withoutChannel.load(), 0);
        QCOMPARE(TTestSweep::otherDeadline.load(), 0); // the fixed timing gives the planned deadline
        QCOMPARE(rec.LockedMessages(), 0);
    }

    // The band decodes to the test sweep everywhere the progress number is read.
    void progressWordsFollowTheBand_data() {
        QTest::addColumn<int>("lparam");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("step"); // of the scan TORNEX 0-9, VKR "AB", then the test sweep
        QTest::newRow("TORNEX 9") << 1009 << "searching tornex module at address: 0x09" << 10;
        QTest::newRow("VKR B") << 2 << "searching VKR module at address: \"B\"" << 12;
        QTest::newRow("test 0") << 3000 << "searching test module at address: #0" << 13;
        QTest::newRow("test 3") << 3003 << "searching test module at address: #3" << 16;
        QTest::newRow("past the test band") << 3004 << "" << 0;
        QTest::newRow("past the TORNEX addresses") << 1254 << "" << 0;
    }
    void progressWordsFollowTheBand() {
        QFETCH(int, lparam);
        QFETCH(QString, status);
        QFETCH(int, step);
        TRegistered reg;
        TScanSweeps sweeps;
        sweeps.lastTornex = 9;
        sweeps.vkrChars = "AB";
        sweeps.more = QStringList{"test"};
        QCOMPARE(ScanStatusText(lparam), status);
        QCOMPARE(ScanProgressStep(lparam, sweeps), step);
        QCOMPARE(ScanProgressTotal(sweeps), 16);
        QCOMPARE(ScanAddressText(lparam), status.isEmpty() ? QString() : status.section(": ", 1));
    }

    // A band or name already taken is refused: a progress number names one sweep only.
    void registrationRefusesClashes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("size");
        QTest::newRow("inside TORNEX") << "t2" << 1200 << 10;
        QTest::newRow("overlapping VKR's end") << "t2" << 61 << 5;
        QTest::newRow("a built-in's name") << "vkr" << 5000 << 1;
        QTest::newRow("into the end codes") << "t2" << 0 << 3;
    }
    void registrationRefusesClashes() {
        QFETCH(QString, name);
        QFETCH(int, first);
        QFETCH(int, size);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RegisterSweepKind(TestKind(name, first, size)));
        QCOMPARE(int(SweepKinds().size()), 3);
    }
};

QTEST_GUILESS_MAIN(TstScannerSweeps)
#include "tst_scanner_sweeps.moc"
