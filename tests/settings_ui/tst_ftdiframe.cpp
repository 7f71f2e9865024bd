/*
 * Exercises the settings frame that edits an FTDI connection string: a description in XML goes in,
 * and the tests read back the widgets and the string the frame composes. The adapter listing is
 * replaced by an in-memory fake, so no hardware takes part. The frame queries that listing while
 * it is being constructed, so the fake and its devices have to be set up before the frame.
 * Table-driven tests take their rows from the matching _data slot.
 */
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "support/tUiSupport.h"

#include <QLabel>
#include <QtTest>
#include <cstring>
#include <stdexcept>

using namespace vkr;
using namespace vkrtest;

namespace {

// A D2XX listing played by the test: devices with description and serial number texts,
// failures on request, and the buffer capacities the frame offered.
struct FakeAdapters {
    // A status of 0 means success. Any other value is returned to the frame in place of the text,
    // so description and serial number can fail independently.
    struct Device {
        QByteArray description, serial;
        int32_t descriptionStatus = 0, serialStatus = 0;
    };
    QList<Device> devices;
    // Any value but -2 is handed over unchanged, so a test can report a failed count (-1) or more
    // devices than exist (5 for a list of 3).
    int32_t countAnswer = -2; // -2: the number of devices
    bool throwOnDescription = false;
    QList<int32_t> descriptionCapacities, serialCapacities;
    TFtdiDeviceListing previous;

    // The callbacks capture this, so the object has to stay at one address for as long as its
    // listing is installed. The earlier listing is kept for the destructor to put back.
    FakeAdapters() {
        TFtdiDeviceListing l;
        l.deviceCount = [this] { return countAnswer == -2 ? int32_t(devices.size()) : countAnswer; };
        l.getDescription = [this](int32_t i, char* buf, int32_t& len) {
            // Recorded first, because Copy overwrites len with the text length and the throw below
            // would skip the entry.
            descriptionCapacities << len;
            if (throwOnDescription) throw std::runtime_error("library fault");
            // value(i) gives a default Device for an index past the end, which means status 0 and
            // an empty text rather than an out-of-range access.
            return Copy(devices.value(i).descriptionStatus, devices.value(i).description, buf, len);
        };
        l.getSerialNumber = [this](int32_t i, char* buf, int32_t& len) {
            serialCapacities << len;
            return Copy(devices.value(i).serialStatus, devices.value(i).serial, buf, len);
        };
        previous = SetFtdiDeviceListing(l);
    }
    // Putting the earlier listing back keeps the callbacks from being called with a dead this in
    // the next test.
    ~FakeAdapters() { SetFtdiDeviceListing(previous); }

    // On entry len is the buffer capacity including the terminating zero; on success it becomes
    // the text length without it. With a capacity of 128, a text of 127 characters fits (127 + 1 =
    // 128), while 128 characters give status 5 and leave buf and len untouched.
    static int32_t Copy(int32_t status, const QByteArray& text, char* buf, int32_t& len) {
        if (status != 0) return status;
        if (text.size() + 1 > len) return 5; // needs more buffer
        std::memcpy(buf, text.constData(), text.size() + 1);
        len = int32_t(text.size());
        return 0;
    }
};

// The caller owns the frame. Tests declare it after their FakeAdapters, so it is destroyed first
// and never outlives the fake listing.
std::unique_ptr<TfrCfgCsFTDI> MakeFrame(const QDomDocument& doc) {
    return std::make_unique<TfrCfgCsFTDI>(nullptr, CsElement(doc), KindElement(doc, "USB"));
}

} // namespace

