// The FTDI channel against the stand-in libftd2xx.so: opening and closing, the
// setters' store-or-restore rules, the error routine (status 4 closes, also from
// the reader thread), the connection string and the reader's event notification.
#include "comm/uci_ProviderFactory.h"
#include "serial/uci_FTDIdirect.h"
#include "settings_ui/uChannelDialogs.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace vkr;

namespace {

const QByteArray kA = "FT1A2B3C";
const QByteArray kB = "FT9Z8Y7X";

int fake(const QByteArray& cmd) {
    return FakeFtdi(cmd.constData());
}

// Counts a channel's notifications and where they ran.
struct TSpy {
    std::atomic<int> opened{0}, closed{0}, settings{0}, data{0};
    std::atomic<bool> closedOffThread{false};
    std::thread::id testThread = std::this_thread::get_id();
    std::function<void(ICommunicationInterface*)> onData;

    void Opened(ICommunicationInterface*) { ++opened; }
    void Closed(ICommunicationInterface*) {
        ++closed;
        if (std::this_thread::get_id() != testThread) closedOffThread = true;
    }
    void Settings(ICommunicationInterface*) { ++settings; }
    void Data(ICommunicationInterface* ch) {
        ++data;
        if (onData) onData(ch);
    }
    void Attach(ICommunicationInterface* ch) {
        ch->OpenedHandlers()->Add(BindMethod<&TSpy::Opened>(this));
        ch->ClosedHandlers()->Add(BindMethod<&TSpy::Closed>(this));
        ch->SettingsChangedHandlers()->Add(BindMethod<&TSpy::Settings>(this));
        ch->DataReceivedHandlers()->Add(BindMethod<&TSpy::Data>(this));
    }
};

struct TTraceLog {
    std::mutex m;
    QList<QPair<int, QByteArray>> items;
    static void Hook(void* self, ICommunicationInterface*, const TBytes& data, uint8_t dir) {
        auto* t = static_cast<TTraceLog*>(self);
        std::lock_guard<std::mutex> g(t->m);
        t->items.append({dir, data});
    }
    QList<QPair<int, QByteArray>> Items() {
        std::lock_guard<std::mutex> g(m);
        return items;
    }
};

// One channel with a spy attached; closed and released at the end of the test.
struct TFixture {
    IPtr<TFTDIDevice> dev;
    TSpy spy;
    explicit TFixture(const QByteArray& cs = {}) : dev(MakeIntf<TFTDIDevice>(cs)) {
        spy.Attach(dev->AsChannel());
    }
    ~TFixture() {
        if (dev) dev->Close(true);
    }
    ICommunicationInterface* ch() { return dev->AsChannel(); }
};

} // namespace

