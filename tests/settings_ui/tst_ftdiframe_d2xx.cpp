// The FTDI frame's device list through the D2XX binding and the project's stand-in library.
#include "serial/uFtd2xx.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tUiSupport.h"

#include <QtTest>

using namespace vkr;
using namespace vkrtest;

// The loaded library is shared by all the tests here, so its state is reset before each one; a
// device attached or a failure set by one test would otherwise carry over to the next.
class TstFtdiFrameD2xx : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the test functions, as none of them can work without the
    // library.
    void initTestCase() { QVERIFY(LoadFtdiLibrary()); }
    void cleanupTestCase() { UnloadFtdiLibrary(); }
    void init() { QCOMPARE(FakeFtdi("reset"), 0); }

    void listAndChoose() {
        QDomDocument doc = BuiltInDescription();
        TfrCfgCsFTDI f(nullptr, CsElement(doc), KindElement(doc, "USB"));
        QCOMPARE(f.cbFTDUSBDev->count(), 2);
        QCOMPARE(f.cbFTDUSBDev->itemText(0), QString("USB Serial Converter"));
        QCOMPARE(f.cbFTDUSBDev->itemText(1), QString("FT232R USB UART"));
        QCOMPARE(f.cbFTDUSBDev->currentIndex(), -1);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTest::keyClick(f.cbFTDUSBDev, Qt::Key_Down);
        // The first key press moves from no selection to item 0, the second to item 1, whose
        // serial number is expected next.
        QTest::keyClick(f.cbFTDUSBDev, Qt::Key_Down);
        QCOMPARE(f.eSerial->text(), QString("FT9Z8Y7X"));
        // Store writes into the document the frame was built from, so the result is read back from
        // doc.
        f.Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=FTD_USB;serial_number=FT9Z8Y7X;baudrate=9600"));
    }

    void failureEmptiesSerial() {
        QDomDocument doc = BuiltInDescription("provider=FTD_USB;serial_number=OLD");
        TfrCfgCsFTDI f(nullptr, CsElement(doc), KindElement(doc, "USB"));
        QCOMPARE(f.eSerial->text(), QString("OLD"));
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Set only after construction, so that the list is already filled and has an item to
        // choose.
        QCOMPARE(FakeFtdi("fail FT_GetDeviceInfoDetail 4"), 0);
        QTest::keyClick(f.cbFTDUSBDev, Qt::Key_Down);
        QCOMPARE(f.cbFTDUSBDev->currentIndex(), 0);
        QCOMPARE(f.eSerial->text(), QString());
    }

    void refreshAfterUnplug() {
        QDomDocument doc = BuiltInDescription();
        TfrCfgCsFTDI f(nullptr, CsElement(doc), KindElement(doc, "USB"));
        // The frame has already listed the old devices; the changes become visible only through
        // the refresh click.
        QCOMPARE(FakeFtdi("detach FT1A2B3C"), 0);
        QCOMPARE(FakeFtdi("attach FTNEW001 RS485 Adapter"), 0);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QTest::mouseClick(f.bRefresh, Qt::LeftButton);
        QStringList got;
        for (int i = 0; i < f.cbFTDUSBDev->count(); ++i)
            got << f.cbFTDUSBDev->itemText(i);
        QCOMPARE(got, QStringList({"FT232R USB UART", "RS485 Adapter"}));
    }

    void listingFailsQuietly() {
        // Has to precede the constructor, which does the listing. The frame must still come up,
        // with an empty list.
        QCOMPARE(FakeFtdi("fail FT_CreateDeviceInfoList 4"), 0);
        QDomDocument doc = BuiltInDescription();
        TfrCfgCsFTDI f(nullptr, CsElement(doc), KindElement(doc, "USB"));
        QCOMPARE(f.cbFTDUSBDev->count(), 0);
    }
};

QTEST_MAIN(TstFtdiFrameD2xx)
#include "tst_ftdiframe_d2xx.moc"