class TstFtdiFrame : public QObject {
    Q_OBJECT
private slots:
    void builtInDescription() {
        FakeAdapters none;
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=FTD_USB;baudrate=9600"));
        QCOMPARE(f->Kind(), QString("USB"));
        // isVisibleTo tells whether the row would appear if the frame were shown; plain isVisible
        // would be false here because the frame is never shown.
        QVERIFY(f->pFTDUSBDev->isVisibleTo(f.get()));
        QVERIFY(f->pFTDUSBDev->isEnabled());
        QVERIFY(f->pSerial->isVisibleTo(f.get()));
        // The serial row is shown but disabled. Qt disables children along with their parent, so
        // the edit and the label must report disabled too.
        QVERIFY(!f->pSerial->isEnabled());
        QVERIFY(!f->eSerial->isEnabled());
        QVERIFY(!f->pSerial->findChild<QLabel*>()->isEnabled());
        // The baud-rate row is shown: a bus not at 9600 can be scanned.
        QVERIFY(f->pBr->isVisibleTo(f.get()));
        QVERIFY(f->bRefresh->isVisibleTo(f.get()));
        QVERIFY(f->bRefresh->isEnabled());
        // Rows are 24 high: serial number and baud rate make 48, and the device row above them
        // brings the frame to 72.
        QCOMPARE(f->pSerialandBr->height(), 48);
        QCOMPARE(f->pAll->height(), 48);
        QCOMPARE(f->height(), 72);
        f->SetConnectionString("provider=FTD_USB;serial_number=FT01;baudrate=19200");
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=FTD_USB;serial_number=FT01;baudrate=19200"));
        // A string without a rate leaves the row as it was.
        f->SetConnectionString("provider=FTD_USB;serial_number=FT02");
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=FTD_USB;serial_number=FT02;baudrate=19200"));
    }

    void description_data() {
        // Null and empty differ: null leaves the element out, while an empty text produces an
        // element without children. Both are expected to show all the rows.
        QTest::addColumn<QString>("usb"); // children of "USB"; null: no "USB" element
        QTest::addColumn<QByteArray>("expected");
        // The sum is 24 for a shown device row plus the height of pAll when that is shown. With
        // only the device row, pAll still takes 24 for the refresh button, hence 48.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("serialAndBr"); // -1: hidden
        QTest::addColumn<bool>("refreshShown");
        QTest::newRow("serial default")
            << "<Serial default=\"FT123\"/>" << QByteArray("provider=FTD_USB;serial_number=FT123") << 24 << 24
            << false;
        QTest::newRow("baud rate shown")
            << "<Device/><Baudrate/>" << QByteArray("provider=FTD_USB;baudrate=9600") << 48 << 24 << true;
        QTest::newRow("baud default 19200")
            << "<Baudrate default=\"19200\"/>" << QByteArray("provider=FTD_USB;baudrate=19200") << 24 << 24
            << false;
        // A default outside the list falls back to 9600, unlike a rate read from a connection
        // string, which is added to the list.
        QTest::newRow("baud default not listed")
            << "<Baudrate default=\"9601\"/>" << QByteArray("provider=FTD_USB;baudrate=9600") << 24 << 24
            << false;
        // Text in a hidden serial row must not reach the connection string, so FT9 is absent from
        // the expected result.
        QTest::newRow("hidden serial row with text")
            << "<Serial visible=\"0\" default=\"FT9\"/><Baudrate/>"
            << QByteArray("provider=FTD_USB;baudrate=9600") << 24 << 24 << false;
        QTest::newRow("both rows and device")
            << "<Device/><Serial default=\"A1\"/><Baudrate default=\"115200\"/>"
            << QByteArray("provider=FTD_USB;serial_number=A1;baudrate=115200") << 72 << 48 << true;
        QTest::newRow("only the device row")
            << "<Device/>" << QByteArray("provider=FTD_USB") << 48 << -1 << true;
        QTest::newRow("device hidden")
            << "<Device visible=\"false\"/>" << QByteArray("provider=FTD_USB") << 0 << -1 << false;
        // Element names are case-sensitive. The unknown children still count as children, so the
        // frame shows no rows instead of falling back to all of them.
        QTest::newRow("lower-case names")
            << "<serial default=\"X\"/><baudrate/>" << QByteArray("provider=FTD_USB") << 0 << -1 << false;
        QTest::newRow("no option children")
            << "" << QByteArray("provider=FTD_USB;baudrate=9600") << 72 << 48 << true;
        QTest::newRow("no USB element")
            << QString() << QByteArray("provider=FTD_USB;baudrate=9600") << 72 << 48 << true;
    }
    void description() {
        QFETCH(QString, usb);
        QFETCH(QByteArray, expected);
        QFETCH(int, height);
        QFETCH(int, serialAndBr);
        QFETCH(bool, refreshShown);
        FakeAdapters none;
        auto f = MakeFrame(DescriptionWith(usb.isNull() ? QString() : "<USB>" + usb + "</USB>"));
        QCOMPARE(f->GetConnectionString(), expected);
        QCOMPARE(f->height(), height);
        QCOMPARE(f->pSerialandBr->isVisibleTo(f->pAll), serialAndBr >= 0);
        // -1 marks a hidden panel and is no height, so the comparison is made only for shown
        // panels.
        if (serialAndBr >= 0) QCOMPARE(f->pSerialandBr->height(), serialAndBr);
        QCOMPARE(f->bRefresh->isVisibleTo(f->pAll), refreshShown);
        QCOMPARE(f->pAll->isVisibleTo(f.get()), serialAndBr >= 0 || refreshShown);
        if (f->pAll->isVisibleTo(f.get())) QCOMPARE(f->pAll->height(), qMax(serialAndBr, 24));
    }

