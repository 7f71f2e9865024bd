// A whole scan through an FTDI adapter: the channel made by the factory from
// "provider=FTD_USB;serial_number=...", the stand-in adapter's line a simulated bus
// answering in pieces. What the scanner reports must be exactly what the bus
// predicts, and the arriving data must be announced through the library's event.
#include "comm/uci_ProviderFactory.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tScanRecorder.h"

#include <QtTest>
#include <atomic>

using namespace vkr;
using namespace vkr::sim;

namespace {

constexpr int kScanDeadlineMs = 240000;
const char kBus[] = "--default --pieces 3";

struct TDataCounter {
    std::atomic<int> count{0};
    void On(ICommunicationInterface*) { ++count; }
};

} // namespace

class TstFtdiScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(LoadFtdiLibrary());
        QVERIFY(RegisterChannelKind(&kFtdiKind));
    }
    void cleanupTestCase() {
        UnregisterProvider(&kFtdiKind);
        UnloadFtdiLibrary();
    }

    void wholeScan() {
        QCOMPARE(FakeFtdi((QByteArray("bus FT1A2B3C ") + kBus).constData()), 0);
        const TBusConfig cfg = TBusConfig::FromString(QString::fromLatin1(kBus));
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB; serial_number=FT1A2B3C; baudrate=115200", ch));
        TDataCounter data;
        ch->DataReceivedHandlers()->Add(BindMethod<&TDataCounter::On>(&data));
        QVERIFY(ch->Open());
        QCOMPARE(FakeFtdi("armed FT1A2B3C"), 1);

        TVkrScaner s;
        vkrtest::ScanWholeBus(s, ch, cfg, kScanDeadlineMs);
        if (QTest::currentTestFailed()) return;
        // The scan closed the channel, and its reader with it.
        QVERIFY(!ch->GetActive());
        QCOMPARE(FakeFtdi("opened FT1A2B3C"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        // Answers arrived through the event notification and were announced.
        QVERIFY(FakeFtdi("events FT1A2B3C") > 0);
        QVERIFY(data.count.load() > 0);
        ch->DataReceivedHandlers()->Remove(BindMethod<&TDataCounter::On>(&data));
    }
};

QTEST_GUILESS_MAIN(TstFtdiScan)
#include "tst_ftdi_scan.moc"
