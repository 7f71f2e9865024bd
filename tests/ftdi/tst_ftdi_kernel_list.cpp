// Without libftd2xx.so the binding lists the adapters the kernel's ftdi_sio serves, from a
// sysfs tree the test builds: only FTDI ttys, one entry per interface with D2XX's letter,
// by tty name; other USB serial devices, UARTs, virtual ttys and dangling links are left out.
#include "comm/uErrorCodes.h"
#include "serial/uFtd2xx.h"
#include "serial/uFtdiKernel.h"
#include "support/tSysfsTree.h"

#include <QtTest>

using namespace vkr;
using vkrtest::TSysfsTree;

namespace {

struct TListed {
    QString tty;
    QByteArray serial;
    QByteArray description;
    bool operator==(const TListed&) const = default;
};

char* toString(const TListed& e) {
    return qstrdup(
        qPrintable(QStringLiteral("%1 [%2] [%3]")
                       .arg(e.tty, QString::fromLatin1(e.serial), QString::fromLatin1(e.description))));
}

TSysfsTree::TAttributes Chip(const char* product, const char* bcd, const char* serial, const char* text,
                             const char* interfaces = " 1", const char* vendor = "0403") {
    TSysfsTree::TAttributes a{{"idVendor", vendor}, {"idProduct", product},         {"bcdDevice", bcd},
                              {"product", text},    {"bNumInterfaces", interfaces}, {"manufacturer", "FTDI"}};
    if (serial) a.append(qMakePair(QByteArray("serial"), QByteArray(serial)));
    return a;
}

// What the settings frame sees: count, then description and serial number by index.
QList<TListed> ListedThroughBinding(const QList<TKernelFtdiEntry>& kernel) {
    QList<TListed> out;
    const int32_t n = FtdiDeviceCount();
    for (int32_t i = 0; i < n; ++i) {
        char serial[256] = {}, description[128] = {};
        int32_t sl = sizeof serial, dl = sizeof description;
        if (FtdiGetSerialNumber(i, serial, sl) != 0 || FtdiGetDescription(i, description, dl) != 0) break;
        out << TListed{i < kernel.size() ? kernel[i].tty : QString(), serial, description};
    }
    return out;
}

} // namespace

class TstFtdiKernelList : public QObject {
    Q_OBJECT
    TSysfsTree tree;

private slots:
    void initTestCase() {
        QVERIFY(LoadFtdiLibrary());
        QCOMPARE(FtdiBackend(), TFtdiBackend::Kernel);
        QVERIFY(IsFtdiLibraryLoaded());
        QVERIFY(!IsFtdiLibraryPresent());
        QVERIFY(tree.Ok());

        tree.AddUsbDevice("1-1", Chip("6001", "0600", "A10K1ABC", "FT232R USB UART"));
        tree.AddUsbSerialTty("1-1", 0, "ttyUSB0");
        tree.AddUsbDevice("1-2", Chip("6010", "0700", "FT5XYZ12", "Dual RS232-HS", " 2"));
        tree.AddUsbSerialTty("1-2", 0, "ttyUSB1");
        tree.AddUsbSerialTty("1-2", 1, "ttyUSB2");
        // Another vendor's USB serial adapter, served by a usb-serial driver all the same.
        tree.AddUsbDevice("1-3", Chip("2303", "0300", nullptr, "USB-Serial Controller", " 1", "067b"));
        tree.AddUsbSerialTty("1-3", 0, "ttyUSB3");
        // serial a dangling link: an entry without a serial number.
        tree.AddUsbDevice("1-4", Chip("6001", "0600", nullptr, "FT232R USB UART"));
        TSysfsTree::Link(QStringLiteral("gone"), tree.UsbDir("1-4") + QStringLiteral("/serial"));
        tree.AddUsbSerialTty("1-4", 0, "ttyUSB4");
        // Only interfaces 1 and 3 of a four-interface chip have a tty: the letter follows the number.
        tree.AddUsbDevice("1-5", Chip("6011", "0800", "FT9QRS34", "Quad RS232-HS", " 4"));
        tree.AddUsbSerialTty("1-5", 1, "ttyUSB5");
        tree.AddUsbSerialTty("1-5", 3, "ttyUSB6");
        // serial a folder: cannot be read, even by root.
        tree.AddUsbDevice("1-6", Chip("6015", "1000", nullptr, "FT230X Basic UART"));
        QDir().mkpath(tree.UsbDir("1-6") + QStringLiteral("/serial"));
        tree.AddUsbSerialTty("1-6", 0, "ttyUSB10");
        tree.AddUsbDevice("1-7", Chip("0043", "0001", "7563331", "Arduino Uno", " 2", "2341"));
        tree.AddAcmTty("1-7", 0, "ttyACM0");
        tree.AddPlatformTty("ttyS0");
        tree.AddVirtualTty("tty0");
        tree.AddDanglingTty("ttyUSB9");
        tree.Apply();
    }
    void cleanupTestCase() { UnloadFtdiLibrary(); }

