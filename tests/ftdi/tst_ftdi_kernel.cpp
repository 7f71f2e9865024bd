// The substitute behind the D2XX wrappers, on a pseudo-terminal the test makes and a sysfs
// tree that names it as an FT232R's tty: opening by serial number, description and index,
// the line settings, queue, purge, reading and writing, the event notification from the
// serial-port component's reader, the calls the kernel's driver cannot do (status 17, no
// effect), the errors with their texts, and the FTDI channel over it when the far end goes.
#include "comm/uci_ProviderFactory.h"
#include "platform/uComPortTermios2.h"
#include "serial/uFtd2xx.h"
#include "serial/uFtdiKernel.h"
#include "serial/uci_FTDIdirect.h"
#include "support/tPty.h"
#include "support/tSysfsTree.h"

#include <QtTest>
#include <atomic>
#include <ctime>
#include <functional>
#include <sys/file.h>

using namespace vkr;
using vkrtest::TPty;
using vkrtest::TSysfsTree;

namespace {

const QByteArray kSerial = "A10K1ABC";
const QByteArray kDescription = "FT232R USB UART";
constexpr int kDeadlineMs = 10000;

TSysfsTree::TAttributes Ft232r(const char* serial) {
    return {{"idVendor", "0403"}, {"idProduct", "6001"},          {"bcdDevice", "0600"},
            {"serial", serial},   {"product", "FT232R USB UART"}, {"bNumInterfaces", " 1"}};
}

// Waits for the library's kind of signal on an armed event: the caller holds the mutex
// from before the cause until the wait, so no signal is missed.
struct TArmedEvent {
    TFtEventHandle e;
    TArmedEvent() {
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&e.eCondVar, &a);
        pthread_condattr_destroy(&a);
        pthread_mutex_init(&e.eMutex, nullptr);
        e.iVar = 0;
    }
    ~TArmedEvent() {
        pthread_cond_destroy(&e.eCondVar);
        pthread_mutex_destroy(&e.eMutex);
    }
    // Runs cause with the mutex held, then waits up to ms for a signal.
    bool SignalledAfter(const std::function<void()>& cause, int ms) {
        pthread_mutex_lock(&e.eMutex);
        cause();
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += long(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        const int rc = pthread_cond_timedwait(&e.eCondVar, &e.eMutex, &until);
        pthread_mutex_unlock(&e.eMutex);
        return rc == 0;
    }
};

uint32_t QueueStatus(FtHandle h) {
    uint32_t n = 0;
    return FT_GetQueueStatus(h, n) == kFtOk ? n : UINT32_MAX;
}

bool WaitQueue(FtHandle h, uint32_t atLeast) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kDeadlineMs) {
        const uint32_t n = QueueStatus(h);
        if (n != UINT32_MAX && n >= atLeast) return true;
        QThread::msleep(5);
    }
    return false;
}

struct TClosedCount {
    std::atomic<int> n{0};
    void Hit(ICommunicationInterface*) { ++n; }
};

using TRawCall = std::function<FtStatus(FtHandle)>;

} // namespace

class TstFtdiKernel : public QObject {
    Q_OBJECT
    std::unique_ptr<TPty> pty;
    std::unique_ptr<TSysfsTree> tree;
    FtHandle h = nullptr;

    // An adapter on a fresh pseudo-terminal, listed as ttyUSB0; a second one (ttyUSB1)
    // whose node does not exist, a third (ttyUSB2) whose node is a plain file.
    void buildAdapters() {
        pty = std::make_unique<TPty>();
        QVERIFY(pty->ok());
        tree = std::make_unique<TSysfsTree>();
        QVERIFY(tree->Ok());
        tree->AddUsbDevice("1-1", Ft232r(kSerial.constData()));
        tree->AddUsbSerialTty("1-1", 0, "ttyUSB0");
        tree->LinkNode("ttyUSB0", pty->path);
        tree->AddUsbDevice("1-2", Ft232r("NONODE01"));
        tree->AddUsbSerialTty("1-2", 0, "ttyUSB1");
        tree->AddUsbDevice("1-3", Ft232r("PLAIN002"));
        tree->AddUsbSerialTty("1-3", 0, "ttyUSB2");
        TSysfsTree::WriteFile(tree->DevDir() + QStringLiteral("/ttyUSB2"), "not a tty\n");
        tree->Apply();
    }
    uint32_t TtySpeed() const {
        uint32_t baud = 0;
        return detail::GetTermiosSpeed(pty->slave, baud) == 0 ? baud : 0;
    }
    QString Node(const char* tty) const { return tree->DevDir() + QLatin1Char('/') + QLatin1String(tty); }

private slots:
    void initTestCase() {
        QVERIFY(LoadFtdiLibrary());
        QCOMPARE(FtdiBackend(), TFtdiBackend::Kernel);
        QVERIFY(RegisterChannelKind(&kFtdiKind));
    }
    void cleanupTestCase() {
        UnregisterProvider(&kFtdiKind);
        UnloadFtdiLibrary();
    }
    void init() {
        buildAdapters();
        h = nullptr;
        QCOMPARE(FT_OpenEx(kSerial.constData(), kFtOpenBySerialNumber, h), FtStatus(0));
        QVERIFY(h);
    }
    void cleanup() {
        if (h) FT_Close(h);
        h = nullptr;
        tree.reset(); // the node goes before the terminal's number is freed
        pty.reset();
    }

