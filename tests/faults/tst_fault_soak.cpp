// 50 scans in a row through the window, each on a fresh channel from the provider factory
// (the instant simulated bus, so a TORNEX sweep takes moments): the list, the summary and the
// channels' lifetimes repeat exactly, and the resident memory, the descriptors and the threads
// stay where they were after the first few scans.

#include "app/uMessageBox.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uiNodedInterface.h"
#include "support/tBusLines.h"
#include "support/tProgramUnderTest.h"
#include "support/tWindowScan.h"
#include "tools/simbus/uSimBusChannel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

namespace {

constexpr int kScans = 50;
constexpr int kWarmUp = 5;
constexpr int kScanDeadlineMs = 120000;

std::atomic<int> gLiveChannels{0};

class TCountedChannel : public TInstantChannel {
public:
    explicit TCountedChannel(const TBytes&) : TInstantChannel(TBusConfig::DefaultBus()) { ++gLiveChannels; }
    ~TCountedChannel() override { --gLiveChannels; }
};

IPtr<ICommunicationInterface> CreateCounted(const TBytes& cs) {
    return ConstructChannel<TCountedChannel>(cs);
}
const TChannelClass kCountedClass{"TCountedChannel", &CreateCounted};

} // namespace

class TstFaultSoak : public QObject {
    Q_OBJECT
    TTestProviderModules modules;
    QStringList& messages = modules.messages;

private slots:
    void initTestCase() { QVERIFY(modules.Start(&kCountedClass, "SOAKSIM")); }
    void cleanupTestCase() { modules.Stop(); }

    void manyScansInARow() {
        TWindowScan scan("provider=SOAKSIM");
        TfMain& w = scan.w;
        TWindowTap& tap = scan.tap;
        w.cbCheckVKR->setChecked(false); // the VKR probe's own pauses would make this minutes
        w.show();
        const TBusConfig cfg = TBusConfig::DefaultBus();
        const TScanSequence want = ExpectedScan(cfg, true, false);
        const QString summary = QString("Found %1 modules.").arg(ExpectedSummary(cfg, true, false).Total());
        int64_t rss = -1;
        int fds = -1, threads = -1;
        for (int i = 1; i <= kScans; ++i) {
            messages.clear();
            const qsizetype from = tap.Messages().size();
            scan.Click();
            QVERIFY2(tap.WaitEnd(kScanDeadlineMs, i), qPrintable(QString("scan %1").arg(i)));
            QCOMPARE(FormatScan(tap.Messages().mid(from)), FormatScan(want));
            QCOMPARE(messages, QStringList{summary});
            QCOMPARE(FormatScan(ListedFinds(w)), FormatScan(FindsOf(want)));
            // The window's channel and the one before it (the scanner lets go of that at
            // the next Start): every older channel is gone.
            QTRY_VERIFY2_WITH_TIMEOUT(gLiveChannels.load() <= 2,
                                      qPrintable(QString::number(gLiveChannels.load())), 10000);
            if (i == kWarmUp) {
                rss = ResidentKiB();
                fds = OpenFdCount();
                threads = ThreadCount();
            }
        }
        QVERIFY(!ScanerThread->IsRunning());
        QTRY_VERIFY2_WITH_TIMEOUT(OpenFdCount() <= fds,
                                  qPrintable(QString("%1 > %2").arg(OpenFdCount()).arg(fds)), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(ThreadCount() <= threads,
                                  qPrintable(QString("%1 > %2").arg(ThreadCount()).arg(threads)), 10000);
        // Wide on purpose: a real leak of a channel, a list or a bus per scan is far more.
        const int64_t grown = ResidentKiB() - rss;
        QVERIFY2(!kResidentBoundsHold || grown < 8 * 1024,
                 qPrintable(QString("%1 KiB after scan %2, %3 KiB more after scan %4")
                                .arg(rss)
                                .arg(kWarmUp)
                                .arg(grown)
                                .arg(kScans)));
    }
};

QTEST_MAIN(TstFaultSoak)
#include "tst_fault_soak.moc"
