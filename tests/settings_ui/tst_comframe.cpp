/*
 * Checks the serial port frame: which rows a description gives it, which values it starts with and
 * which connection string it returns. The "COM" element's children select the rows and their
 * defaults, then the string in "CS" replaces defaults where its values fit. GetConnectionString
 * writes the shown rows in a fixed order and appends the entries the frame does not show. The port
 * list comes from fixtures that must be set up before the frame, since it reads the ports when
 * made and again when the list is opened.
 */
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "support/tSysfsTree.h"
#include "support/tUiSupport.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QtTest>

using namespace vkr;
using namespace vkrtest;

namespace {

// KindElement gives a null element when the description has no "COM", and the frame must cope with
// that by offering its full set of rows.
std::unique_ptr<TfrCfgCsSerialPort> MakeFrame(const QDomDocument& doc) {
    return std::make_unique<TfrCfgCsSerialPort>(nullptr, CsElement(doc), KindElement(doc, "COM"));
}

// Null and empty differ: a null text leaves the "COM" element out, while an empty one yields a
// "COM" element without children.
QDomDocument ComDescription(const QString& comInner, const QString& cs = QString()) {
    return DescriptionWith(comInner.isNull() ? QString() : "<COM>" + comInner + "</COM>", "default=\"COM\"",
                           cs);
}

} // namespace

