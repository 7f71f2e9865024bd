// A whole scan over "provider=FTD_USB;serial_number=..." with an adapter listed in a sysfs
// tree the test builds, its tty a pseudo-terminal with the simulated bus behind it. Run
// three ways (VKR_TEST_FTDI_SIDE says which side must serve): without libftd2xx.so the
// substitute carries the scan over the tty; with the stand-in library present the library
// still carries it and the tty sees nothing; with VKRSCANER_FTDI=kernel the substitute
// carries it although the library is there.
#include "comm/uci_ProviderFactory.h"
#include "protocols/uTornex97.h"
#include "serial/uFtd2xx.h"
#include "serial/uci_FTDIdirect.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tBusLines.h"
#include "support/tScanRecorder.h"
#include "support/tSysfsTree.h"

#include <QtTest>
#include <atomic>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TScanRecorder;
using vkrtest::TSysfsTree;

namespace {

constexpr int kScanDeadlineMs = 240000;
const char kBus[] = "--default --pieces 3";
const QByteArray kSerial = "FT1A2B3C"; // also the stand-in library's first adapter

struct TCounter {
    std::atomic<int> n{0};
    void Hit(ICommunicationInterface*) { ++n; }
};

// An FT232R listed as ttyUSB0, its node a pseudo-terminal whose far end is the bus.
// The far end can be cut (the adapter unplugged); the test's hold on the slave stays to
// the end, so the terminal's number is not handed on while the channel may still open it.
class TAdapterOnPty {
public:
    explicit TAdapterOnPty(const TBusConfig& cfg) {
        int master = -1;
        QByteArray name;
        if (!vkrtest::OpenRawPty(master, slave_, name)) return;
        tree_.AddUsbDevice("1-1", {{"idVendor", "0403"},
                                   {"idProduct", "6001"},
                                   {"bcdDevice", "0600"},
                                   {"serial", kSerial},
                                   {"product", "FT232R USB UART"},
                                   {"bNumInterfaces", " 1"}});
        tree_.AddUsbSerialTty("1-1", 0, "ttyUSB0");
        tree_.LinkNode("ttyUSB0", name);
        tree_.Apply();
        line_ = std::make_unique<vkrtest::TBusLine>(master, false, &cfg);
    }
    ~TAdapterOnPty() {
        Unplug();
        tree_.RemoveNode("ttyUSB0");
        if (slave_ >= 0) ::close(slave_);
    }
    bool Ok() const { return line_ && tree_.Ok(); }
    vkrtest::TBusLine& Line() { return *line_; }
    void Unplug() {
        if (line_) line_->Stop();
    }
    QString Node() const { return tree_.DevDir() + QStringLiteral("/ttyUSB0"); }

private:
    TSysfsTree tree_;
    int slave_ = -1;
    std::unique_ptr<vkrtest::TBusLine> line_;
};

// The requests a full scan of both protocols makes, in order, as the bus logged them.
QStringList RequestsOf(const std::vector<TBusEvent>& log) {
    QStringList out;
    for (const TBusEvent& e : log) {
        switch (e.kind) {
        case TBusEvent::ModemCommand:
            out << "modem " + QString::fromLatin1(e.bytes.toHex(' '));
            break;
        case TBusEvent::TornexRequest:
            out << "tornex " + QString::fromLatin1(e.bytes.toHex(' '));
            break;
        case TBusEvent::VkrRequest:
            out << QStringLiteral("vkr %1").arg(QChar(e.address));
            break;
        default:
            out << "other " + QString::fromLatin1(e.bytes.toHex(' '));
            break;
        }
    }
    return out;
}

QStringList ExpectedRequests() {
    QStringList out{"modem " + QString::fromLatin1(QByteArray("AT\r").toHex(' '))};
    for (int a = 0; a <= 253; ++a)
        out << "tornex " + QString::fromLatin1(Tornex97Frame(uint8_t(a), 1, 0xF3).toHex(' '));
    for (const char c : QByteArray(VkrAddressChars))
        out << QStringLiteral("vkr %1").arg(QChar(c));
    return out;
}

} // namespace

class TstFtdiKernelScan : public QObject {
    Q_OBJECT
    bool kernel = true;

private slots:
    void initTestCase() {
        kernel = qgetenv("VKR_TEST_FTDI_SIDE") != "library";
        QVERIFY(LoadFtdiLibrary());
        QCOMPARE(FtdiBackend(), kernel ? TFtdiBackend::Kernel : TFtdiBackend::Library);
        QVERIFY(RegisterChannelKind(&kFtdiKind));
    }
    void cleanupTestCase() {
        UnregisterProvider(&kFtdiKind);
        UnloadFtdiLibrary();
    }

