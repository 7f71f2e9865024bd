// The COM-port line-settings dialog, offscreen, and the channel's settings dialog.

#include "platform/uComPort.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uf_ComPortSetup.h"
#include "support/tModal.h"
#include "support/tPty.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace vkr;
using vkrtest::TPty;

namespace {

// The entry is found by its exact text, so the tests do not depend on the order of a list. A text
// the list lacks fails the check with that text as the message and leaves the selection as it was.
void choose(QComboBox* cb, const QString& text) {
    const int i = cb->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    cb->setCurrentIndex(i);
}

// Presses the dialog's own OK button, so a confirmation takes the same path as a user's click. The
// click is handled before this returns, and callers can check the error text and visibility on the
// next line.
void clickOk(TfComPortSetup& dlg) {
    dlg.bButtons->button(QDialogButtonBox::Ok)->click();
}

// Runs f on the dialog that the next exec() shows.
void onNextDialog(std::function<void(TfComPortSetup&)> f) {
    // f is captured by value because the stored callback outlives this call. Register it before
    // the call that shows the dialog, since that call does not return until the dialog is closed.
    vkrtest::WhenModalShown<TfComPortSetup>([f](TfComPortSetup* dlg) { f(*dlg); });
}

} // namespace

// The first tests build the dialog directly and give it a callback in place of a port. The last
// two go through ShowComPortSetup and ShowSettingsDialog on a pseudo-terminal, where the line
// itself can refuse a format that the dialog accepts.
class TstComPortSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallChannelDialogs(); }
    void showsTheCurrentSettings() {
        TComLineSettings s;
        // The baud box has to show a rate exactly as it was given. Parity code 4 below appears as
        // "Space" and stop-bits code 2 as "2".
        s.baudRate = 123457;
        s.dataBits = 7;
        s.parity = 4;
        s.stopBits = 2;
        s.flowControl = TFlowControl::XonXoff;
        TfComPortSetup dlg("COM3", s, {});
        QCOMPARE(dlg.windowTitle(), QStringLiteral("COM3 Properties"));
        QCOMPARE(dlg.cbBaudRate->currentText(), QStringLiteral("123457"));
        QCOMPARE(dlg.cbDataBits->currentText(), QStringLiteral("7"));
        QCOMPARE(dlg.cbParity->currentText(), QStringLiteral("Space"));
        QCOMPARE(dlg.cbStopBits->currentText(), QStringLiteral("2"));
        QCOMPARE(dlg.cbFlowControl->currentText(), QStringLiteral("Xon / Xoff"));
        // Reading the controls back without touching them gives the same settings, so confirming
        // an unchanged dialog alters nothing.
        QCOMPARE(dlg.Settings(), s);
        QCOMPARE(dlg.cbDataBits->count(), 4); // 5 to 8: no 4 data bits on this system
    }

    void confirmedChoiceIsApplied() {
        TComLineSettings applied;
        int calls = 0;
        TfComPortSetup dlg("COM1", TComLineSettings(), [&](const TComLineSettings& s) {
            applied = s;
            ++calls;
        });
        dlg.show();
        dlg.cbBaudRate->setCurrentText("19200");
        choose(dlg.cbDataBits, "7");
        choose(dlg.cbParity, "Even");
        choose(dlg.cbStopBits, "2");
        choose(dlg.cbFlowControl, "Hardware");
        clickOk(dlg);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(calls, 1);
        // Both codes in the middle are 2: "Even" parity and "2" stop bits each map to code 2.
        QCOMPARE(applied, (TComLineSettings{19200, 7, 2, 2, TFlowControl::RtsCts}));
    }

    // A choice the line cannot carry is reported in the dialog, which stays open.
    void impossibleChoiceStaysOpen_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("dataBits");
        QTest::addColumn<QString>("stopBits");
        QTest::addColumn<QString>("error");
        QTest::newRow("1.5 stop, 8 data") << "9600"
                                          << "8"
                                          << "1.5"
                                          << "1.5 stop bits are possible only with 5 data bits";
        QTest::newRow("2 stop, 5 data") << "9600"
                                        << "5"
                                        << "2"
                                        << "2 stop bits are not possible with 5 data bits";
        // Empty text is not a number and is quoted in the message. "0" in the next row does parse,
        // so it is refused for its value and with another message.
        QTest::newRow("no baud rate") << ""
                                      << "8"
                                      << "1"
                                      << "'' is not a valid baud rate";
        QTest::newRow("baud rate 0") << "0"
                                     << "8"
                                     << "1"
                                     << "Baud rate 0 is not valid";
    }
    void impossibleChoiceStaysOpen() {
        QFETCH(QString, baud);
        QFETCH(QString, dataBits);
        QFETCH(QString, stopBits);
        QFETCH(QString, error);
        int calls = 0;
        // The callback only counts. A count of 0 after the refused click shows that the dialog
        // checks the choice before it hands anything over.
        TfComPortSetup dlg("COM1", TComLineSettings(), [&](const TComLineSettings&) { ++calls; });
        dlg.show();
        dlg.cbBaudRate->setCurrentText(baud);
        choose(dlg.cbDataBits, dataBits);
        choose(dlg.cbStopBits, stopBits);
        clickOk(dlg);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.ErrorText(), error);
        QCOMPARE(calls, 0);
        // The same dialog is corrected and confirmed again: a refusal must not leave it stuck, and
        // the callback then runs once, for the good choice.
        choose(dlg.cbStopBits, "1");
        choose(dlg.cbDataBits, "8");
        dlg.cbBaudRate->setCurrentText("9600");
        clickOk(dlg);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(calls, 1);
    }

    // The open port refuses the format: the reason shows, the line keeps its format.
    void refusalOfTheOpenPortShows() {
        TPty pty;
        pty.MapAs(90);
        TComPort port;
        port.SetComNumber(90);
        port.Open();
        // The callback has to close the dialog itself with reject(). The refused OK leaves it
        // open, and ShowComPortSetup below would otherwise go on waiting.
        onNextDialog([](TfComPortSetup& dlg) {
            choose(dlg.cbParity, "Even");
            clickOk(dlg);
            QCOMPARE(dlg.ErrorText(), QStringLiteral("COM90 does not support even parity"));
            QVERIFY(dlg.isVisible());
            dlg.reject();
        });
        QVERIFY(!ShowComPortSetup(port));
        QCOMPARE(port.Parity(), uint8_t(0));
        QVERIFY(port.Active());
    }

    // The channel's dialog: the rate chosen there moves CharTime too, and
    // settings-changed follows a confirmation only.
    void channelDialog() {
        TPty pty;
        pty.MapAs(91);
        IPtr<TSerialPortInterface> ch = MakeIntf<TSerialPortInterface>(TBytes("comport=91"));
        QVERIFY(ch->Open());
        int changed = 0;
        struct TCount {
            int* n;
            void hit(ICommunicationInterface*) { ++*n; }
        } count{&changed};
        ch->SettingsChangedHandlers()->Add(BindMethod<&TCount::hit>(&count));

        onNextDialog([](TfComPortSetup& dlg) {
            dlg.cbBaudRate->setCurrentText("4800");
            clickOk(dlg);
        });
        QVERIFY(ch->ShowSettingsDialog());
        QCOMPARE(ch->GetBaudRate(), 4800u);
        // A character counts as ten bit times: 1000 / 4800 * 10 is about 2.083 ms.
        QCOMPARE(ch->GetCharTime(), 1000.0 / 4800 * 10);
        QCOMPARE(changed, 1);

        onNextDialog([](TfComPortSetup& dlg) {
            choose(dlg.cbDataBits, "7"); // the pseudo-terminal refuses it
            // This rate alone would be accepted, but it is confirmed together with the refused
            // data bits. The settings go in as a whole or not at all, so 4800 and its character
            // time stay.
            dlg.cbBaudRate->setCurrentText("9600");
            clickOk(dlg);
            QVERIFY(!dlg.ErrorText().isEmpty());
            dlg.reject();
        });
        QVERIFY(!ch->ShowSettingsDialog());
        QCOMPARE(ch->GetBaudRate(), 4800u);
        QCOMPARE(ch->GetCharTime(), 1000.0 / 4800 * 10);
        QCOMPARE(changed, 1);

        onNextDialog([](TfComPortSetup& dlg) {
            dlg.cbBaudRate->setCurrentText("9600");
            clickOk(dlg);
        });
        QVERIFY(ch->ShowSettingsDialog());
        QCOMPARE(ch->GetBaudRate(), 9600u);
        // count is declared after ch and so is destroyed before it. The handler holds a pointer to
        // count and must be gone by then.
        ch->SettingsChangedHandlers()->Remove(BindMethod<&TCount::hit>(&count));
    }
};

// The dialogs are widgets and need the QApplication that this macro creates.
QTEST_MAIN(TstComPortSetup)
#include "tst_comport_setup.moc"