    void opensBySerialNumberDescriptionAndIndex_data() {
        QTest::addColumn<QString>("by");
        QTest::newRow("serial number") << "serial";
        QTest::newRow("description") << "description";
        QTest::newRow("index") << "index";
    }
    void opensBySerialNumberDescriptionAndIndex() {
        QFETCH(QString, by);
        QCOMPARE(FT_Close(h), FtStatus(0));
        h = nullptr;
        FtStatus st;
        if (by == "serial") {
            st = FT_OpenEx(kSerial.constData(), kFtOpenBySerialNumber, h);
        } else if (by == "description") {
            st = FT_OpenEx(kDescription.constData(), kFtOpenByDescription, h);
        } else {
            auto open = reinterpret_cast<TFT_Open>(KernelFtdiFunction("FT_Open"));
            QVERIFY(open);
            st = open(0, &h);
        }
        QCOMPARE(st, FtStatus(0));
        uint32_t written = 0;
        QCOMPARE(FT_Write(h, "AT\r", 3, written), FtStatus(0));
        QCOMPARE(written, 3u);
        QCOMPARE(pty->ReadExactly(3), QByteArray("AT\r"));
        // Listed as open, with its handle.
        uint32_t n = 0, flags = 0, type = 0, id = 0, loc = 0;
        char serial[64], description[64];
        FtHandle listed = nullptr;
        QCOMPARE(FT_CreateDeviceInfoList(n), FtStatus(0));
        QCOMPARE(FT_GetDeviceInfoDetail(0, flags, type, id, loc, serial, description, listed), FtStatus(0));
        QCOMPARE(flags, kFtFlagOpened);
        QCOMPARE(listed, h);
    }

    // Bytes from the line: the armed event is signalled from the component's reader, the
    // queue counts them, a read takes what was asked and leaves the rest.
    void readsWhatArrivesAndSignalsTheEvent() {
        TArmedEvent ev;
        QCOMPARE(FT_SetEventNotification(h, kFtEventRxChar | kFtEventModemStatus, &ev.e), FtStatus(0));
        QVERIFY(ev.SignalledAfter([&] { pty->WriteAll("\x0D\x0AOK\x0D\x0A"); }, kDeadlineMs));
        QVERIFY(WaitQueue(h, 6));
        QCOMPARE(QueueStatus(h), 6u);
        char buf[16] = {};
        uint32_t got = 0;
        QCOMPARE(FT_Read(h, buf, 4, got), FtStatus(0));
        QCOMPARE(QByteArray(buf, int(got)), QByteArray("\r\nOK"));
        QCOMPARE(QueueStatus(h), 2u);
        // Asking for more than is there gives what is there, at once.
        QCOMPARE(FT_Read(h, buf, 10, got), FtStatus(0));
        QCOMPARE(QByteArray(buf, int(got)), QByteArray("\r\n"));
        QCOMPARE(QueueStatus(h), 0u);
        // Disarmed: no more signals.
        QCOMPARE(FT_SetEventNotification(h, 0, nullptr), FtStatus(0));
        QVERIFY(!ev.SignalledAfter([&] { pty->WriteAll("x"); }, 300));
    }

