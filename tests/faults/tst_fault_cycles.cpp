// 200 rapid Start/Stop cycles over each channel kind, each on a fresh channel from the provider
// factory: most stopped at once or during the modem test, some after the first progress
// message, in mid-probe, or after a short while. Nothing may deadlock, IsRunning must follow every Start and
// Stop, every Stop ends with exactly its progress -1, and afterwards no descriptor, thread or reader is left
// over and the scanner still completes a scan.

#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "comm/uci_ProviderFactory.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tBusLines.h"

#include <QtTest>
#include <random>

using namespace vkr;
using namespace vkr::sim;
using namespace vkrtest;

namespace {

constexpr int kCycles = 200;
constexpr int kWaitMs = 60000; // generous: a loaded 2-core machine
const QByteArray kAdapter = "FT1A2B3C";

// The window's side, reduced to what the cycles check.
class TCycleReceiver : public QObject, public IScanReceiver {
public:
    explicit TCycleReceiver(TVkrScaner& s) : s_(s) { s_.SetReceiver(this, this); }
    ~TCycleReceiver() override { s_.SetReceiver(nullptr, nullptr); }
    void ScanProgress(intptr_t, intptr_t lparam) override {
        if (lparam == -1) {
            ++stops;
            if (s_.IsRunning()) ++runningAtStop;
        } else if (lparam == 0) {
            ++completions;
        } else {
            ++progress;
        }
    }
    void ModuleFound(intptr_t wparam, intptr_t lparam) override {
        if (wparam == 1 && lparam == 0) ++modems;
    }
    int stops = 0, runningAtStop = 0, completions = 0, progress = 0, modems = 0;

private:
    TVkrScaner& s_;
};

} // namespace

class TstFaultCycles : public QObject {
    Q_OBJECT
    std::unique_ptr<TProgramModules> modules;

private slots:
    void initTestCase() {
        modules = std::make_unique<TProgramModules>(QStringList{"vkrscaner"});
        QVERIFY(IsFtdiLibraryLoaded());
    }
    void cleanupTestCase() { modules.reset(); }

    void rapidStartStop_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("SERIAL_PORT over a pseudo-terminal") << "pty";
        QTest::newRow("TCP_CLIENT to a loopback converter") << "tcp";
        QTest::newRow("FTD_USB through the stand-in adapter") << "ftdi";
    }
    void rapidStartStop() {
        QFETCH(QString, kind);
        const TBusConfig cfg = TBusConfig::DefaultBus();
        std::unique_ptr<TTcpBusServer> server;
        std::unique_ptr<TPtyBusLine> pty;
        TBytes cs;
        if (kind == "tcp") {
            server = std::make_unique<TTcpBusServer>(cfg);
            cs = server->ConnectionString();
        } else if (kind == "pty") {
            pty = std::make_unique<TPtyBusLine>(cfg, 86);
            QVERIFY(pty->Ok());
            cs = pty->ConnectionString();
        } else {
            QCOMPARE(FakeFtdi("reset"), 0);
            QCOMPARE(FakeFtdi(QByteArray("bus " + kAdapter + " " + BusOptionLine(cfg)).constData()), 0);
            cs = "provider=FTD_USB;serial_number=" + kAdapter + ";baudrate=115200";
        }

        TVkrScaner s;
        TCycleReceiver rec(s);
        s.SetScanTornex(true);
        s.SetScanVkr(true);
        std::mt19937 rng(20240611);
        int64_t fds = -1, threads = -1, rss = -1;

        for (int i = 0; i < kCycles; ++i) {
            if (i == 10) { // the figures after warming up: Qt's and the allocator's first uses are done
                QTRY_VERIFY_WITH_TIMEOUT(!server || server->OpenLines() == 0, kWaitMs);
                QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, kWaitMs);
                fds = OpenFdCount();
                threads = ThreadCount();
                rss = ResidentKiB();
            }
            IPtr<ICommunicationInterface> ch;
            QVERIFY(CreateChannel(cs, ch));
            QVERIFY2(ch->Open(), qPrintable(QString("cycle %1").arg(i)));
            const int progressBefore = rec.progress;
            s.Start(ch);
            QVERIFY(s.IsRunning());
            switch (i % 16) {
            case 0:
                break; // at once: the scanner may not even have woken
            case 1:
                QVERIFY(QTest::qWaitFor([&] { return rec.progress > progressBefore; }, kWaitMs));
                break;
            case 2: // inside a probe: the channel lock is held while Stop closes
                QVERIFY(QTest::qWaitFor([&] { return rec.progress > progressBefore + 1; }, kWaitMs));
                QTest::qWait(int(rng() % 40));
                break;
            case 3:
                QTest::qWait(int(rng() % 20));
                break;
            default:
                QTest::qWait(int(rng() % 3));
                break; // during the modem test
            }
            const int stopsBefore = rec.stops;
            s.Stop();
            QVERIFY(!s.IsRunning());
            QCOMPARE(rec.stops, stopsBefore + 1); // Stop on the receiver's thread: -1 is delivered in it
            QVERIFY(!ch->GetActive());
        }
        QCOMPARE(rec.stops, kCycles);
        QCOMPARE(rec.runningAtStop, 0);
        QCOMPARE(rec.completions, 0);

        // The scanner still serves: a scan without sweeps completes with the modem test.
        {
            IPtr<ICommunicationInterface> ch;
            QVERIFY(CreateChannel(cs, ch));
            QVERIFY(ch->Open());
            s.SetScanTornex(false);
            s.SetScanVkr(false);
            const int modemsBefore = rec.modems;
            s.Start(ch);
            QTRY_COMPARE_WITH_TIMEOUT(rec.completions, 1, kWaitMs);
            QVERIFY(!s.IsRunning());
            QCOMPARE(rec.modems, modemsBefore + 1);
            QVERIFY(!ch->GetActive());
        }
        // Nothing left over: every port, socket, reader thread and bus is gone again.
        QTRY_VERIFY_WITH_TIMEOUT(!server || server->OpenLines() == 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(OpenFdCount() <= fds,
                                  qPrintable(QString("%1 > %2").arg(OpenFdCount()).arg(fds)), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(ThreadCount() <= threads,
                                  qPrintable(QString("%1 > %2").arg(ThreadCount()).arg(threads)), kWaitMs);
        QVERIFY2(ResidentKiB() - rss < 16 * 1024,
                 qPrintable(QString("%1 KiB -> %2 KiB").arg(rss).arg(ResidentKiB())));
        if (kind == "ftdi") QCOMPARE(FakeFtdi(QByteArray("opened " + kAdapter).constData()), 0);
    }
};

QTEST_MAIN(TstFaultCycles)
#include "tst_fault_cycles.moc"
