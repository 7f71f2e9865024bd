// The channels' dialogs come from the user-interface library: without its hooks a channel
// offers none (what the command-line tools see), with them every kind offers its own.
#include "comm/uChannelUi.h"
#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uChannelDialogs.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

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
};

QTEST_MAIN(TstChannelDialogs)
#include "tst_channel_dialogs.moc"
