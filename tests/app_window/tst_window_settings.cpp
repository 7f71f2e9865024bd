// The window's line settings: the chooser's "Settings..." button opens the chosen kind's
// dialog, and what the user sets there is what the next scan puts on the line (the bus that
// answers at one rate only, the stand-in adapter's line, the RFC 2217 converter's commands,
// the TCP converter's address) and what the window stores. Connections written as device
// paths and URLs open as the strings they stand for; a port named by its device path stays
// so in the window and scans in vkrscan alike.

#include "app/Main.h"
#include "app/uWindowCommission.h"
#include "serial/uFtd2xx.h"
#include "settings_ui/uComPortSelector.h"
#include "settings_ui/uWxCI_All.h"
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "settings_ui/uf_ComPortSetup.h"
#include "settings_ui/uf_FTDISetup.h"
#include "settings_ui/uf_Rfc2217Setup.h"
#include "settings_ui/uf_TCPSetup.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"
#include "support/tBusLines.h"
#include "support/tCommissionBus.h"
#include "support/tModal.h"
#include "support/tWindowScan.h"
#include "tcp/tRfc2217Peer.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace vkr;
using namespace vkr::sim;
using vkrtest::TSimServer;
using vkrtest::TWindowScan;
using vkrtest::TWindowScanTest;

namespace {

const QString kScan = QStringLiteral(VKRSCAN_PATH);
constexpr int kScanDeadlineMs = 120000;
constexpr int kBusModules = 5;

TScanOptions QuickOptions() {
    return vkrtest::QuickScanOptions();
}

// The bus at 38400 baud only, as COM250 for the window and for vkrscan.
using TPtyBus = vkrtest::TCommissionPtyBus;

void Choose(QComboBox* list, const QString& text) {
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->setCurrentIndex(i);
}

// The line lists of a line dialog set to 38400 baud, even parity, then Ok.
template <class D> void SetRateAndParity(D* d) {
    d->cbBaudRate->setCurrentText("38400");
    Choose(d->cbParity, "Even");
    d->bButtons->button(QDialogButtonBox::Ok)->click();
}

QString Stored(const TfMain& w) {
    return w.FCsNode.attribute("connectionstring");
}

} // namespace

class TstWindowSettings : public TWindowScanTest {
    Q_OBJECT

    QTemporaryDir dir;

    // The window's connection from a .CSX file holding cs; the chooser showing it.
    TfrWxCfgAll* Open(TWindowScan& scan, const QByteArray& cs) {
        const QString csx = vkrtest::WriteTextFile(dir, "bus.CSX", cs + "\r\n");
        if (!scan.w.Commission->OpenConnection(csx)) return nullptr;
        return qobject_cast<TfrWxCfgAll*>(scan.w.FCfgFrame);
    }
    // A whole scan from the Start button; the number of finds, -1 when it did not end.
    int Scan(TWindowScan& scan) {
        scan.Click();
        if (!scan.tap.WaitEnd(kScanDeadlineMs) || !scan.WaitIdle()) return -1;
        return scan.w.Items->Count();
    }

private slots:
    void initTestCase() {
        program.Start();
        QVERIFY(LoadFtdiLibrary());
    }