    void listsTheFtdiInterfacesByTtyName() {
        QList<TKernelFtdiEntry> kernel;
        QString reason;
        QVERIFY2(ListKernelFtdi(kernel, &reason), qPrintable(reason));
        const QList<TListed> want{
            {"ttyUSB0", "A10K1ABC", "FT232R USB UART"},  {"ttyUSB1", "FT5XYZ12A", "Dual RS232-HS A"},
            {"ttyUSB2", "FT5XYZ12B", "Dual RS232-HS B"}, {"ttyUSB4", "", "FT232R USB UART"},
            {"ttyUSB5", "FT9QRS34B", "Quad RS232-HS B"}, {"ttyUSB6", "FT9QRS34D", "Quad RS232-HS D"},
            {"ttyUSB10", "", "FT230X Basic UART"},
        };
        QCOMPARE(ListedThroughBinding(kernel), want);
        QCOMPARE(DllErrorCode(), 0);
        for (const TKernelFtdiEntry& e : kernel)
            QCOMPARE(e.node, tree.DevDir() + QLatin1Char('/') + e.tty);
    }

    // The details D2XX gives beside the texts: chip type and USB ids; nothing open yet.
    void deviceDetails() {
        uint32_t n = 0;
        QCOMPARE(FT_CreateDeviceInfoList(n), FtStatus(0));
        QCOMPARE(n, 7u);
        uint32_t flags = 9, type = 0, id = 0, loc = 9;
        char serial[256], description[256];
        FtHandle h = reinterpret_cast<FtHandle>(1);
        QCOMPARE(FT_GetDeviceInfoDetail(1, flags, type, id, loc, serial, description, h), FtStatus(0));
        QCOMPARE(flags, 0u);
        QCOMPARE(type, 6u); // FT2232H
        QCOMPARE(id, 0x04036010u);
        QCOMPARE(h, FtHandle(nullptr));
        QCOMPARE(QByteArray(serial), QByteArray("FT5XYZ12A"));
        // Beyond the list: device not found, as the library answers.
        QCOMPARE(FT_GetDeviceInfoDetail(7, flags, type, id, loc, serial, description, h), FtStatus(2));
    }

    // Where the kernel's tree cannot be read, neither side can serve: the frame shows the
    // library's absence. A readable class/tty without adapters is just an empty list.
    void sysfsWithoutAdapters_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("count");
        QTest::newRow("no such folder") << "missing" << -1;
        QTest::newRow("no class/tty in it") << "empty" << -1;
        QTest::newRow("class/tty without FTDI ttys") << "other" << 0;
    }
    void sysfsWithoutAdapters() {
        QFETCH(QString, layout);
        QFETCH(int, count);
        QTemporaryDir dir;
        QString root = dir.path() + QStringLiteral("/sys");
        if (layout == "missing") root = dir.path() + QStringLiteral("/nothing-here");
        if (layout != "missing") QDir().mkpath(root);
        if (layout == "other") {
            QDir().mkpath(root + QStringLiteral("/class/tty"));
            TSysfsTree::Link(QStringLiteral("../../devices/virtual/tty/tty0"),
                             root + QStringLiteral("/class/tty/tty0"));
        }
        const QByteArray saved = qgetenv("VKRSCANER_SYSFS");
        qputenv("VKRSCANER_SYSFS", QFile::encodeName(root));
        SetDllError(ERR_UNDEFINED);
        const int32_t got = FtdiDeviceCount();
        uint32_t n = 99;
        const FtStatus st = FT_CreateDeviceInfoList(n);
        const QString reason = FtdiLastErrorText();
        qputenv("VKRSCANER_SYSFS", saved);

        QCOMPARE(got, count);
        if (count < 0) {
            QCOMPARE(DllErrorCode(), ERR_LIBRARY_MISSING);
            QCOMPARE(DllErrorMessage(), QByteArray("Library libftd2xx.so was not loaded."));
            QCOMPARE(st, FtStatus(2));
            QVERIFY2(reason.contains(root + QStringLiteral("/class/tty")), qPrintable(reason));
        } else {
            QCOMPARE(DllErrorCode(), 0);
            QCOMPARE(st, FtStatus(0));
            QCOMPARE(n, 0u);
        }
    }
};

QTEST_GUILESS_MAIN(TstFtdiKernelList)
#include "tst_ftdi_kernel_list.moc"
