// The FTDI frame's device list without libftd2xx.so: the adapters of a sysfs tree the test
// builds, through the binding's substitute; each interface of a dual chip is an entry.
#include "serial/uFtd2xx.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "support/tSysfsTree.h"
#include "support/tUiSupport.h"

#include <QtTest>

using namespace vkr;
using namespace vkrtest;

// One frame is built, read and stored against a sysfs tree that is set up once for the whole
// class.
class TstFtdiFrameKernel : public QObject {
    Q_OBJECT
    TSysfsTree tree;

private slots:
    void initTestCase() {
        QVERIFY(LoadFtdiLibrary());
        // The checks below need the kernel substitute: with another backend the list would not
        // come from the tree built here.
        QCOMPARE(FtdiBackend(), TFtdiBackend::Kernel);
        tree.AddUsbDevice("1-1", {{"idVendor", "0403"},
                                  {"idProduct", "6010"},
                                  {"serial", "FT5XYZ12"},
                                  {"product", "Dual RS232-HS"},
                                  {"bNumInterfaces", " 2"}});
        // Both ttys hang on device 1-1 and share its serial number and product text; the interface
        // number tells them apart, 0 becoming A and 1 becoming B. ttyS0 is no USB port and must
        // not show up in the list.
        tree.AddUsbSerialTty("1-1", 0, "ttyUSB0");
        tree.AddUsbSerialTty("1-1", 1, "ttyUSB1");
        tree.AddPlatformTty("ttyS0");
        tree.Apply();
    }
    void cleanupTestCase() { UnloadFtdiLibrary(); }

    void listAndChooseAnInterface() {
        QDomDocument doc = BuiltInDescription();
        TfrCfgCsFTDI f(nullptr, CsElement(doc), KindElement(doc, "USB"));
        QStringList got;
        for (int i = 0; i < f.cbFTDUSBDev->count(); ++i)
            got << f.cbFTDUSBDev->itemText(i);
        QCOMPARE(got, QStringList({"Dual RS232-HS A", "Dual RS232-HS B"}));
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTest::keyClick(f.cbFTDUSBDev, Qt::Key_Down);
        // Two presses end on the second entry whether the box starts with no choice or on the
        // first one, since Down stops at the last entry.
        QTest::keyClick(f.cbFTDUSBDev, Qt::Key_Down);
        QCOMPARE(f.eSerial->text(), QString("FT5XYZ12B"));
        f.Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=FTD_USB;serial_number=FT5XYZ12B;baudrate=9600"));
    }
};

QTEST_MAIN(TstFtdiFrameKernel)
#include "tst_ftdiframe_kernel.moc"