    // COM port: the bus answers at 38400 only, so finds mean the rate reached the line. A
    // pseudo-terminal carries no parity: the port refusing even parity at Start shows that
    // the parity reached it too.
    void serialDialog() {
        TPtyBus bus;
        QVERIFY2(bus.Start(), bus.sim.Failure());
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfrWxCfgAll* chooser = Open(scan, TPtyBus::Connection().toLatin1());
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("Serial Com"));
        QString title;
        vkrtest::WhenModalShown<TfComPortSetup>([&](TfComPortSetup* d) {
            title = d->windowTitle();
            SetRateAndParity(d);
        });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        QVERIFY2(title.startsWith("COM250"), qPrintable(title));
        // Only what the user changed is added; the frame's own entries as it writes them.
        QCOMPARE(Stored(scan.w),
                 QString("provider=SERIAL_PORT;comport=250;baudrate=38400;databits=8;dtr=True;"
                         "rts=True;parity=Even"));
        scan.Click();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("parity", Qt::CaseInsensitive), qPrintable(messages[0]));
        QVERIFY(scan.WaitIdle());
        messages.clear();

        // The dialog shows what the string now holds; parity back to none, and the scan runs.
        QStringList shown;
        vkrtest::WhenModalShown<TfComPortSetup>([&](TfComPortSetup* d) {
            shown << d->cbBaudRate->currentText() << d->cbParity->currentText();
            Choose(d->cbParity, "None");
            d->bButtons->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        QCOMPARE(shown, (QStringList{"38400", "Even"}));
        QCOMPARE(Stored(scan.w),
                 QString("provider=SERIAL_PORT;comport=250;baudrate=38400;databits=8;dtr=True;"
                         "rts=True;parity=None"));
        QCOMPARE(Scan(scan), kBusModules);
        QCOMPARE(messages, QStringList{QString("Found %1 modules.").arg(kBusModules)});
        // Remembered as stored.
        TRememberedSettings r;
        QVERIFY(LoadRememberedSettings(r));
        QCOMPARE(r.connection, Stored(scan.w));
    }

    // FTDI: the adapter's line as the stand-in library was told it.
    void ftdiDialog() {
        QCOMPARE(FakeFtdi("reset"), 0);
        QCOMPARE(FakeFtdi("bus FT1A2B3C " + vkrtest::BusOptionLine(vkrtest::CommissionBus())), 0);
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfrWxCfgAll* chooser = Open(scan, "provider=FTD_USB;serial_number=FT1A2B3C");
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QString("FTD USB"));
        vkrtest::WhenModalShown<TfFTDISetup>([&](TfFTDISetup* d) { SetRateAndParity(d); });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        QCOMPARE(Stored(scan.w),
                 QString("provider=FTD_USB;serial_number=FT1A2B3C;baudrate=38400;parity=Even"));
        QCOMPARE(Scan(scan), kBusModules);
        QCOMPARE(FakeFtdi("baud FT1A2B3C"), 38400);
        QCOMPARE(FakeFtdi("parity FT1A2B3C"), int(kParityEven));
        QCOMPARE(FakeFtdi("databits FT1A2B3C"), 8);
        QVERIFY(FakeFtdi("calls FT_SetDataCharacteristics") > 0);
    }

    // RFC 2217: the converter is told the rate and the parity.
    void rfc2217Dialog() {
        vkrtest::TRfc2217Peer peer;
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfrWxCfgAll* chooser = Open(scan, peer.ConnectionString(";baudrate=9600"));
        QVERIFY(chooser);
        QCOMPARE(chooser->cbConnection->currentText(), QLatin1String(kRfc2217ClientKind.caption));
        vkrtest::WhenModalShown<TfRfc2217Setup>([&](TfRfc2217Setup* d) { SetRateAndParity(d); });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        QVERIFY2(Stored(scan.w).contains("baudrate=38400"), qPrintable(Stored(scan.w)));
        QVERIFY2(Stored(scan.w).contains("parity=Even"), qPrintable(Stored(scan.w)));
        QCOMPARE(Scan(scan), 0);
        QByteArray baud, parity;
        for (const auto& c : peer.Commands()) {
            if (c.code == 1) baud = c.value;
            if (c.code == 3) parity = c.value;
        }
        QCOMPARE(baud, QByteArray("\x00\x00\x96\x00", 4));
        QCOMPARE(parity, QByteArray("\x03", 1)); // even
    }

    // TCP: the converter's address from the dialog.
    void tcpDialog() {
        TSimServer sim;
        QVERIFY2(sim.Start(vkrtest::CommissionBus().ToArgs()), sim.Failure());
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfrWxCfgAll* chooser = Open(scan, "provider=TCP_CLIENT;host=127.0.0.1;port=1");
        QVERIFY(chooser);
        vkrtest::WhenModalShown<TfTCPIPDialog>([&](TfTCPIPDialog* d) {
            d->sePort->setValue(sim.Port());
            d->cmdOK->click();
        });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        QCOMPARE(Stored(scan.w), QString::fromLatin1(sim.ConnectionString()));
        QCOMPARE(Scan(scan), kBusModules);
    }

    // Cancel changes nothing.
    void cancelKeepsTheString() {
        TWindowScan scan(QStringList{"vkrscaner"});
        TfrWxCfgAll* chooser =
            Open(scan, "provider=FTD_USB;serial_number=FT1A2B3C;baudrate=19200;parity=Odd");
        QVERIFY(chooser);
        chooser->Store();
        const QString before = Stored(scan.w);
        vkrtest::WhenModalShown<TfFTDISetup>([&](TfFTDISetup* d) {
            d->cbBaudRate->setCurrentText("38400");
            d->bButtons->button(QDialogButtonBox::Cancel)->click();
        });
        QTest::mouseClick(chooser->bSettings, Qt::LeftButton);
        chooser->Store();
        QCOMPARE(Stored(scan.w), before);
        QCOMPARE(messages, QStringList());
    }

    // A .CSX whose first line is a device path or URL: the chooser shows the connection string
    // it stands for, from "Open connection..." and from the command line.
    void formsOpenAsTheirStrings_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("cs");
        QTest::addColumn<QString>("kind");
        QTest::newRow("device path") << QByteArray("/dev/ttyUSB9")
                                     << "provider=SERIAL_PORT;device=/dev/ttyUSB9;baudrate=9600"
                                     << "Serial Com";
        QTest::newRow("rfc2217") << QByteArray("rfc2217://127.0.0.1:2217")
                                 << "provider=RFC2217_CLIENT;host=127.0.0.1;port=2217;baudrate=9600"
                                 << "TCP Client (RFC 2217)";
        QTest::newRow("socket") << QByteArray(" socket://127.0.0.1:4001 ")
                                << "provider=TCP_CLIENT;host=127.0.0.1;port=4001"
                                << "TCP Client";
        QTest::newRow("ftdi") << QByteArray("ftdi://A10K1ABC")
                              << "provider=FTD_USB;serial_number=A10K1ABC;baudrate=9600"
                              << "FTD USB";
    }
    void formsOpenAsTheirStrings() {
        QFETCH(QByteArray, line);
        QFETCH(QString, cs);
        QFETCH(QString, kind);
        const QString csx = vkrtest::WriteTextFile(dir, "form.CSX", line + "\r\n");
        for (const bool fromArgs : {false, true}) {
            TWindowScan scan(fromArgs ? QStringList{"vkrscaner", csx} : QStringList{"vkrscaner"});
            if (!fromArgs) QVERIFY(scan.w.Commission->OpenConnection(csx));
            QCOMPARE(Stored(scan.w), cs);
            auto* chooser = qobject_cast<TfrWxCfgAll*>(scan.w.FCfgFrame);
            QVERIFY(chooser);
            QCOMPARE(chooser->cbConnection->currentText(), kind);
            chooser->Store();
            // What the frame writes carries the form's entries.
            for (const QString& entry : cs.split(';'))
                QVERIFY2(Stored(scan.w).contains(entry), qPrintable(Stored(scan.w)));
        }
        QCOMPARE(messages, QStringList());
    }

    void formWithoutPort() {
        const QString csx = vkrtest::WriteTextFile(dir, "bad.CSX", "rfc2217://127.0.0.1\r\n");
        TWindowScan scan(QStringList{"vkrscaner"});
        const QString before = Stored(scan.w);
        QVERIFY(!scan.w.Commission->OpenConnection(csx));
        QCOMPARE(messages,
                 QStringList{QString("File \"%1\": 'rfc2217://127.0.0.1': the port must be a number "
                                     "from 1 to 65535 (rfc2217://HOST:PORT)")
                                 .arg(csx)});
        QCOMPARE(Stored(scan.w), before);
    }

    // A port named by its device path: kept as given through the window's scan, and the same
    // string scans in vkrscan.
    void devicePathKeptAndScanned() {
        TPtyBus bus;
        QVERIFY2(bus.Start(), bus.sim.Failure());
        const QByteArray cs =
            "provider=SERIAL_PORT;device=" + bus.sim.Pty().toLocal8Bit() + ";baudrate=38400";
        TWindowScan scan(QStringList{"vkrscaner"});
        scan.w.FScanOptions = QuickOptions();
        TfrWxCfgAll* chooser = Open(scan, cs);
        QVERIFY(chooser);
        auto* frame = qobject_cast<TfrCfgCsSerialPort*>(chooser->Current());
        QVERIFY(frame);
        QCOMPARE(frame->cbAFCP->DevicePath(), bus.sim.Pty());
        QCOMPARE(frame->cbAFCP->currentText(), bus.sim.Pty());
        QCOMPARE(Scan(scan), kBusModules);
        QCOMPARE(Stored(scan.w), QString::fromLocal8Bit(cs) + ";databits=8;dtr=True;rts=True");

        const vkrtest::TScanRun r = vkrtest::RunProgram(
            kScan, vkrtest::kQuickScan + QStringList{"--format", "json", QString::fromLocal8Bit(cs)}, {},
            kScanDeadlineMs);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.Json().object().value("modules").toArray().size(), kBusModules);
    }
};

QTEST_MAIN(TstWindowSettings)
#include "tst_window_settings.moc"