// The tests need different ports, so each sets up its own fixture. It is declared ahead of the
// frame and, as locals are destroyed in reverse order, outlives it.
class TstComFrame : public QObject {
    Q_OBJECT
private slots:
    void builtInDescriptionWithCom1() {
        MappedComPorts ports({1});
        QVERIFY(ports.Ok(1));
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->GetConnectionString(),
                 QByteArray("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True"));
        QCOMPARE(f->Kind(), QString("COM"));
        // The port row takes 24 and the two columns below it two rows of 24 each, side by side: 24
        // + 48 = 72.
        QCOMPARE(f->height(), 72);
        QCOMPARE(f->width(), 345);
        QCOMPARE(f->cbAFCP->count(), 1);
        QCOMPARE(f->cbAFCP->itemText(0), QString("COM 1"));
        // The item text carries only the number; the device behind it is in the tool tip, and the
        // closed box repeats the tip of the chosen item.
        QCOMPARE(f->cbAFCP->itemData(0, Qt::ToolTipRole).toString(), ports.Device(0));
        QCOMPARE(f->cbAFCP->toolTip(), ports.Device(0));
        QCOMPARE(f->cbBr->count(), 15);
        QCOMPARE(f->cbDb->count(), 5);
    }

    void noComPorts() {
        NoComPorts none;
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->cbAFCP->count(), 0);
        // Number 0 stands for no port, and the string then has no comport entry at all instead of
        // comport=0.
        QCOMPARE(f->cbAFCP->ComNumber(), 0);
        QCOMPARE(f->GetConnectionString(),
                 QByteArray("provider=SERIAL_PORT;baudrate=9600;databits=8;dtr=True;rts=True"));
    }

    // Rows, values and heights from altered descriptions (ports COM1 and COM3 exist).
    void description_data() {
        // An empty text and a null one are separate cases here, see ComDescription. The heights
        // are in pixels at 24 a row, and -1 says that the column is hidden.
        QTest::addColumn<QString>("com"); // children of "COM"; null: no "COM" element
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("leftColumn");  // -1: hidden
        QTest::addColumn<int>("rightColumn"); // -1: hidden
        const QByteArray all = "provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True";
        QTest::newRow("baud default 19200")
            << "<Baudrate default=\"19200\"/>" << QByteArray("provider=SERIAL_PORT;baudrate=19200") << 24
            << 24 << -1;
        // A default from the description must be in the list, else 9600 stays. A rate from a
        // connection string is treated differently: readingStrings_data expects 9601 to be added.
        QTest::newRow("baud default not listed")
            << "<Baudrate default=\"9601\"/>" << QByteArray("provider=SERIAL_PORT;baudrate=9600") << 24 << 24
            << -1;
        QTest::newRow("baud default empty")
            << "<Baudrate default=\"\"/>" << QByteArray("provider=SERIAL_PORT;baudrate=9600") << 24 << 24
            << -1;
        // The order of the elements does not matter for the string: data bits come first here, yet
        // baudrate is written first.
        QTest::newRow("data bits 7, baud")
            << "<Databits default=\"7\"/><Baudrate/>"
            << QByteArray("provider=SERIAL_PORT;baudrate=9600;databits=7") << 48 << 48 << -1;
        QTest::newRow("data bits not listed")
            << "<Databits default=\"9\"/>" << QByteArray("provider=SERIAL_PORT;databits=8") << 24 << 24 << -1;
        QTest::newRow("only DTR") << "<DTR/>" << QByteArray("provider=SERIAL_PORT;dtr=True") << 24 << -1
                                  << 24;
        QTest::newRow("DTR default 0")
            << "<DTR default=\"0\"/><RTS/>" << QByteArray("provider=SERIAL_PORT;dtr=False;rts=True") << 48
            << -1 << 48;
        QTest::newRow("DTR default false")
            << "<DTR default=\"false\"/>" << QByteArray("provider=SERIAL_PORT;dtr=False") << 24 << -1 << 24;
        // An unreadable default leaves the tick set. The same word in a connection string clears
        // it, as the row "dtr yes is not true" shows.
        QTest::newRow("DTR default yes is no boolean")
            << "<DTR default=\"yes\"/>" << QByteArray("provider=SERIAL_PORT;dtr=True") << 24 << -1 << 24;
        QTest::newRow("RTS default FALSE")
            << "<RTS default=\"FALSE\"/>" << QByteArray("provider=SERIAL_PORT;rts=False") << 24 << -1 << 24;
        QTest::newRow("one row in each column")
            << "<Baudrate/><RTS/>" << QByteArray("provider=SERIAL_PORT;baudrate=9600;rts=True") << 24 << 24
            << 24;
        QTest::newRow("only the port")
            << "<Comport/>" << QByteArray("provider=SERIAL_PORT;comport=1") << 24 << -1 << -1;
        // COM3 exists in this test, so the default could have been met; the frame still takes the
        // first listed port.
        QTest::newRow("port default is not used")
            << "<Comport default=\"3\"/>" << QByteArray("provider=SERIAL_PORT;comport=1") << 24 << -1 << -1;
        QTest::newRow("visible 0 hides")
            << "<Comport visible=\"0\"/><Baudrate/>" << QByteArray("provider=SERIAL_PORT;baudrate=9600") << 24
            << 24 << -1;
        // Only a value read as false hides a row, so "yes" shows it like "TRUE" does. The height
        // is the port row plus the taller column: 24 + max(48, 24) = 72.
        QTest::newRow("visible -1, TRUE, true, yes show")
            << "<Comport visible=\"-1\"/><Baudrate visible=\"TRUE\"/><Databits visible=\"true\"/><DTR "
               "visible=\"yes\"/>"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True") << 72 << 48
            << 24;
        QTest::newRow("all options hidden") << "<Comport visible=\"false\"/><Baudrate visible=\"0\"/>"
                                            << QByteArray("provider=SERIAL_PORT") << 0 << -1 << -1;
        // Child elements with unknown names still count as a list of options, and none of them
        // names a row, so the frame is empty. With no child elements, as in the rows further down,
        // the full set appears.
        QTest::newRow("lower-case names are other options")
            << "<comport/><baudrate default=\"19200\"/><dtr/>" << QByteArray("provider=SERIAL_PORT") << 0
            << -1 << -1;
        QTest::newRow("unknown options ignored")
            << "<Parity default=\"2\"/><RTS/>" << QByteArray("provider=SERIAL_PORT;rts=True") << 24 << -1
            << 24;
        QTest::newRow("no option children") << "" << all << 72 << 48 << 48;
        QTest::newRow("text only is no option") << "  text  " << all << 72 << 48 << 48;
        QTest::newRow("no COM element") << QString() << all << 72 << 48 << 48;
    }
    void description() {
        QFETCH(QString, com);
        QFETCH(QByteArray, expected);
        QFETCH(int, height);
        QFETCH(int, leftColumn);
        QFETCH(int, rightColumn);
        MappedComPorts ports({1, 3});
        QVERIFY(ports.Ok(2));
        auto f = MakeFrame(ComDescription(com));
        QCOMPARE(f->GetConnectionString(), expected);
        QCOMPARE(f->height(), height);
        QCOMPARE(f->pBdandDb->isVisibleTo(f->pAll), leftColumn >= 0);
        QCOMPARE(f->pDTRandTRS->isVisibleTo(f->pAll), rightColumn >= 0);
        // The panel around both columns goes away with them; if it stayed, a frame with only the
        // port row would not shrink to 24.
        QCOMPARE(f->pAll->isVisibleTo(f.get()), leftColumn >= 0 || rightColumn >= 0);
        if (leftColumn >= 0) QCOMPARE(f->pBdandDb->height(), leftColumn);
        if (rightColumn >= 0) QCOMPARE(f->pDTRandTRS->height(), rightColumn);
        // The columns stand side by side, so the taller one sets the height: 48 and 24 give 48.
        if (f->pAll->isVisibleTo(f.get())) QCOMPARE(f->pAll->height(), qMax(leftColumn, rightColumn));
    }

    // Disabling keeps the user from changing a value but not the value from being used:
    // baudrate=1200 is written, whereas a hidden row writes nothing of its own.
    void disabledRowStillWritten() {
        MappedComPorts ports({1});
        auto f = MakeFrame(ComDescription("<Baudrate enable=\"false\" default=\"1200\"/><Databits/>"));
        QVERIFY(!f->pBr->isEnabled());
        QVERIFY(!f->cbBr->isEnabled());
        // The label is greyed along with the input, since Qt disables the children of a disabled
        // widget.
        QVERIFY(!f->pBr->findChild<QLabel*>()->isEnabled());
        QVERIFY(f->pDb->isEnabled());
        QCOMPARE(f->GetConnectionString(), QByteArray("provider=SERIAL_PORT;baudrate=1200;databits=8"));
    }

    void portSelection_data() {
        QTest::addColumn<QList<int>>("mapped");
        QTest::addColumn<QString>("cs");
        QTest::addColumn<int>("port");
        QTest::newRow("COM1 missing: first listed") << QList<int>{3, 4} << QString() << 3;
        QTest::newRow("string names a listed port")
            << QList<int>{1, 3} << "provider=SERIAL_PORT;comport=3" << 3;
        // The stored choice is kept although the adapter is absent. It gets an item of its own, so
        // the list has 2 + 1 = 3 entries and shows "COM 9 (not present)".
        QTest::newRow("string names an unlisted port: it stays")
            << QList<int>{2, 3} << "provider=SERIAL_PORT;comport=9" << 9;
        QTest::newRow("unlisted port below the listed ones")
            << QList<int>{2, 3} << "provider=SERIAL_PORT;comport=1" << 1;
        QTest::newRow("no ports at all, string names one")
            << QList<int>{} << "provider=SERIAL_PORT;comport=7" << 7;
        QTest::newRow("port 0 is none") << QList<int>{2, 3} << "provider=SERIAL_PORT;comport=0" << 2;
        // Valid numbers run from 1 to 255. 0 and 256 count as no number given, so the first listed
        // port, 2, is chosen and no item is added.
        QTest::newRow("port above 255 is none")
            << QList<int>{2, 3} << "provider=SERIAL_PORT;comport=256" << 2;
        QTest::newRow("port no integer") << QList<int>{1, 3} << "provider=SERIAL_PORT;comport=x" << 1;
        QTest::newRow("high number") << QList<int>{1, 255} << "provider=SERIAL_PORT;comport=255" << 255;
    }
    void portSelection() {
        QFETCH(QList<int>, mapped);
        QFETCH(QString, cs);
        QFETCH(int, port);
        MappedComPorts ports(mapped);
        // Confirms that the ports were mapped as asked, so that a failed setup is not taken for a
        // wrong choice by the frame.
        QVERIFY(ports.Ok(int(mapped.size())));
        auto f = MakeFrame(BuiltInDescription(cs));
        QCOMPARE(f->cbAFCP->ComNumber(), port);
        const bool present = mapped.contains(port);
        QCOMPARE(f->cbAFCP->currentText(), QString(present ? "COM %1" : "COM %1 (not present)").arg(port));
        // An absent port adds one item; with nothing mapped and comport=7 the list holds just that
        // one.
        QCOMPARE(f->cbAFCP->count(), int(mapped.size()) + (present ? 0 : 1));
        QCOMPARE(f->cbAFCP->toolTip(),
                 f->cbAFCP->itemData(f->cbAFCP->currentIndex(), Qt::ToolTipRole).toString());
        // Listed in numeric order, the absent one among them.
        for (int i = 1; i < f->cbAFCP->count(); ++i)
            QVERIFY(f->cbAFCP->itemData(i - 1).toInt() < f->cbAFCP->itemData(i).toInt());
        // What Start would open.
        QVERIFY(f->GetConnectionString().startsWith(
            "provider=SERIAL_PORT;comport=" + QByteArray::number(port) + ";"));
    }

    // The string in "CS" at creation, read by the frame (ports COM1 and COM3 exist).
    void readingStrings_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QByteArray>("expected");
        // The string as it comes from the defaults alone, for rows in which nothing of the given
        // string may be taken over.
        const QByteArray unchanged =
            "provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True";
        // Ticks are written in one form whatever was read: rts=0 comes back as rts=False.
        QTest::newRow("all values")
            << "provider=SERIAL_PORT;comport=3;baudrate=19200;databits=7;dtr=False;rts=0"
            << QByteArray("provider=SERIAL_PORT;comport=3;baudrate=19200;databits=7;dtr=False;rts=False");
        // Each value is judged on its own and dropped if it does not fit: x is no number, a rate
        // cannot be negative and 9 data bits are not in the list.
        QTest::newRow("values that fit nothing")
            << "provider=SERIAL_PORT;comport=x;baudrate=-9600;databits=9" << unchanged;
        QTest::newRow("a baud rate the list lacks is added")
            << "provider=SERIAL_PORT;baudrate=9601"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=9601;databits=8;dtr=True;rts=True");
        QTest::newRow("dtr and rts absent keep the ticks")
            << "provider=SERIAL_PORT;baudrate=1200"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=1200;databits=8;dtr=True;rts=True");
        // A present entry sets the tick either way: "yes" is not read as true and clears it, -1 is
        // and sets it. Only an absent entry leaves the tick alone.
        QTest::newRow("dtr yes is not true")
            << "provider=SERIAL_PORT;dtr=yes;rts=-1"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=False;rts=True");
        // The provider is checked before the values. Without that the baudrate=1200 of a TCP
        // string would end up in the serial frame.
        QTest::newRow("TCP string changes nothing")
            << "provider=TCP_CLIENT;host=10.0.0.1;port=3;baudrate=1200" << unchanged;
        QTest::newRow("names and provider in another case")
            << "PROVIDER=Serial_Port;BaudRate=1200;DTR=0"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=1200;databits=8;dtr=False;rts=True");
        // The entry "x" has no '=' and means nothing to the frame, yet it is not lost: it moves
        // behind the frame's own entries.
        QTest::newRow("provider entry anywhere, other entries kept")
            << "x;provider=SERIAL_PORT;baudrate=2400"
            << QByteArray("provider=SERIAL_PORT;comport=1;baudrate=2400;databits=8;dtr=True;rts=True;x");
        // Split at the first '=', the entry is named note and has the value "dtr=0". A plain text
        // search for "dtr=" would clear the tick by mistake.
        QTest::newRow("a key name inside a value is no key")
            << "provider=SERIAL_PORT;note=dtr=0" // the tick keeps its state
            << QByteArray(
                   "provider=SERIAL_PORT;comport=1;baudrate=9600;databits=8;dtr=True;rts=True;note=dtr=0");
        QTest::newRow("empty") << "" << unchanged;
    }
    void readingStrings() {
        QFETCH(QString, cs);
        QFETCH(QByteArray, expected);
        MappedComPorts ports({1, 3});
        QVERIFY(ports.Ok(2));
        auto f = MakeFrame(BuiltInDescription(cs));
        QCOMPARE(f->GetConnectionString(), expected);
    }

    void userChangesAndStore() {
        MappedComPorts ports({1, 3});
        QVERIFY(ports.Ok(2));
        QDomDocument doc = BuiltInDescription();
        auto f = MakeFrame(doc);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QTest::mouseClick(f->cbDTR, Qt::LeftButton);
        // One step down from 9600 is 14400, and one step up from 8 data bits is 7; the port key
        // then moves from COM 1 to COM 3, the next one listed.
        QTest::keyClick(f->cbBr, Qt::Key_Down);
        QTest::keyClick(f->cbDb, Qt::Key_Up);
        QTest::keyClick(f->cbAFCP, Qt::Key_Down);
        f->Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=SERIAL_PORT;comport=3;baudrate=14400;databits=7;dtr=False;rts=True"));
    }

    // Keys of hidden rows go back as the string had them, after the frame's own keys.
    void hiddenRowsKeepTheirKeys() {
        MappedComPorts ports({1});
        // Baud rate, RTS and data bits have no row here, so their entries come back in the order
        // and spelling of the string, rts=0 included. The shown DTR row is rewritten: dtr=0
        // becomes dtr=False.
        auto f = MakeFrame(ComDescription(
            "<Comport/><DTR/>", "provider=SERIAL_PORT;baudrate=460800;comport=1;rts=0;databits=7;dtr=0"));
        QCOMPARE(f->GetConnectionString(),
                 QByteArray("provider=SERIAL_PORT;comport=1;dtr=False;baudrate=460800;rts=0;databits=7"));
    }

    void addedBaudRateInItsPlace() {
        MappedComPorts ports({1});
        auto f = MakeFrame(BuiltInDescription("provider=SERIAL_PORT;baudrate=230400"));
        // The list starts with 15 rates, so one was added, and it was sorted in by value: 230400
        // goes between 128000 and 256000.
        QCOMPARE(f->cbBr->count(), 16);
        QCOMPARE(f->cbBr->currentText(), QString("230400"));
        QCOMPARE(f->cbBr->itemText(f->cbBr->currentIndex() - 1), QString("128000"));
        QCOMPARE(f->cbBr->itemText(f->cbBr->currentIndex() + 1), QString("256000"));
        f->SetConnectionString("provider=SERIAL_PORT;baudrate=921600");
        // Rates added earlier stay in the list, so a second string brings it to 17, with 921600
        // last at index 16.
        QCOMPARE(f->cbBr->count(), 17);
        QCOMPARE(f->cbBr->itemText(16), QString("921600"));
        // The rate is taken as a decimal number, not as text: "050" becomes 50, which is lower
        // than the other rates and so goes to the top.
        f->SetConnectionString("provider=SERIAL_PORT;baudrate=050");
        QCOMPARE(f->cbBr->itemText(0), QString("50"));
        QCOMPARE(f->cbBr->currentIndex(), 0);
    }

    // Opening the list reads the ports anew: a new adapter appears, a chosen port that went
    // away stays chosen.
    void listReadAnewWhenOpened() {
        QList<TComPortEntry> listed{{1, "/dev/null"}};
        // The lambda refers to the local list, so each assignment to it below changes what the
        // next reading of the ports finds.
        ListedComPorts ports([&] { return listed; });
        {
            auto f = MakeFrame(BuiltInDescription());
            f->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.get()));
            QCOMPARE(f->cbAFCP->count(), 1);
            listed = {{1, "/dev/null"}, {33, "/dev/zero"}};
            // Opening the list is what triggers the new reading; changing the source alone does
            // not alter the items.
            f->cbAFCP->showPopup();
            QCOMPARE(f->cbAFCP->count(), 2);
            QCOMPARE(f->cbAFCP->itemText(1), QString("COM 33"));
            // The new port must not move the choice, even though the items were read again.
            QCOMPARE(f->cbAFCP->currentText(), QString("COM 1"));
            f->cbAFCP->hidePopup();
            f->cbAFCP->setCurrentIndex(1);
            // The chosen COM 33 disappears from the source. After the next opening it has to
            // remain as an absent item, or the frame would silently switch to another port.
            listed = {{1, "/dev/null"}};
            f->cbAFCP->showPopup();
            f->cbAFCP->hidePopup();
            QCOMPARE(f->cbAFCP->currentText(), QString("COM 33 (not present)"));
            QCOMPARE(f->cbAFCP->ComNumber(), 33);
            // When the port is back, its item loses the mark and has its device as tool tip again,
            // with the choice unchanged throughout.
            listed = {{1, "/dev/null"}, {33, "/dev/zero"}};
            f->cbAFCP->showPopup();
            f->cbAFCP->hidePopup();
            QCOMPARE(f->cbAFCP->currentText(), QString("COM 33"));
            QCOMPARE(f->cbAFCP->toolTip(), QString("/dev/zero"));
        }
    }

    void rowsInsideFrame() {
        MappedComPorts ports({1});
        auto f = MakeFrame(BuiltInDescription());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        const QList<TPanel*> rows{f->pPort, f->pBr, f->pDb, f->pDTR, f->pRTS};
        for (TPanel* row : rows) {
            QCOMPARE(row->height(), 24);
            QCOMPARE(row->frameStyle(), int(QFrame::NoFrame));
            // Rows lie in nested panels, so their positions are converted to the frame's
            // coordinates before they are compared with its area.
            const QRect inFrame(row->mapTo(f.get(), QPoint(0, 0)), row->size());
            QVERIFY2(f->rect().contains(inFrame), qPrintable(row->objectName()));
            const QLabel* label = row->findChild<QLabel*>();
            // Two arrangements pass: in a row with a list the label ends before the input at 156,
            // in a row with a tick the label starts to the right of the tick's left edge at 16.
            QVERIFY(label->geometry().right() < 156 || label->x() > 16); // label ends before the input
            QVERIFY(row->rect().contains(label->geometry()));
        }
        // Positions are relative to the parent. The columns start at 24, below the port row, and
        // the second row of each column is again at 24 inside its column, thus at 48 in the frame.
        QCOMPARE(f->pPort->y(), 0);
        QCOMPARE(f->pAll->y(), 24);
        QCOMPARE(f->pDb->y(), 24);
        QCOMPARE(f->pRTS->y(), 24);
        QCOMPARE(f->cbAFCP->geometry(), QRect(156, 2, 185, 22));
        QCOMPARE(f->cbBr->geometry(), QRect(156, 2, 89, 21));
        QCOMPARE(f->cbDTR->geometry(), QRect(16, 6, 17, 17));
    }

    // The open list names each port's device and what it is, from sysfs (the USB device's
    // texts, else its ids), else the /dev/serial/by-id name; the closed box keeps "COM n".
    void labelsNameTheDevice() {
        TSysfsTree tree;
        QVERIFY(tree.Ok());
        tree.AddFt232r("1-1", "ttyUSB0");
        // This device has ids but no maker or product text, so its label has to fall back to "USB
        // 2341:0043".
        tree.AddUsbDevice("1-2", {{"idVendor", "2341"}, {"idProduct", "0043"}});
        tree.AddAcmTty("1-2", 0, "ttyACM0");
        QDir().mkpath(tree.DevDir() + "/serial/by-id");
        QVERIFY(
            TSysfsTree::Link("/dev/null", tree.DevDir() + "/serial/by-id/usb-Prolific_PL2303-if00-port0"));
        tree.Apply();
        const QString usb = tree.DevDir() + "/ttyUSB0", acm = tree.DevDir() + "/ttyACM0";
        // One port for each source of a label, from the richest down: USB texts, USB ids, the name
        // of a by-id link, and for /dev/zero, which has none of them, the words "serial port".
        QList<TComPortEntry> listed{{33, usb}, {65, acm}, {200, "/dev/null"}, {201, "/dev/zero"}};
        ListedComPorts ports([&] { return listed; });
        {
            auto f = MakeFrame(BuiltInDescription());
            const QStringList expected{
                QString("COM 33 \u2014 %1 \u2014 FTDI FT232R USB UART A10K1ABC").arg(usb),
                QString("COM 65 \u2014 %1 \u2014 USB 2341:0043").arg(acm),
                QString("COM 200 \u2014 /dev/null \u2014 usb-Prolific_PL2303-if00-port0"),
                QString("COM 201 \u2014 /dev/zero \u2014 serial port")};
            QStringList labels, texts;
            for (int i = 0; i < f->cbAFCP->count(); ++i) {
                // The long label is kept under a role of its own, apart from the item text, which
                // is how the open list can show it while the closed box stays short.
                labels << f->cbAFCP->itemData(i, TComPortComboBox::kLabelRole).toString();
                texts << f->cbAFCP->itemText(i);
            }
            QCOMPARE(labels, expected);
            QCOMPARE(texts, (QStringList{"COM 33", "COM 65", "COM 200", "COM 201"}));
            f->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.get()));
            f->cbAFCP->showPopup();
            // The open list must be wider than the box when a label needs it, so that the device
            // names are not cut off.
            QVERIFY(f->cbAFCP->view()->minimumWidth() >
                    f->cbAFCP->view()->fontMetrics().horizontalAdvance(expected[0]));
            f->cbAFCP->hidePopup();
        }
    }

    // A port named by its device path stays that path: an item of its own, written back as
    // "device", also after the list is read anew; choosing a numbered port writes its number.
    void devicePathKept_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("device") << "provider=SERIAL_PORT;device=/dev/ttyUSB7;baudrate=19200"
                                << QByteArray(
                                       "provider=SERIAL_PORT;device=/dev/ttyUSB7;baudrate=19200;databits=8;"
                                       "dtr=True;rts=True");
        // With both entries present the path wins and comport is dropped, so the result names one
        // port only.
        QTest::newRow("device before comport")
            << "provider=SERIAL_PORT;comport=1;device=/dev/serial/by-id/usb-FTDI_X-if00-port0"
            << QByteArray("provider=SERIAL_PORT;device=/dev/serial/by-id/usb-FTDI_X-if00-port0;baudrate=9600;"
                          "databits=8;dtr=True;rts=True");
        QTest::newRow("other keys kept")
            << "provider=SERIAL_PORT;device=/dev/ttyUSB7;parity=Even;stopbits=Two"
            << QByteArray(
                   "provider=SERIAL_PORT;device=/dev/ttyUSB7;baudrate=9600;databits=8;dtr=True;rts=True;"
                   "parity=Even;stopbits=Two");
    }
    void devicePathKept() {
        QFETCH(QString, cs);
        QFETCH(QByteArray, expected);
        MappedComPorts ports({1});
        QVERIFY(ports.Ok(1));
        // The rows are listed explicitly here; parity and stopbits have none, which is why those
        // entries travel along at the end.
        auto f = MakeFrame(ComDescription("<Comport/><Baudrate/><Databits/><DTR/><RTS/>", cs));
        QCOMPARE(f->GetConnectionString(), expected);
        // A port given by path has no number, so a caller has to look at DevicePath as well before
        // it takes 0 for no port.
        QCOMPARE(f->cbAFCP->ComNumber(), 0);
        f->cbAFCP->RefreshPorts();
        QCOMPARE(f->GetConnectionString(), expected);
        // COM 1 and the item of the path. The new reading must neither drop that item nor add it
        // twice.
        QCOMPARE(f->cbAFCP->count(), 2);
        // Choosing a numbered port gives up the path: it must vanish from the string, since device
        // would otherwise win over the comport just chosen.
        f->cbAFCP->setCurrentIndex(f->cbAFCP->findText("COM 1"));
        QCOMPARE(f->cbAFCP->DevicePath(), QString());
        QVERIFY(!f->GetConnectionString().contains("device="));
        QVERIFY(f->GetConnectionString().startsWith("provider=SERIAL_PORT;comport=1;"));
    }
};

QTEST_MAIN(TstComFrame)
#include "tst_comframe.moc"
