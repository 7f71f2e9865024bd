// The settings frame of the RFC 2217 client: its rows and places, the settings description's
// flags and defaults, the strings it reads and writes (entries it has no control for kept).

#include "settings_ui/uCfgRows.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uWxCI_All.h"
#include "settings_ui/uWxCI_Rfc2217_CfgFrame.h"
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "settings_ui/uf_Rfc2217Setup.h"
#include "support/tModal.h"
#include "support/tUiSupport.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace vkr;
using namespace vkrtest;

namespace {

// The frame has no parent widget, so the returned pointer is its only owner and deletes it when
// the test ends.
std::unique_ptr<TfrCfgSpRfc2217Client> MakeFrame(const QDomDocument& doc) {
    return std::make_unique<TfrCfgSpRfc2217Client>(nullptr, CsElement(doc), KindElement(doc, "RFC2217"));
}

QStringList Items(const QComboBox* cb) {
    QStringList r;
    for (int i = 0; i < cb->count(); ++i)
        r << cb->itemText(i);
    return r;
}

// What the frame returns when nothing in the settings overrides the built-in defaults. The rows
// where a string "changes nothing" expect exactly this.
const QByteArray kBuiltIn =
    "provider=RFC2217_CLIENT;host=127.0.0.1;port=2217;baudrate=9600;dtr=True;rts=True";

} // namespace

// Most tests feed the frame a settings description or a connection string and compare the string
// it gives back, so both the defaults and the order of the entries are part of what is checked.
// The last two cover the chooser around the frame and the channel's own dialog, which has fields
// for line settings that the frame only passes on.
class TstRfc2217Frame : public QObject {
    Q_OBJECT
private slots:
    void builtInDescription() {
        auto f = MakeFrame(BuiltInDescription());
        QCOMPARE(f->GetConnectionString(), kBuiltIn);
        QCOMPARE(f->Kind(), QString("RFC2217"));
        // Three rows of 24 pixels each: host, port and baud rate.
        QCOMPARE(f->height(), 72);
        QCOMPARE(f->width(), 345);
        // The rows and the right column as in the COM-port frame.
        QCOMPARE(RowLabel(f->pIP)->text(), QString("Host IP:"));
        QCOMPARE(RowLabel(f->pPort)->text(), QString("Port:"));
        QCOMPARE(RowLabel(f->pBr)->text(), QString("Baudrate:"));
        // The right column takes two rows of 24 and ends at 256 + 89 = 345, the full width of the
        // frame.
        QCOMPARE(f->pDTRandTRS->geometry(), QRect(256, 0, 89, 48));
        // Geometry is relative to the parent widget, so both boxes can have the same coordinates
        // and still stand apart.
        QCOMPARE(f->cbDTR->geometry(), QRect(16, 6, 17, 17));
        QCOMPARE(f->cbRTS->geometry(), QRect(16, 6, 17, 17));
        QCOMPARE(f->eIP->geometry(), QRect(156, 2, 185, 21));
        QCOMPARE(f->iePort->geometry(), QRect(156, 2, 89, 21));
        QCOMPARE(f->cbBr->geometry(), QRect(156, 2, 89, 21));
        QCOMPARE(f->iePort->MaxValue(), 65535);
        MappedComPorts none(QList<int>{});
        TfrCfgSpRfc2217Client* rfc = f.get();
        TfrCfgCsSerialPort com(nullptr, CsElement(BuiltInDescription()), QDomElement());
        // The COM-port frame is built only for comparison: both must offer the same rates in the
        // same order.
        QCOMPARE(Items(rfc->cbBr), Items(com.cbBr));
    }