    void lineSettingsReachTheTty() {
        QCOMPARE(FT_SetBaudRate(h, 19200), FtStatus(0));
        QCOMPARE(TtySpeed(), 19200u);
        QCOMPARE(FT_SetDataCharacteristics(h, 8, 2, 0), FtStatus(0));
        QVERIFY(FT_SetDtr(h) == kFtOk && FT_ClrRts(h) == kFtOk);
        uint32_t modem = 0xFF;
        const auto getModemStatus =
            reinterpret_cast<TFT_GetModemStatus>(KernelFtdiFunction("FT_GetModemStatus"));
        QCOMPARE(getModemStatus(h, &modem), FtStatus(0));
        QCOMPARE(modem, 0u); // a pseudo-terminal has no modem lines
        // A format the tty does not carry is refused, naming the tty; the line stays usable.
        QCOMPARE(FT_SetDataCharacteristics(h, 7, 0, 2), FtStatus(6));
        QVERIFY2(FtdiLastErrorText().contains(Node("ttyUSB0")), qPrintable(FtdiLastErrorText()));
        QCOMPARE(FT_SetBaudRate(h, 0), FtStatus(7));
        uint32_t written = 0;
        QCOMPARE(FT_Write(h, "ok", 2, written), FtStatus(0));
        QCOMPARE(pty->ReadExactly(2), QByteArray("ok"));
    }

    void purgeDropsWhatIsWaiting() {
        pty->WriteAll("stale bytes");
        QVERIFY(WaitQueue(h, 11));
        QCOMPARE(FT_Purge(h, kFtPurgeRx | kFtPurgeTx), FtStatus(0));
        QCOMPARE(QueueStatus(h), 0u);
        pty->WriteAll("new");
        QVERIFY(WaitQueue(h, 3));
        char buf[8];
        uint32_t got = 0;
        QCOMPARE(FT_Read(h, buf, 8, got), FtStatus(0));
        QCOMPARE(QByteArray(buf, int(got)), QByteArray("new"));
    }

