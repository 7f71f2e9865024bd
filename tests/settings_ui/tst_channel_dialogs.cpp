// The channels' dialogs come from the user-interface library: without its hooks a channel
// offers none (what the command-line tools see), with them every kind offers its own.
#include "comm/uChannelUi.h"
#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "settings_ui/uf_ComPortSetup.h"
#include "support/tModal.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

using namespace vkr;

class TstChannelDialogs : public QObject {
    Q_OBJECT

    static ICommunicationInterfacePtr make(const QString& kind) {
        if (kind == "SERIAL_PORT") return MakeIntf<TSerialPortInterface>(TBytes("comport=200"));
        if (kind == "FTD_USB") return MakeIntf<TFTDIDevice>(TBytes("baudrate=9600"));
        if (kind == "RFC2217_CLIENT") return CreateRfc2217ClientChannel("host=127.0.0.1;port=1");
        return MakeIntf<TTCPClientInterface>(TBytes("host=127.0.0.1;port=1"));
    }

private slots:
    void cleanup() { RemoveChannelDialogs(); }

    void dialogOnlyWithHooks_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("serial") << "SERIAL_PORT";
        QTest::newRow("ftdi") << "FTD_USB";
        QTest::newRow("tcp") << "TCP_CLIENT";
        QTest::newRow("rfc2217") << "RFC2217_CLIENT";
    }
    void dialogOnlyWithHooks() {
        QFETCH(QString, kind);
        RemoveChannelDialogs();
        ICommunicationInterfacePtr ch = make(kind);
        QVERIFY(!ch->HasSettingsDialog());
        QVERIFY(!ch->ShowSettingsDialog());
        InstallChannelDialogs();
        QVERIFY(ch->HasSettingsDialog());
    }

    // Without the library a channel's message reaches the log, not a box.
    void messageWithoutHookIsLogged() {
        RemoveChannelDialogs();
        QTest::ignoreMessage(QtWarningMsg, "adapter says no");
        ShowUserMessage("adapter says no");
    }

    // The kind's dialog on a connection string: what the user changed goes into the string in
    // place or at its end, what went back to its default comes out, the rest stays as written.
    void editKindSettings_data() {
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("shown"); // parity and flow control as the dialog showed them
        QTest::newRow("added at the end")
            << "provider=SERIAL_PORT;comport=200;foo=bar"
            << "Even"
            << "Hardware"
            << "provider=SERIAL_PORT;comport=200;foo=bar;parity=Even;flowcontrol=RtsCts"
            << QStringList{"None", "None"};
        QTest::newRow("in place, names in other cases")
            << "Provider=serial_port;PARITY=odd;device=/dev/ttyUSB7;FlowControl=Hardware;x=1"
            << "Space"
            << "Xon / Xoff"
            << "Provider=serial_port;parity=Space;device=/dev/ttyUSB7;flowcontrol=XonXoff;x=1"
            << QStringList{"Odd", "Hardware"};
        QTest::newRow("back to none")
            << "provider=SERIAL_PORT;comport=200;flowcontrol=RtsCts;parity=Odd"
            << "Odd"
            << "None"
            << "provider=SERIAL_PORT;comport=200;parity=Odd" << QStringList{"Odd", "Hardware"};
    }
    void editKindSettings() {
        QFETCH(QString, cs);
        QFETCH(QString, parity);
        QFETCH(QString, flow);
        QFETCH(QString, expected);
        QFETCH(QStringList, shown);
        InstallChannelDialogs();
        QStringList seen;
        vkrtest::WhenModalShown<TfComPortSetup>([&](TfComPortSetup* d) {
            seen << d->cbParity->currentText() << d->cbFlowControl->currentText();
            d->cbParity->setCurrentIndex(d->cbParity->findText(parity));
            d->cbFlowControl->setCurrentIndex(d->cbFlowControl->findText(flow));
            d->bButtons->button(QDialogButtonBox::Ok)->click();
        });
        TBytes text = cs.toLatin1();
        QString failure;
        QVERIFY(EditKindSettings(kSerialPortUi, text, failure));
        QCOMPARE(failure, QString());
        QCOMPARE(seen, shown);
        QCOMPARE(QString::fromLatin1(text), expected);
    }

    void editKindSettingsCancelledOrRefused() {
        InstallChannelDialogs();
        vkrtest::WhenModalShown<TfComPortSetup>([](TfComPortSetup* d) {
            d->cbParity->setCurrentIndex(d->cbParity->findText("Even"));
            d->bButtons->button(QDialogButtonBox::Cancel)->click();
        });
        TBytes text = "provider=SERIAL_PORT;comport=200";
        QString failure = "x";
        QVERIFY(!EditKindSettings(kSerialPortUi, text, failure));
        QCOMPARE(failure, QString());
        QCOMPARE(text, TBytes("provider=SERIAL_PORT;comport=200"));
        // A string the kind cannot make a channel of: its reason, the string as it was.
        text = "provider=SERIAL_PORT;comport=200;baudrate=fast";
        QVERIFY(!EditKindSettings(kSerialPortUi, text, failure));
        QVERIFY(!failure.isEmpty());
        QCOMPARE(text, TBytes("provider=SERIAL_PORT;comport=200;baudrate=fast"));
        // Without the dialogs installed (a program without the window's library).
        RemoveChannelDialogs();
        text = "provider=SERIAL_PORT;comport=200";
        QVERIFY(!EditKindSettings(kSerialPortUi, text, failure));
        QCOMPARE(failure, QString("Serial Com has no settings dialog here"));
    }
};

QTEST_MAIN(TstChannelDialogs)
#include "tst_channel_dialogs.moc"