    // Disabling the device row also disables the refresh button but leaves it visible; only hiding
    // the row removes the button.
    void refreshFollowsDeviceRow() {
        FakeAdapters none;
        auto f = MakeFrame(DescriptionWith("<USB><Device enable=\"0\"/></USB>"));
        QVERIFY(!f->cbFTDUSBDev->isEnabled());
        QVERIFY(!f->bRefresh->isEnabled());
        QVERIFY(f->bRefresh->isVisibleTo(f.get()));
    }

    // Each row starts from serial number DEF and rate 9600, so a part of the string that is not
    // accepted shows up as one of these values.
    void readingStrings_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("serial and baud") << "provider=FTD_USB;serial_number=FTX1;baudrate=115200"
                                         << QByteArray("provider=FTD_USB;serial_number=FTX1;baudrate=115200");
        QTest::newRow("empty serial keeps the default")
            << "provider=FTD_USB;serial_number=;baudrate=110"
            << QByteArray("provider=FTD_USB;serial_number=DEF;baudrate=110");
        QTest::newRow("baud not listed is added")
            << "provider=FTD_USB;baudrate=460800"
            << QByteArray("provider=FTD_USB;serial_number=DEF;baudrate=460800");
        QTest::newRow("baud no number") << "provider=FTD_USB;baudrate=96x0"
                                        << QByteArray("provider=FTD_USB;serial_number=DEF;baudrate=9600");
        // Keys and the provider value are matched without regard to case, and the frame writes
        // them back in its own spelling.
        QTest::newRow("names in other cases")
            << "Provider=Ftd_Usb;SERIAL_NUMBER=FTQ;BaudRate=110"
            << QByteArray("provider=FTD_USB;serial_number=FTQ;baudrate=110");
        // A foreign provider rejects the whole string, even though its serial number and rate
        // would be usable by themselves.
        QTest::newRow("COM string changes nothing")
            << "provider=SERIAL_PORT;serial_number=Q;baudrate=110"
            << QByteArray("provider=FTD_USB;serial_number=DEF;baudrate=9600");
    }
    void readingStrings() {
        QFETCH(QString, cs);
        QFETCH(QByteArray, expected);
        FakeAdapters none;
        // The string is part of the description, so this covers reading during construction, not a
        // later SetConnectionString call.
        auto f = MakeFrame(
            DescriptionWith("<USB><Serial default=\"DEF\"/><Baudrate/></USB>", "default=\"USB\"", cs));
        QCOMPARE(f->GetConnectionString(), expected);
    }

    void deviceList() {
        FakeAdapters fake;
        // The empty middle description makes list positions and device indexes differ: item 1
        // stands for device 2. Using the position to fetch the serial number would yield HIDDEN.
        fake.devices = {{"USB-RS485 Cable", "FT4XA1B2"}, {"", "HIDDEN"}, {"FT232R USB UART", "A600EXYZ"}};
        auto f = MakeFrame(BuiltInDescription("provider=FTD_USB;serial_number=KEPT"));
        QCOMPARE(f->cbFTDUSBDev->count(), 2); // the empty description is left out
        QCOMPARE(f->cbFTDUSBDev->itemText(0), QString("USB-RS485 Cable"));
        QCOMPARE(f->cbFTDUSBDev->itemData(0).toInt(), 0);
        QCOMPARE(f->cbFTDUSBDev->itemText(1), QString("FT232R USB UART"));
        QCOMPARE(f->cbFTDUSBDev->itemData(1).toInt(), 2);
        QCOMPARE(f->cbFTDUSBDev->currentIndex(), -1); // nothing chosen: the serial number stays
        QCOMPARE(f->eSerial->text(), QString("KEPT"));
        // Without this check the loop would pass even if no description had been requested. The
        // loop itself requires len to be set again before each call, since the first answer lowers
        // it to 15.
        QVERIFY(!fake.descriptionCapacities.isEmpty());
        for (int32_t c : fake.descriptionCapacities)
            QCOMPARE(c, 128);

        // Choosing a device (keyboard on the list) fills the serial number.
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QTest::keyClick(f->cbFTDUSBDev, Qt::Key_Down);
        QCOMPARE(f->cbFTDUSBDev->currentIndex(), 0);
        QCOMPARE(f->eSerial->text(), QString("FT4XA1B2"));
        QTest::keyClick(f->cbFTDUSBDev, Qt::Key_Down);
        QCOMPARE(f->eSerial->text(), QString("A600EXYZ"));
        // value(0) gives 0 if no serial number was requested, so the comparison fails instead of
        // reading outside the list.
        QCOMPARE(fake.serialCapacities.value(0), 256);
        QCOMPARE(f->GetConnectionString(),
                 QByteArray("provider=FTD_USB;serial_number=A600EXYZ;baudrate=9600"));

        // A D2XX failure empties it.
        fake.devices[0].serialStatus = 2;
        // Device 0 answered successfully earlier, so an empty field proves the serial number is
        // requested anew on each choice. Keeping A600EXYZ would leave the string pointing at the
        // other adapter.
        QTest::keyClick(f->cbFTDUSBDev, Qt::Key_Up);
        QCOMPARE(f->eSerial->text(), QString());
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=FTD_USB;baudrate=9600"));
    }

    void refreshButton() {
        FakeAdapters fake;
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->cbFTDUSBDev->count(), 0);
        f->eSerial->setText("TYPED");
        // The devices appear after construction, so the list stays empty until the button is
        // clicked.
        fake.devices = {{"Adapter A", "S1"}, {"Adapter B", "S2"}};
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QTest::mouseClick(f->bRefresh, Qt::LeftButton);
        QCOMPARE(f->cbFTDUSBDev->count(), 2);
        QCOMPARE(f->cbFTDUSBDev->currentIndex(), -1);
        QCOMPARE(f->eSerial->text(), QString("TYPED"));
        // Adapter B moves to index 0. A count of 1 after the click shows that the list is rebuilt,
        // not appended to.
        fake.devices.removeFirst();
        QTest::mouseClick(f->bRefresh, Qt::LeftButton);
        QCOMPARE(f->cbFTDUSBDev->count(), 1);
        QCOMPARE(f->cbFTDUSBDev->itemText(0), QString("Adapter B"));
    }

    void listingFailures_data() {
        QTest::addColumn<int>("countAnswer");
        QTest::addColumn<int>("failAt"); // description status 4 at this index, -1 none
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("count fails") << -1 << -1 << false << QStringList();
        QTest::newRow("count zero") << 0 << -1 << false << QStringList();
        // Device 1 fails, so D2 is never reached although it would answer; D0, read before the
        // failure, stays listed.
        QTest::newRow("description fails: the refresh ends") << -2 << 1 << false << QStringList{"D0"};
        QTest::newRow("first description fails") << -2 << 0 << false << QStringList();
        // The exception must be caught within the frame, or constructing it would fail the test.
        QTest::newRow("library throws") << -2 << -1 << true << QStringList();
        QTest::newRow("count above the devices") << 5 << -1 << false << QStringList{"D0", "D1", "D2"};
    }
    void listingFailures() {
        QFETCH(int, countAnswer);
        QFETCH(int, failAt);
        QFETCH(bool, throws);
        QFETCH(QStringList, listed);
        FakeAdapters fake;
        fake.devices = {{"D0", "S0"}, {"D1", "S1"}, {"D2", "S2"}};
        fake.countAnswer = countAnswer;
        fake.throwOnDescription = throws;
        if (failAt >= 0) fake.devices[failAt].descriptionStatus = 4;
        // Beyond its devices the fake answers empty texts, which are left out.
        auto f = MakeFrame(BuiltInDescription());
        QStringList got;
        for (int i = 0; i < f->cbFTDUSBDev->count(); ++i)
            got << f->cbFTDUSBDev->itemText(i);
        QCOMPARE(got, listed);
    }

    // The 127-character text just fits the 128-byte buffer. The 128-character one needs 129, gets
    // status 5 and ends the listing, so "after" is missing as well and the count is 1.
    void longDescriptionNeedsMoreBuffer() {
        FakeAdapters fake;
        fake.devices = {{QByteArray(127, 'd'), "S0"}, {QByteArray(128, 'e'), "S1"}, {"after", "S2"}};
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->cbFTDUSBDev->count(), 1);
        QCOMPARE(f->cbFTDUSBDev->itemText(0).size(), 127);
    }
};

QTEST_MAIN(TstFtdiFrame)
#include "tst_ftdiframe.moc"