    void wholeScan() {
        const TBusConfig cfg = TBusConfig::FromString(QString::fromLatin1(kBus));
        TAdapterOnPty adapter(cfg);
        QVERIFY(adapter.Ok());
        if (!kernel) {
            QCOMPARE(FakeFtdi("reset"), 0);
            QCOMPARE(FakeFtdi(QByteArray("bus " + kSerial + " " + kBus).constData()), 0);
        }
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB;serial_number=" + kSerial + ";baudrate=115200", ch));
        TCounter data;
        ch->DataReceivedHandlers()->Add(BindMethod<&TCounter::Hit>(&data));
        const auto unhook = qScopeGuard([&] {
            ch->Close(true);
            ch->DataReceivedHandlers()->Remove(BindMethod<&TCounter::Hit>(&data));
        });
        QVERIFY2(ch->Open(), qPrintable(ch->LastOpenError()));

        TVkrScaner s;
        vkrtest::ScanWholeBus(s, ch, cfg, kScanDeadlineMs);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!ch->GetActive());
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        // The answers were announced through the event notification.
        QVERIFY(data.n.load() > 0);
        if (kernel) {
            QCOMPARE(RequestsOf(adapter.Line().Bus()->Log()), ExpectedRequests());
        } else {
            QCOMPARE(adapter.Line().Received(), int64_t(0));
            QVERIFY(FakeFtdi(QByteArray("events " + kSerial).constData()) > 0);
            QCOMPARE(FakeFtdi(QByteArray("opened " + kSerial).constData()), 0);
        }
    }

    // The adapter goes away during the TORNEX sweep: its tty answers as an unplugged
    // adapter does (status 4), the channel closes itself once, and the scan ends at once as
    // interrupted at that address; the finds made before stay.
    void adapterUnpluggedMidScan() {
        if (!kernel) QSKIP("the library's status 4 is the fault tests' business");
        const TBusConfig cfg = TBusConfig::DefaultBus();
        TAdapterOnPty adapter(cfg);
        QVERIFY(adapter.Ok());
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB;serial_number=" + kSerial + ";baudrate=115200", ch));
        TCounter closed;
        ch->ClosedHandlers()->Add(BindMethod<&TCounter::Hit>(&closed));
        const auto unhook = qScopeGuard([&] {
            ch->Close(true);
            ch->ClosedHandlers()->Remove(BindMethod<&TCounter::Hit>(&closed));
        });
        QVERIFY2(ch->Open(), qPrintable(ch->LastOpenError()));

        const TScanMessage faultAt = Progress(1000 + 0x11);
        TVkrScaner s;
        TScanRecorder rec(s, ch);
        rec.onMessage = [&](const TScanMessage& m) {
            if (m == faultAt) adapter.Unplug();
        };
        s.SetScanTornex(true);
        s.SetScanVkr(true);
        s.Start(ch);
        QVERIFY(rec.WaitEnd(kScanDeadlineMs));
        QCOMPARE(FormatMessage(rec.Messages().last()), FormatMessage(Interrupted(1)));
        QCOMPARE(int(s.Interruption().where), 1000 + 0x11);
        QCOMPARE(closed.n.load(), 1);
        QVERIFY(!ch->GetActive());
        // The scan itself reports the loss at the probe the adapter went at, as with the
        // library: everything up to that probe, then the interrupted end.
        const TScanSequence want = ExpectedScan(cfg, true, true);
        TScanSequence upTo = want.mid(0, want.indexOf(faultAt) + 1);
        upTo << Interrupted(siConnectionLost);
        QCOMPARE(FormatScan(rec.Messages()), FormatScan(upTo));
        const TScanInterruption lost = s.Interruption();
        QCOMPARE(lost.kind, intptr_t(siConnectionLost));
        QCOMPARE(lost.where, intptr_t(1000 + 0x11));
        QCOMPARE(lost.found, int(FindsOf(upTo).size()));
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        // Opening again fails with the tty's reason.
        QVERIFY(!ch->Open());
        QVERIFY2(ch->LastOpenError().contains(adapter.Node()), qPrintable(ch->LastOpenError()));
    }
};

QTEST_MAIN(TstFtdiKernelScan)
#include "tst_ftdi_kernel_scan.moc"