class TstFtdiDevice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        InstallChannelDialogs();
        QVERIFY(LoadFtdiLibrary());
        QVERIFY(IsFtdiLibraryLoaded());
    }
    void cleanupTestCase() { UnloadFtdiLibrary(); }
    void init() {
        QCOMPARE(fake("reset"), 0);
        SetFtdiMessageHook({});
    }

    void defaultsAndIdentity() {
        TFixture f;
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(f.dev->GetBaudRate(), 115200u);
        QCOMPARE(int(f.dev->GetDataBits()), 8);
        QCOMPARE(int(f.dev->GetStopBits()), 0);
        QCOMPARE(int(f.dev->GetParity()), 0);
        QCOMPARE(f.dev->GetDeviceIndex(), -1);
        QVERIFY(f.dev->HasSettingsDialog());
        QVERIFY(!f.dev->GetCTS() && !f.dev->GetDSR());
        auto intf = Supports<IFTDISerialPortInterface>(f.ch());
        QVERIFY(intf);
        QCOMPARE(IFTDISerialPortInterface::IID(),
                 TGUID(QStringLiteral("{CBFAE6C0-8E72-4D7F-8C51-C36038E6F5F5}")));
        QVERIFY(Supports<ISerialPortInterface>(f.ch()));
    }

    void openWithEmptySerialNumberCallsNothing() {
        TFixture f;
        QVERIFY(!f.dev->Open());
        QCOMPARE(fake("calls FT_OpenEx"), 0);
        QCOMPARE(f.spy.opened.load(), 0);
    }

    void openCloseLifecycle() {
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        QVERIFY(f.dev->GetActive());
        QCOMPARE(fake("opened " + kA), 1);
        QCOMPARE(fake("resets " + kA), 1);
        QCOMPARE(fake("baud " + kA), 115200); // applied at every open
        QCOMPARE(fake("armed " + kA), 1);
        QCOMPARE(f.spy.opened.load(), 1);
        // Open on an open channel: false, stays open, no second open.
        QVERIFY(!f.dev->Open());
        QVERIFY(f.dev->GetActive());
        QCOMPARE(fake("calls FT_OpenEx"), 1);
        QCOMPARE(f.spy.opened.load(), 1);
        // The reader holds the channel while it runs.
        QVERIFY(f.dev->RefCount() > 1);
        QCOMPARE(TFTDIDevicecore::LiveCount(), 1);
        QVERIFY(f.dev->Close(false));
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(fake("opened " + kA), 0);
        QCOMPARE(f.spy.closed.load(), 1);
        QCOMPARE(TFTDIDevicecore::LiveCount(), 0);
        QCOMPARE(f.dev->RefCount(), 1); // the reader has ended and let go
        // Close on a closed channel: true, nothing fired.
        QVERIFY(f.dev->Close(false));
        QCOMPARE(f.spy.closed.load(), 1);
        QCOMPARE(fake("calls FT_Close"), 1);
        // A new open makes a new reader.
        QVERIFY(f.dev->Open());
        QCOMPARE(fake("armed " + kA), 1);
    }

    // A failed Open says why; one whose adapter fails while its line is set closes again
    // and reports false, never a channel that is not open.
    void openFailureReasons_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArrayList>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no serial number")
            << QByteArray() << QByteArrayList{} << "No FTDI adapter is selected (the serial number is empty)";
        QTest::newRow("unknown serial number")
            << QByteArray("NOSUCH") << QByteArrayList{}
            << "No FTDI adapter with the serial number NOSUCH is attached; attached: FT1A2B3C, FT9Z8Y7X";
        QTest::newRow("none attached")
            << kA << QByteArrayList{"detach " + kA, "detach " + kB}
            << "No FTDI adapter with the serial number FT1A2B3C is attached; no FTDI adapter is attached";
        QTest::newRow("attached, not opened")
            << kA << QByteArrayList{"fail FT_OpenEx 3"}
            << "FTDI adapter FT1A2B3C could not be opened: D2XX status 3 (FT_DEVICE_NOT_OPENED); it is in "
               "use, or the kernel's ftdi_sio driver holds it";
        QTest::newRow("I/O error while the baud rate is set")
            << kA << QByteArrayList{"fail FT_SetBaudRate 4"}
            << "FTDI adapter FT1A2B3C failed while it was opened: FT_SetBaudRate answered D2XX status 4 "
               "(FT_IO_ERROR)";
    }
    void openFailureReasons() {
        QFETCH(QByteArray, serial);
        QFETCH(QByteArrayList, setup);
        QFETCH(QString, reason);
        for (const QByteArray& cmd : setup)
            QCOMPARE(fake(cmd), 0);
        TFixture f("serial_number=" + serial);
        QVERIFY(!f.dev->Open());
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(f.ch()->LastOpenError(), reason);
        QCOMPARE(f.spy.opened.load(), 0);
        if (!serial.isEmpty()) QVERIFY(fake("opened " + serial) != 1);
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 10000);
        // Once the adapter is sound again, Open succeeds and the reason is gone.
        QCOMPARE(fake("clear"), 0);
        if (setup.isEmpty() || !setup[0].startsWith("fail")) return;
        QVERIFY(f.dev->Open());
        QVERIFY(f.ch()->LastOpenError().isEmpty());
    }

    void freshChannelWritesBack() {
        QVERIFY(RegisterChannelKind(&kFtdiKind));
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB", ch));
        QVERIFY(UnregisterProvider(&kFtdiKind));
        TBytes cs;
        ch->GetConnectionString(cs);
        QCOMPARE(
            cs,
            QByteArray("provider=FTD_USB;serial_number=;baudrate=115200;databits=8;stopbits=One;parity=None;"
                       "dtr=0;rts=0"));
        QVERIFY(!ch->GetActive());
    }

    void connectionStringRoundTrip() {
        TFixture f("serial_number=" + kB + ";baudrate=19200;dtr=1;active=1");
        QVERIFY(f.dev->GetActive());
        TBytes cs;
        f.dev->GetConnectionString(cs);
        QCOMPARE(cs, "provider=FTD_USB;serial_number=" + kB +
                         ";baudrate=19200;databits=8;stopbits=One;parity=None;dtr=-1;rts=0");
        // DTR was named while closed: kept, and set at Open.
        QCOMPARE(fake("baud " + kB), 19200);
        QCOMPARE(fake("dtr " + kB), 1);
        TBytes name;
        f.dev->GetChannelName(name);
        QCOMPARE(name, kB);
        f.dev->GetChannelDescription(name);
        QVERIFY(name.isEmpty());
    }

    void baudRateStoredWhileClosed() {
        TFixture f("serial_number=" + kA);
        f.dev->SetBaudRate(9600);
        QCOMPARE(f.dev->GetBaudRate(), 9600u);
        QCOMPARE(f.dev->GetCharTime(), 1000.0 / 9600 * 10);
        QCOMPARE(fake("calls FT_SetBaudRate"), 0);
        QCOMPARE(f.spy.settings.load(), 1);
        QVERIFY(f.dev->Open());
        QCOMPARE(fake("baud " + kA), 9600);
    }

    void lineSetterStoreOrRestore_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        // Closed: kept without a library call, sent at the next Open.
        QTest::newRow("data bits closed") << "databits" << false << 7 << 7;
        QTest::newRow("stop bits closed") << "stopbits" << false << 2 << 2;
        QTest::newRow("parity closed") << "parity" << false << 2 << 2;
        QTest::newRow("data bits open") << "databits" << true << 7 << 7;
        QTest::newRow("stop bits open") << "stopbits" << true << 2 << 2;
        QTest::newRow("parity open") << "parity" << true << 4 << 4;
        // Open, but the adapter refuses the value (invalid parameter).
        QTest::newRow("data bits 5 refused") << "databits" << true << 5 << 8;
        QTest::newRow("one and a half refused") << "stopbits" << true << 1 << 0;
    }
    void lineSetterStoreOrRestore() {
        QFETCH(QString, setting);
        QFETCH(bool, open);
        QFETCH(int, value);
        QFETCH(int, expected);
        TFixture f("serial_number=" + kA);
        if (open) QVERIFY(f.dev->Open());
        const int settingsBefore = f.spy.settings.load();
        const uint8_t v = static_cast<uint8_t>(value);
        if (setting == "databits") f.dev->SetDataBits(v);
        if (setting == "stopbits") f.dev->SetStopBits(v);
        if (setting == "parity") f.dev->SetParity(v);
        const int now = setting == "databits"   ? f.dev->GetDataBits()
                        : setting == "stopbits" ? f.dev->GetStopBits()
                                                : f.dev->GetParity();
        QCOMPARE(now, expected);
        QCOMPARE(fake("calls FT_SetDataCharacteristics"), open ? 1 : 0);
        QCOMPARE(f.spy.settings.load(), settingsBefore + 1); // fired in both cases
        QCOMPARE(f.dev->GetActive(), open);                  // status 1 and 6 do not close
        if (open) QCOMPARE(fake(setting.toLatin1() + " " + kA), expected);
    }

    void modemLinesKeptWhileClosed() {
        TFixture f("serial_number=" + kA);
        f.dev->SetDTR(true);
        f.dev->SetRTS(true);
        QVERIFY(f.dev->GetDTR() && f.dev->GetRTS());
        QCOMPARE(fake("calls FT_SetDtr") + fake("calls FT_SetRts"), 0);
        QVERIFY(f.dev->Open());
        QCOMPARE(fake("dtr " + kA), 1);
        QCOMPARE(fake("rts " + kA), 1);
        const int settings = f.spy.settings.load();
        f.dev->SetRTS(false);
        QVERIFY(!f.dev->GetRTS());
        QCOMPARE(fake("rts " + kA), 0);
        QCOMPARE(f.spy.settings.load(), settings); // no notification for modem lines
    }

    // What the connection string names reaches the adapter at Open, after the baud rate, and
    // nothing else: unnamed DTR and RTS stay as the adapter has them. A refusal fails Open.
    void lineSettingsAtOpen_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("failure");  // a fake "fail" command, or empty
        QTest::addColumn<QString>("reason");      // empty: Open succeeds
        QTest::addColumn<QByteArrayList>("sent"); // the calls after FT_SetBaudRate, in order
        QTest::newRow("baud rate only") << QByteArray() << QByteArray() << "" << QByteArrayList{};
        QTest::newRow("7E2") << QByteArray("databits=7;parity=Even;stopbits=Two") << QByteArray() << ""
                             << QByteArrayList{"FT_SetDataCharacteristics"};
        QTest::newRow("parity alone, with the stored rest")
            << QByteArray("parity=Odd") << QByteArray() << "" << QByteArrayList{"FT_SetDataCharacteristics"};
        QTest::newRow("DTR on, RTS unnamed")
            << QByteArray("dtr=1") << QByteArray() << "" << QByteArrayList{"FT_SetDtr"};
        QTest::newRow("RTS off, DTR unnamed")
            << QByteArray("rts=False") << QByteArray() << "" << QByteArrayList{"FT_ClrRts"};
        QTest::newRow("all of them") << QByteArray("rts=1;dtr=0;databits=7") << QByteArray() << ""
                                     << QByteArrayList{"FT_SetDataCharacteristics", "FT_ClrDtr", "FT_SetRts"};
        QTest::newRow("5 data bits refused") << QByteArray("databits=5") << QByteArray()
                                             << "FTDI adapter FT1A2B3C refused 5 data bits, parity None, "
                                                "stop bits One (D2XX status 6)"
                                             << QByteArrayList{"FT_SetDataCharacteristics"};
        QTest::newRow("DTR refused") << QByteArray("databits=7;dtr=1") << QByteArray("fail FT_SetDtr 1")
                                     << "FTDI adapter FT1A2B3C refused DTR on (D2XX status 1)"
                                     << QByteArrayList{"FT_SetDataCharacteristics", "FT_SetDtr"};
        QTest::newRow("adapter gone while set")
            << QByteArray("rts=1") << QByteArray("fail FT_SetRts 4")
            << "FTDI adapter FT1A2B3C refused RTS on (D2XX status 4)" << QByteArrayList{"FT_SetRts"};
    }
    void lineSettingsAtOpen() {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, failure);
        QFETCH(QString, reason);
        QFETCH(QByteArrayList, sent);
        TFixture f("serial_number=" + kA + ";baudrate=9600;" + keys);
        // Nothing reached the library while closed.
        QCOMPARE(fake("calls FT_SetDataCharacteristics") + fake("calls FT_SetDtr") + fake("calls FT_ClrDtr") +
                     fake("calls FT_SetRts") + fake("calls FT_ClrRts"),
                 0);
        if (!failure.isEmpty()) fake(failure);
        const bool opened = f.dev->Open();
        fake("clear");
        QCOMPARE(opened, reason.isEmpty());
        QCOMPARE(f.dev->LastOpenError(), reason);
        QCOMPARE(f.dev->GetActive(), opened);
        QCOMPARE(fake("opened " + kA), opened ? 1 : 0);
        QCOMPARE(f.spy.opened.load(), opened ? 1 : 0);
        // The log: each named setting once, after the baud rate and in this order; no others.
        const QByteArrayList all{"FT_SetDataCharacteristics", "FT_SetDtr", "FT_ClrDtr", "FT_SetRts",
                                 "FT_ClrRts"};
        int last = fake("order FT_SetBaudRate");
        QVERIFY(last > fake("order FT_ResetDevice"));
        for (const QByteArray& call : sent) {
            QCOMPARE(fake("calls " + call), 1);
            QVERIFY2(fake("order " + call) > last, call.constData());
            last = fake("order " + call);
        }
        for (const QByteArray& call : all)
            if (!sent.contains(call)) QCOMPARE(fake("calls " + call), 0);
        if (!opened) return;
        QCOMPARE(fake("baud " + kA), 9600);
        QCOMPARE(fake("databits " + kA), int(f.dev->GetDataBits()));
        QCOMPARE(fake("parity " + kA), int(f.dev->GetParity()));
        QCOMPARE(fake("stopbits " + kA), int(f.dev->GetStopBits()));
        // The channel's string says what the adapter runs.
        TBytes cs;
        f.dev->GetConnectionString(cs);
        if (keys.contains("Even"))
            QVERIFY2(cs.contains(";databits=7;stopbits=Two;parity=Even;"), cs.constData());
        // Sent again at the next Open.
        QVERIFY(f.dev->Close(false));
        QVERIFY(f.dev->Open());
        for (const QByteArray& call : sent)
            QCOMPARE(fake("calls " + call), 2);
    }

    void setConnectionStringTellsSettingsChanged_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("serial number only") << QByteArray("serial_number=" + kB);
        QTest::newRow("line keys") << QByteArray("parity=Even;dtr=1");
        QTest::newRow("nothing known") << QByteArray("x=1");
    }
    void setConnectionStringTellsSettingsChanged() {
        QFETCH(QByteArray, text);
        TFixture f("serial_number=" + kA);
        const int before = f.spy.settings.load();
        f.dev->SetConnectionString(text);
        QVERIFY(f.spy.settings.load() > before);
    }

    // Which statuses the error routine acts on, for every kind of D2XX call.
    void errorRoutine_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closes");
        const char* calls[] = {
            "FT_Write",       "FT_Read",   "FT_GetQueueStatus", "FT_Purge",
            "FT_SetBaudRate", "FT_SetDtr", "FT_SetRts",         "FT_SetDataCharacteristics"};
        for (const char* c : calls) {
            QTest::addRow("%s io error closes", c) << c << 4 << true;
            QTest::addRow("%s other status ignored", c) << c << 1 << false;
        }
        QTest::newRow("unloaded-style 0xFFFF ignored") << "FT_Write" << 0xFFFF << false;
    }
    void errorRoutine() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(bool, closes);
        TFixture f("serial_number=" + kA + ";");
        QVERIFY(f.dev->Open());
        fake("bus " + kA + " --empty --echo");
        if (call == "FT_Read") {
            QCOMPARE(f.dev->Write("x"), 1); // something to read: the echo
            QTRY_VERIFY_WITH_TIMEOUT(f.dev->InputCount() > 0, 20000);
        }
        // The reader stays away while the test holds the lock.
        TChannelLock lock(f.ch());
        fake("fail " + call.toLatin1() + " " + QByteArray::number(status));
        TBytes got;
        if (call == "FT_Write") QCOMPARE(f.dev->Write("abc"), 0);
        if (call == "FT_Read" || call == "FT_GetQueueStatus") f.dev->Read(got);
        if (call == "FT_Read") QVERIFY(got.isEmpty());
        if (call == "FT_Purge") f.dev->PurgeInput();
        if (call == "FT_SetBaudRate") {
            f.dev->SetBaudRate(9600);
            QCOMPARE(f.dev->GetBaudRate(), 115200u); // not stored after a failed call
        }
        if (call == "FT_SetDtr") f.dev->SetDTR(true);
        if (call == "FT_SetRts") f.dev->SetRTS(true);
        if (call == "FT_SetDataCharacteristics") f.dev->SetDataBits(7);
        fake("clear");
        QCOMPARE(f.dev->GetActive(), !closes);
        QCOMPARE(f.spy.closed.load(), closes ? 1 : 0);
        QCOMPARE(fake("opened " + kA), closes ? 0 : 1);
        QVERIFY(!f.dev->GetDTR() && !f.dev->GetRTS());
        QCOMPARE(int(f.dev->GetDataBits()), 8);
    }

    // The reader meets status 4 in its own InputCount: it closes the channel from its
    // own thread, fires closed there, and ends itself.
    void ioErrorInReaderCloses_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("queue status fails") << QByteArray("fail FT_GetQueueStatus 4 1");
        QTest::newRow("adapter unplugged") << QByteArray("detach ") + kA;
    }
    void ioErrorInReaderCloses() {
        QFETCH(QByteArray, command);
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        QCOMPARE(fake(command), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.spy.closed.load(), 1, 20000);
        QVERIFY(f.spy.closedOffThread.load());
        QVERIFY(!f.dev->GetActive());
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000); // the reader has ended
        QCOMPARE(f.dev->RefCount(), 1);                                    // and let go of the channel
        QCOMPARE(fake("calls FT_Close"), 1);
    }

    void closeFromDataHandler() {
        TFixture f("serial_number=" + kA);
        f.spy.onData = [](ICommunicationInterface* ch) { ch->Close(false); };
        QVERIFY(f.dev->Open());
        QCOMPARE(fake("inject " + kA + " 41"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.spy.closed.load(), 1, 20000);
        QVERIFY(f.spy.closedOffThread.load());
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, 20000);
        QCOMPARE(f.dev->RefCount(), 1);
        // And it opens again with a fresh reader.
        f.spy.onData = nullptr;
        QVERIFY(f.dev->Open());
        QCOMPARE(fake("inject " + kA + " 42"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.spy.data.load() >= 2, 20000);
    }

    // FT_Close fails: the channel counts as closed and the reader ends all the same
    // (it would otherwise hold the channel for ever), the event is taken back.
    void failingCloseEndsReader_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("status");
        QTest::newRow("not forced, status 1") << false << 1;
        QTest::newRow("not forced, io error") << false << 4;
        QTest::newRow("forced, status 1") << true << 1;
    }
    void failingCloseEndsReader() {
        QFETCH(bool, force);
        QFETCH(int, status);
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        fake("fail FT_Close " + QByteArray::number(status));
        QVERIFY(!f.dev->Close(force));
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(f.spy.closed.load(), 1);
        QCOMPARE(TFTDIDevicecore::LiveCount(), 0); // joined, not left running
        QCOMPARE(f.dev->RefCount(), 1);
        // The library still holds the handle but no longer the freed event.
        QCOMPARE(fake("opened " + kA), 1);
        QCOMPARE(fake("armed " + kA), 0);
        QCOMPARE(fake("inject " + kA + " 4142"), 0);
        QVERIFY(f.dev->Close(false)); // nothing left to close
        QCOMPARE(f.spy.closed.load(), 1);
        fake("reset");
    }

    void changedSerialNumberReopens() {
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        f.dev->SetConnectionString("serial_number=" + kB);
        QVERIFY(f.dev->GetActive());
        QCOMPARE(fake("opened " + kA), 0);
        QCOMPARE(fake("opened " + kB), 1);
        QCOMPARE(f.spy.closed.load(), 1);
        QCOMPARE(f.spy.opened.load(), 2);
        TBytes serial;
        f.dev->GetSerialNumber(serial);
        QCOMPARE(serial, kB);
        // A closed channel takes the new number and stays closed.
        QVERIFY(f.dev->Close(false));
        f.dev->SetConnectionString("serial_number=" + kA);
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(fake("opened " + kA), 0);
    }

    void writeAndTrace() {
        TTraceLog log;
        SetTraceHook(TTraceHook{&TTraceLog::Hook, &log});
        {
            TFixture f("serial_number=" + kA);
            QCOMPARE(f.dev->Write("AT\r"), 0); // closed: nothing traced
            QVERIFY(f.dev->Open());
            QCOMPARE(f.dev->Write(""), 0);
            QCOMPARE(fake("calls FT_Write"), 0);
            QCOMPARE(f.dev->Write("AT\r"), 3);
            QCOMPARE(fake("sent " + kA), 3);
            TBytes got;
            f.dev->Read(got); // nothing waiting: traced as empty
            QVERIFY(got.isEmpty());
        }
        SetTraceHook({});
        const QList<QPair<int, QByteArray>> expected{{1, ""}, {1, "AT\r"}, {2, ""}};
        QCOMPARE(log.Items(), expected);
    }

    // Data from the line reaches the handlers through the library's event: the echo
    // of a write is announced, read and traced as received.
    void dataReceivedThroughEvent() {
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        fake("bus " + kA + " --empty --echo");
        QByteArray got;
        std::mutex m;
        f.spy.onData = [&](ICommunicationInterface* ch) {
            TBytes chunk;
            ch->Read(chunk);
            std::lock_guard<std::mutex> g(m);
            got += chunk;
        };
        QCOMPARE(f.dev->Write(QByteArray("\x2a\x00\x05", 3)), 3);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     std::lock_guard<std::mutex> g(m);
                                     return got.size() == 3;
                                 }()),
                                 20000);
        QCOMPARE(got, QByteArray("\x2a\x00\x05", 3));
        QVERIFY(fake("events " + kA) >= 1);
    }

    // Data that arrives while a data-received handler runs (the library's signal then wakes
    // nobody) is announced at once, not after the reader's 100 ms wait.
    void dataDuringHandlerIsNotLate() {
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        std::mutex m;
        QList<qint64> gaps;
        QElapsedTimer clock;
        clock.start();
        qint64 injectedAt = -1;
        int rounds = 0;
        f.spy.onData = [&](ICommunicationInterface* ch) {
            TBytes chunk;
            ch->Read(chunk);
            std::lock_guard<std::mutex> g(m);
            if (chunk.isEmpty()) return;
            if (injectedAt >= 0) gaps << clock.elapsed() - std::exchange(injectedAt, -1);
            if (rounds++ < 7) {
                injectedAt = clock.elapsed();
                fake("inject " + kA + " 42"); // as long as what was just read
            }
        };
        QCOMPARE(fake("inject " + kA + " 41"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     std::lock_guard<std::mutex> g(m);
                                     return gaps.size() == 7;
                                 }()),
                                 20000);
        std::sort(gaps.begin(), gaps.end());
        // The median, so that one late wake-up on a loaded machine does not count.
        QVERIFY2(gaps[3] < 50, qPrintable(QString("median %1 ms").arg(gaps[3])));
    }

    // Without the event notification the reader still polls and notifies.
    void armingFailureStillPolls() {
        QStringList messages;
        std::mutex m;
        SetFtdiMessageHook([&](const QString& t) {
            std::lock_guard<std::mutex> g(m);
            messages << t;
        });
        TFixture f("serial_number=" + kA);
        fake("fail FT_SetEventNotification 4");
        QVERIFY(f.dev->Open());
        QVERIFY(f.dev->GetActive()); // no error routine for this call
        {
            std::lock_guard<std::mutex> g(m);
            QCOMPARE(messages, QStringList{"4"});
        }
        QCOMPARE(fake("armed " + kA), 0);
        QCOMPARE(fake("inject " + kA + " 41"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.spy.data.load() >= 1, 20000);
        QCOMPARE(fake("events " + kA), 0);
    }

    void linkFlagClosesByForce_data() {
        QTest::addColumn<bool>("value");
        QTest::newRow("set") << true;
        QTest::newRow("cleared") << false;
    }
    void linkFlagClosesByForce() {
        QFETCH(bool, value);
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        fake("fail FT_Close 1");
        QCOMPARE(f.dev->SetLinkFlag(value), value);
        QCOMPARE(f.dev->GetLinkFlag(), value);
        QVERIFY(!f.dev->GetActive());
        QCOMPARE(f.spy.closed.load(), 1);
        fake("reset");
    }

    void resetAndEraseOnHandle() {
        TFixture f("serial_number=" + kA);
        QVERIFY(!f.dev->ResetDevice()); // handle 0: the wrapper does not call
        QVERIFY(!f.dev->EraseEEPROM());
        QVERIFY(f.dev->Open());
        QVERIFY(f.dev->ResetDevice());
        QCOMPARE(fake("resets " + kA), 2); // Open resets too
        QVERIFY(f.dev->EraseEEPROM());
        QCOMPARE(fake("erases " + kA), 1);
    }

    void queryThroughAdapter() {
        TFixture f("serial_number=" + kA);
        QVERIFY(f.dev->Open());
        fake("bus " + kA + " --empty --echo");
        TBytes reply;
        f.dev->Query("T0?", 75, reply, [](const TBytes& r) -> int16_t { return r.size() >= 3 ? 0 : 1; });
        QCOMPARE(reply, QByteArray("T0?"));
    }
};

QTEST_GUILESS_MAIN(TstFtdiDevice)
#include "tst_ftdidevice.moc"