    void description_data() {
        QTest::addColumn<QString>("rows"); // children of "RFC2217"; null: no such element
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("height");
        // A null string means that the RFC2217 element is left out altogether, which shows every
        // row with its built-in default.
        QTest::newRow("no element: every row")
            << QString()
            << QByteArray("provider=RFC2217_CLIENT;host=127.0.0.1;port=2217;baudrate=9600;dtr=True;rts=True")
            << 72;
        // An element without attributes, like RTS here, shows its row with the built-in default;
        // default="0" turns DTR into False.
        QTest::newRow("DTR off by default, baud rate 19200")
            << "<IP default=\"10.0.0.9\"/><Port default=\"4001\"/><Baudrate default=\"19200\"/><DTR "
               "default=\"0\"/><RTS/>"
            << QByteArray("provider=RFC2217_CLIENT;host=10.0.0.9;port=4001;baudrate=19200;dtr=False;rts=True")
            << 72;
        // RTS is not described, so its entry is missing from the string. The height stays 72, set
        // by the three rows on the left.
        QTest::newRow("only DTR in the right column")
            << "<IP default=\"h\"/><Port/><Baudrate/><DTR/>"
            << QByteArray("provider=RFC2217_CLIENT;host=h;port=2217;baudrate=9600;dtr=True") << 72;
        // Unusable defaults fall back to the built-in 2217 and 9600. Without an IP element there
        // is no host entry, and the two remaining rows make 2 * 24 = 48.
        QTest::newRow("port default no integer, baud rate not listed")
            << "<Port default=\"x\"/><Baudrate default=\"9601\"/>"
            << QByteArray("provider=RFC2217_CLIENT;port=2217;baudrate=9600") << 48;
        // A row with visible="false" counts as absent: it adds neither height nor an entry to the
        // string.
        QTest::newRow("baud rate hidden") << "<IP default=\"h\"/><Port/><Baudrate visible=\"false\"/>"
                                          << QByteArray("provider=RFC2217_CLIENT;host=h;port=2217") << 48;
        QTest::newRow("host only") << "<IP default=\"h\"/>" << QByteArray("provider=RFC2217_CLIENT;host=h")
                                   << 24;
    }
    void description() {
        QFETCH(QString, rows);
        QFETCH(QByteArray, expected);
        QFETCH(int, height);
        // Tests for null and not for empty, so that a table row could still ask for an element
        // without children.
        auto f = MakeFrame(DescriptionWith(rows.isNull() ? QString() : "<RFC2217>" + rows + "</RFC2217>"));
        QCOMPARE(f->GetConnectionString(), expected);
        QCOMPARE(f->height(), height);
    }

