// The FTDI channel's settings dialog: it shows the adapter's line, what the user confirms
// reaches the channel, what an adapter cannot carry is refused inside it, and closing it
// with the close box accepts nothing.
#include "serial/uci_FTDIdirect.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uf_FTDISetup.h"
#include "support/tModal.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vkr;

namespace {
// Only counts calls and ignores which channel made them. Bound by pointer, so the spy has to be
// alive whenever the handler runs.
struct TSettingsSpy {
    int count = 0;
    void On(ICommunicationInterface*) { ++count; }
};

// Takes only an entry whose whole text matches, so "1" never picks "1.5". A missing text fails the
// test, but QVERIFY2 returns from this helper alone: the calling lambda goes on with the list
// unchanged.
void Choose(QComboBox* list, const QString& text) {
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->setCurrentIndex(i);
}
} // namespace

class TstFtdiDialog : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test function, so every dialog test starts with the dialogs
    // installed.
    void initTestCase() { InstallChannelDialogs(); }

    // Shown by the channel with its line; Ok hands the chosen line to the channel.
    void confirmedLineReachesTheChannel() {
        IPtr<TFTDIDevice> dev =
            MakeIntf<TFTDIDevice>(TBytes("serial_number=FT1A2B3C;baudrate=19200;databits=7;parity=Odd"));
        TSettingsSpy spy;
        dev->AsChannel()->SettingsChangedHandlers()->Add(BindMethod<&TSettingsSpy::On>(&spy));
        QStringList shown;
        // Set up before ShowSettingsDialog, which does not return until the dialog is closed; the
        // lambda therefore has to do all the reading and clicking itself.
        vkrtest::WhenModalShown<TfFTDISetup>([&](TfFTDISetup* d) {
            // Read before the edits below, so this is the line as the channel gave it. The
            // connection string names no stop bits, and the "1" expected further down is the
            // channel's default.
            shown << d->windowTitle() << d->cbBaudRate->currentText() << d->cbDataBits->currentText()
                  << d->cbParity->currentText() << d->cbStopBits->currentText();
            // The rate is set as text, without the check that Choose makes; the other three must
            // be entries of their lists.
            d->cbBaudRate->setCurrentText("38400");
            Choose(d->cbDataBits, "8");
            Choose(d->cbParity, "Even");
            Choose(d->cbStopBits, "2");
            d->bButtons->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(dev->ShowSettingsDialog());
        QCOMPARE(shown, (QStringList{"FTDI FT1A2B3C Properties", "19200", "7", "Odd", "1"}));
        QCOMPARE(dev->GetBaudRate(), 38400u);
        QCOMPARE(dev->GetDataBits(), uint8_t(8));
        QCOMPARE(dev->GetParity(), uint8_t(kParityEven));
        QCOMPARE(dev->GetStopBits(), uint8_t(kStopBitsTwo));
        // Asks for at least one notification, not for exactly one.
        QVERIFY(spy.count > 0);
        TBytes cs;
        dev->GetConnectionString(cs);
        // One unbroken substring, so it fixes the order of the four keys as well as their values.
        // Stop bits chosen as "2" are written as "Two".
        QVERIFY2(cs.contains("baudrate=38400;databits=8;stopbits=Two;parity=Even"), cs.constData());
    }

    // A line the adapter cannot carry: the reason inside the dialog, which stays open; Cancel
    // then leaves the channel as it was.
    void refusedInsideTheDialog_data() {
        // Each row holds one value that is refused and leaves the others acceptable, so only one
        // reason can be expected. "6 data bits" pairs its bad value with 2 stop bits, which the
        // channel takes.
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("dataBits");
        QTest::addColumn<QString>("stopBits");
        QTest::addColumn<QString>("reason");
        QTest::newRow("5 data bits") << "9600"
                                     << "5"
                                     << "1"
                                     << "An FTDI adapter carries 7 or 8 data bits";
        QTest::newRow("6 data bits") << "9600"
                                     << "6"
                                     << "2"
                                     << "An FTDI adapter carries 7 or 8 data bits";
        QTest::newRow("1.5 stop bits") << "9600"
                                       << "8"
                                       << "1.5"
                                       << "An FTDI adapter sends 1 or 2 stop bits";
        // "0" reads as a number and is refused for its value, while the empty text of the next row
        // is refused as no rate at all, hence the two wordings.
        QTest::newRow("rate 0") << "0"
                                << "8"
                                << "1"
                                << "Baud rate 0 is not valid";
        QTest::newRow("no rate") << ""
                                 << "8"
                                 << "1"
                                 << "'' is not a valid baud rate";
    }
    void refusedInsideTheDialog() {
        QFETCH(QString, baud);
        QFETCH(QString, dataBits);
        QFETCH(QString, stopBits);
        QFETCH(QString, reason);
        // Every row differs from this line in at least one value, so a refused setting that leaked
        // into the channel would show in the checks at the end.
        IPtr<TFTDIDevice> dev = MakeIntf<TFTDIDevice>(TBytes("baudrate=9600;databits=8"));
        QString error;
        bool stayedOpen = false;
        vkrtest::WhenModalShown<TfFTDISetup>([&](TfFTDISetup* d) {
            d->cbBaudRate->setCurrentText(baud);
            Choose(d->cbDataBits, dataBits);
            Choose(d->cbStopBits, stopBits);
            // The click is handled before the call returns, so the error text and the visibility
            // can be read right after it. Both must be read before Cancel, which hides the dialog;
            // without Cancel the refused dialog would stay open and ShowSettingsDialog would not
            // return.
            d->bButtons->button(QDialogButtonBox::Ok)->click();
            error = d->ErrorText();
            stayedOpen = d->isVisible();
            d->bButtons->button(QDialogButtonBox::Cancel)->click();
        });
        QVERIFY(!dev->ShowSettingsDialog());
        QCOMPARE(error, reason);
        QVERIFY(stayedOpen);
        QCOMPARE(dev->GetBaudRate(), 9600u);
        QCOMPARE(dev->GetDataBits(), uint8_t(8));
        QCOMPARE(dev->GetStopBits(), uint8_t(kStopBitsOne));
    }

    // The close box gives false and no settings-changed.
    void closeBoxAcceptsNothing() {
        IPtr<TFTDIDevice> dev = MakeIntf<TFTDIDevice>(TBytes("baudrate=9600"));
        TSettingsSpy spy;
        dev->AsChannel()->SettingsChangedHandlers()->Add(BindMethod<&TSettingsSpy::On>(&spy));
        QString shown;
        vkrtest::WhenModalShown<TfFTDISetup>([&](TfFTDISetup* d) {
            shown = d->cbBaudRate->currentText();
            // Nothing was edited, so a notification counted here could only come from the opening
            // or closing itself.
            d->close();
        });
        QVERIFY(!dev->ShowSettingsDialog());
        QCOMPARE(shown, QString("9600"));
        QCOMPARE(spy.count, 0);
    }
};

// The dialogs are widgets and need the QApplication that this macro creates.
QTEST_MAIN(TstFtdiDialog)
#include "tst_ftdidialog.moc"