    // What the kernel's driver cannot do answers 17 and changes nothing: the byte waiting
    // stays waiting, the rate stays, the line still carries data both ways.
    void unsupportedCallsChangeNothing_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("FT_ResetDevice") << 0;
        QTest::newRow("FT_EraseEE") << 1;
        QTest::newRow("FT_EE_Read") << 2;
        QTest::newRow("FT_EE_Program") << 3;
        QTest::newRow("FT_SetChars with an event character") << 4;
        QTest::newRow("FT_SetFlowControl DTR/DSR") << 5;
        QTest::newRow("FT_ListDevices all at once") << 6;
        QTest::newRow("FT_OpenEx by location") << 7;
    }
    void unsupportedCallsChangeNothing() {
        QFETCH(int, which);
        const TRawCall calls[] = {
            [](FtHandle x) { return FT_ResetDevice(x); },
            [](FtHandle x) { return FT_EraseEE(x); },
            [](FtHandle x) {
                char data[256];
                return reinterpret_cast<TFT_EE_Data>(KernelFtdiFunction("FT_EE_Read"))(x, data);
            },
            [](FtHandle x) {
                char data[256] = {};
                return reinterpret_cast<TFT_EE_Data>(KernelFtdiFunction("FT_EE_Program"))(x, data);
            },
            [](FtHandle x) {
                return reinterpret_cast<TFT_SetChars>(KernelFtdiFunction("FT_SetChars"))(x, 'X', 1, 0, 0);
            },
            [](FtHandle x) {
                return reinterpret_cast<TFT_SetFlowControl>(KernelFtdiFunction("FT_SetFlowControl"))(
                    x, kFtFlowDtrDsr, 0, 0);
            },
            [](FtHandle) {
                char* names[4] = {};
                uint32_t n = 0;
                return reinterpret_cast<TFT_ListDevices>(KernelFtdiFunction("FT_ListDevices"))(
                    names, &n, kFtListAll | 1);
            },
            [](FtHandle) {
                FtHandle other = nullptr;
                return reinterpret_cast<TFT_OpenEx>(KernelFtdiFunction("FT_OpenEx"))(
                    reinterpret_cast<void*>(uintptr_t(0x1234)), kFtOpenByLocation, &other);
            },
        };
        QCOMPARE(FT_SetBaudRate(h, 38400), FtStatus(0));
        pty->WriteAll("w");
        QVERIFY(WaitQueue(h, 1));

        QCOMPARE(calls[which](h), FtStatus(17));
        QVERIFY(!FtdiLastErrorText().isEmpty());

        QCOMPARE(QueueStatus(h), 1u);
        QCOMPARE(TtySpeed(), 38400u);
        uint32_t written = 0;
        QCOMPARE(FT_Write(h, "still", 5, written), FtStatus(0));
        QCOMPARE(pty->ReadExactly(5), QByteArray("still"));
    }

    // Each failure to open has its D2XX status and a text naming the tty and why.
    void openFailuresSayWhy_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("tty");
        QTest::addColumn<QString>("why");
        QTest::newRow("no such adapter") << QByteArray("FTNOTHERE") << 2 << QString() << "FTNOTHERE";
        QTest::newRow("node missing") << QByteArray("NONODE01") << 2 << "ttyUSB1"
                                      << "does not exist";
        QTest::newRow("node not a tty") << QByteArray("PLAIN002") << 3 << "ttyUSB2"
                                        << "not a serial port";
        QTest::newRow("open already") << kSerial << 3 << "ttyUSB0"
                                      << "already open";
    }
    void openFailuresSayWhy() {
        QFETCH(QByteArray, serial);
        QFETCH(int, status);
        QFETCH(QString, tty);
        QFETCH(QString, why);
        FtHandle other = nullptr;
        QCOMPARE(FT_OpenEx(serial.constData(), kFtOpenBySerialNumber, other), FtStatus(status));
        QCOMPARE(other, FtHandle(nullptr));
        const QString text = FtdiLastErrorText();
        QVERIFY2(text.contains(why), qPrintable(text));
        if (!tty.isEmpty()) QVERIFY2(text.contains(Node(qPrintable(tty))), qPrintable(text));

        // The channel takes the same text as its reason.
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB;serial_number=" + serial, ch));
        QVERIFY(!ch->Open());
        QCOMPARE(ch->LastOpenError(), text);
    }

    // A serial number longer than the 15 characters a listing holds is listed cut there, and
    // what was listed opens that adapter (the window stores the listed text); only where two
    // adapters begin with the same 15 characters is it refused, naming both. The whole serial
    // number always opens its own adapter.
    void longSerialNumbers_data() {
        QTest::addColumn<QList<QByteArray>>("serials"); // adapters ttyUSB3, ttyUSB4, ...
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<int>("opens"); // index into serials; -1: refused
        QTest::newRow("listed text of a long one")
            << QList<QByteArray>{"FTLONGSERIAL0001XYZ"} << QByteArray("FTLONGSERIAL000") << 0;
        QTest::newRow("whole long one")
            << QList<QByteArray>{"FTLONGSERIAL0001XYZ"} << QByteArray("FTLONGSERIAL0001XYZ") << 0;
        QTest::newRow("listed text shared by two")
            << QList<QByteArray>{"SHAREDPREFIX123X", "SHAREDPREFIX123Y"} << QByteArray("SHAREDPREFIX123")
            << -1;
        QTest::newRow("whole one of two sharing") << QList<QByteArray>{"SHAREDPREFIX123X", "SHAREDPREFIX123Y"}
                                                  << QByteArray("SHAREDPREFIX123Y") << 1;
        QTest::newRow("fifteen exactly beside a longer one")
            << QList<QByteArray>{"EXACTFIFTEEN123", "EXACTFIFTEEN1234"} << QByteArray("EXACTFIFTEEN123")
            << -1;
        QTest::newRow("a shorter text is no listed one")
            << QList<QByteArray>{"SHORT12", "SHORT1"} << QByteArray("SHORT1") << 1;
    }
    void longSerialNumbers() {
        QFETCH(QList<QByteArray>, serials);
        QFETCH(QByteArray, open);
        QFETCH(int, opens);
        std::vector<std::unique_ptr<TPty>> ptys;
        for (int i = 0; i < serials.size(); ++i) {
            const QString port = QStringLiteral("2-%1").arg(i + 1),
                          tty = QStringLiteral("ttyUSB%1").arg(i + 3);
            ptys.push_back(std::make_unique<TPty>());
            QVERIFY(ptys.back()->ok());
            tree->AddUsbDevice(port, Ft232r(serials[i].constData()));
            tree->AddUsbSerialTty(port, 0, tty);
            tree->LinkNode(tty, ptys.back()->path);
        }
        // Listed as the structures hold it.
        uint32_t n = 0, flags = 0, type = 0, id = 0, loc = 0;
        char serial[64], description[64];
        FtHandle listed = nullptr;
        QCOMPARE(FT_CreateDeviceInfoList(n), FtStatus(0));
        QCOMPARE(n, uint32_t(3 + serials.size()));
        QCOMPARE(FT_GetDeviceInfoDetail(3, flags, type, id, loc, serial, description, listed), FtStatus(0));
        QCOMPARE(QByteArray(serial), serials[0].left(kFtSerialNumberSize - 1));

        FtHandle other = nullptr;
        const FtStatus st = FT_OpenEx(open.constData(), kFtOpenBySerialNumber, other);
        if (opens < 0) {
            QCOMPARE(st, FtStatus(2));
            QCOMPARE(other, FtHandle(nullptr));
            const QString text = FtdiLastErrorText();
            for (const QByteArray& s : serials)
                QVERIFY2(text.contains(QString::fromLatin1(s)), qPrintable(text));
            QVERIFY2(text.contains("give the whole serial number"), qPrintable(text));
            return;
        }
        QCOMPARE(st, FtStatus(0));
        uint32_t written = 0;
        QCOMPARE(FT_Write(other, "AT\r", 3, written), FtStatus(0));
        QCOMPARE(ptys[size_t(opens)]->ReadExactly(3), QByteArray("AT\r"));
        QCOMPARE(FT_Close(other), FtStatus(0));

        // The channel with the same serial number opens that adapter too.
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB;serial_number=" + open, ch));
        QVERIFY2(ch->Open(), qPrintable(ch->LastOpenError()));
        QCOMPARE(ch->Write("TA?"), 3);
        QCOMPARE(ptys[size_t(opens)]->ReadExactly(3), QByteArray("TA?"));
        ch->Close(true);
    }

    // Another opener holds the tty (here the test itself, by the lock every opener takes):
    // status 3, and the text names the tty, that it is busy and who holds it.
    void busyTtyNamesItsHolder() {
        QCOMPARE(FT_Close(h), FtStatus(0));
        h = nullptr;
        const int holder = ::open(pty->path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto release = qScopeGuard([&] { ::close(holder); });
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        FtHandle other = nullptr;
        QCOMPARE(FT_OpenEx(kSerial.constData(), kFtOpenBySerialNumber, other), FtStatus(3));
        const QString text = FtdiLastErrorText();
        QVERIFY2(text.contains(Node("ttyUSB0")) && text.contains(QStringLiteral("busy")), qPrintable(text));
        QVERIFY2(text.contains(QString::number(::getpid())), qPrintable(text));
    }

    void callsOnAClosedHandle() {
        const FtHandle old = h;
        QCOMPARE(FT_Close(h), FtStatus(0));
        h = nullptr;
        uint32_t n = 0;
        QCOMPARE(FT_GetQueueStatus(old, n), FtStatus(1));
        QCOMPARE(FT_Close(old), FtStatus(1));
        QCOMPARE(FT_SetDataCharacteristics(nullptr, 8, 0, 0), FtStatus(1));
    }

    // The far end goes away under an open channel: the substitute answers 4, as the library
    // does for an unplugged adapter, and the channel closes itself once, reader and all.
    void farEndClosingClosesTheChannel() {
        QCOMPARE(FT_Close(h), FtStatus(0));
        h = nullptr;
        IPtr<ICommunicationInterface> ch;
        QVERIFY(CreateChannel("provider=FTD_USB;serial_number=" + kSerial + ";baudrate=115200", ch));
        TClosedCount closed;
        ch->ClosedHandlers()->Add(BindMethod<&TClosedCount::Hit>(&closed));
        const auto unhook = qScopeGuard([&] {
            ch->Close(true);
            ch->ClosedHandlers()->Remove(BindMethod<&TClosedCount::Hit>(&closed));
        });
        QVERIFY(ch->Open());
        QCOMPARE(ch->LastOpenError(), QString());
        QCOMPARE(ch->Write("AT\r"), 3);
        QCOMPARE(pty->ReadExactly(3), QByteArray("AT\r"));
        pty->CloseMaster();
        QTRY_COMPARE_WITH_TIMEOUT(closed.n.load(), 1, kDeadlineMs);
        QVERIFY(!ch->GetActive());
        QTRY_COMPARE_WITH_TIMEOUT(TFTDIDevicecore::LiveCount(), 0, kDeadlineMs);
        // Opening again fails, and says so.
        QVERIFY(!ch->Open());
        QVERIFY2(ch->LastOpenError().contains(Node("ttyUSB0")), qPrintable(ch->LastOpenError()));
        QCOMPARE(closed.n.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TstFtdiKernel)
#include "tst_ftdi_kernel.moc"