    void readingStrings_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QByteArray>("expected");
        // The frame writes its own entries first and in a fixed order, then the ones it has no
        // control for. The missing rts is filled in from the default as True.
        QTest::newRow("line settings kept for the channel")
            << "provider=RFC2217_CLIENT;host=10.0.0.5;port=4001;baudrate=19200;databits=7;parity=Even;"
               "stopbits=2;"
               "dtr=False"
            << QByteArray("provider=RFC2217_CLIENT;host=10.0.0.5;port=4001;baudrate=19200;dtr=False;rts=True;"
                          "databits=7;parity=Even;stopbits=2");
        // Names are matched in any case and written back in lower case, and 0 is read as False.
        QTest::newRow("names and provider in any case")
            << "Provider=rfc2217_client;HOST=conv;Port=23;BaudRate=1200;RTS=0"
            << QByteArray("provider=RFC2217_CLIENT;host=conv;port=23;baudrate=1200;dtr=True;rts=False");
        QTest::newRow("blanks as the factory drops them")
            << "provider = RFC2217_CLIENT ; host = 10.0.0.3 ; baudrate = 38400"
            << QByteArray("provider=RFC2217_CLIENT;host=10.0.0.3;port=2217;baudrate=38400;dtr=True;rts=True");
        // An unlisted rate is still usable, so it is kept; text that is no number, as in the next
        // row, leaves the default of 9600.
        QTest::newRow("a rate the list lacks is added")
            << "provider=RFC2217_CLIENT;baudrate=250000"
            << QByteArray(
                   "provider=RFC2217_CLIENT;host=127.0.0.1;port=2217;baudrate=250000;dtr=True;rts=True");
        QTest::newRow("a rate that is no number changes nothing")
            << "provider=RFC2217_CLIENT;baudrate=fast" << kBuiltIn;
        QTest::newRow("the first entry counts") << "provider=RFC2217_CLIENT;port=1;port=2"
                                                << QByteArray("provider=RFC2217_CLIENT;host=127.0.0.1;port=1;"
                                                              "baudrate=9600;dtr=True;rts=True");
        // The host and port of another provider must not be taken over, although their names are
        // the same.
        QTest::newRow("another provider's string changes nothing")
            << "provider=TCP_CLIENT;host=10.0.0.5;port=4001" << kBuiltIn;
    }
    void readingStrings() {
        QFETCH(QString, cs);
        QFETCH(QByteArray, expected);
        auto f = MakeFrame(BuiltInDescription(cs));
        QCOMPARE(f->GetConnectionString(), expected);
    }

    void addedRateInItsPlace() {
        auto f = MakeFrame(BuiltInDescription("provider=RFC2217_CLIENT;baudrate=250000"));
        const QStringList items = Items(f->cbBr);
        // The new rate goes right behind 128000, in numeric order, instead of simply to the end of
        // the list.
        QCOMPARE(items.indexOf("250000"), items.indexOf("128000") + 1);
        QCOMPARE(f->cbBr->currentText(), QString("250000"));
    }

    // In the chooser: its own item, and the string it stores.
    void inTheChooser() {
        QDomDocument doc = BuiltInDescription("provider=RFC2217_CLIENT;host=10.0.0.7;databits=7");
        TfrWxCfgAll c(nullptr, CsElement(doc), ConnectionElement(doc));
        QCOMPARE(c.cbConnection->currentText(), QString("TCP Client (RFC 2217)"));
        QVERIFY(qobject_cast<TfrCfgSpRfc2217Client*>(c.Current()));
        // Storing fills in the port, rate, dtr and rts that the string lacked, and puts databits
        // behind them.
        c.Store();
        QCOMPARE(CsElement(doc).attribute("connectionstring"),
                 QString("provider=RFC2217_CLIENT;host=10.0.0.7;port=2217;baudrate=9600;dtr=True;rts=True;"
                         "databits=7"));
    }

    // The channel's dialog: data bits, parity and stop bits (with host, port, rate); a value
    // the channel refuses is shown in the dialog, which stays open.
    void settingsDialog() {
        // The channel has a settings dialog only while the dialogs are installed; after
        // RemoveChannelDialogs() below, the same channel reports none.
        InstallChannelDialogs();
        ICommunicationInterfacePtr ch = CreateRfc2217ClientChannel("host=10.0.0.1;port=2217");
        QVERIFY(ch->HasSettingsDialog());
        QString shownError;
        // Has to be set up before ShowSettingsDialog(), which returns only once the dialog is
        // closed. The steps inside run while the dialog is open.
        vkrtest::WhenModalShown<TfRfc2217Setup>([&](TfRfc2217Setup* d) {
            QCOMPARE(d->eHost->text(), QString("10.0.0.1"));
            QCOMPARE(d->cbDataBits->currentText(), QString("8"));
            // A rate of 0 can be typed but the channel refuses it, so the first OK leaves the
            // dialog open with the error text. The text is copied out here, while the dialog
            // certainly exists.
            d->cbBaudRate->setCurrentText("0");
            d->bButtons->button(QDialogButtonBox::Ok)->click();
            shownError = d->ErrorText();
            QVERIFY(d->isVisible());
            d->eHost->setText("10.0.0.2");
            d->sePort->setValue(4001);
            d->cbBaudRate->setCurrentText("19200");
            d->cbDataBits->setCurrentText("7");
            d->cbParity->setCurrentText("Even");
            d->cbStopBits->setCurrentText("2");
            // With valid values the second OK closes the dialog, and ShowSettingsDialog() returns
            // true.
            d->bButtons->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(ch->ShowSettingsDialog());
        QCOMPARE(shownError, QString("Baud rate 0 is not valid"));
        TBytes text;
        ch->GetConnectionString(text);
        // The channel has its own way of writing the values: stop bits as Two and the flags as -1,
        // where the frame writes True.
        QCOMPARE(text, TBytes("provider=RFC2217_CLIENT;host=10.0.0.2;port=4001;baudrate=19200;databits=7;"
                              "stopbits=Two;parity=Even;dtr=-1;rts=-1"));
        QCOMPARE(ch->GetCharTime(), 1000.0 / 19200 * 10);
        RemoveChannelDialogs();
        QVERIFY(!ch->HasSettingsDialog());
    }
};

QTEST_MAIN(TstRfc2217Frame)
#include "tst_rfc2217frame.moc"
