/*
 * Builds the TCP settings dialog and runs it modally through Execute. Edits only enable Apply; OK
 * and Apply copy the controls into the F fields through TakeValues and set FAccepted. Execute
 * hands out those copies rather than the live controls, so edits made after the last Apply are
 * dropped when the user cancels.
 */
#include "settings_ui/uf_TCPSetup.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <memory>

namespace vkr {

// SetCaptions reads these variables when a dialog is built, so a changed text shows up in the next
// dialog, not in one already open.
QString rsTcpRemote = QStringLiteral("Remote");
QString rsTcpLocal = QStringLiteral("Local");
QString rsTcpHostIP = QStringLiteral("Host IP");
QString rsTcpPort = QStringLiteral("Port");
QString rsTcpLocalPort = QStringLiteral("Local port");
QString rsTcpAutoLocalPort = QStringLiteral("Automatic local port");
QString rsTcpOK = QStringLiteral("OK");
QString rsTcpCancel = QStringLiteral("Cancel");
QString rsTcpApply = QStringLiteral("Apply");

namespace {

// Ports are 16-bit: the spin edits refuse entries outside 0..65535 rather than wrap them.
QSpinBox* PortEdit(QWidget* parent, const char* name) {
    auto* e = new QSpinBox(parent);
    e->setObjectName(QLatin1String(name));
    e->setRange(0, 65535);
    e->setGeometry(8, 16, 121, 22);
    return e;
}

QPushButton* Button(QWidget* parent, const char* name, int left) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(left, 6, 75, 25);
    b->setAutoDefault(false); // Enter in an edit does not close the dialog
    return b;
}

} // namespace

TfTCPIPDialog::TfTCPIPDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fTCPIPDialog"));
    setWindowTitle(QStringLiteral("Configuration"));
    // CustomizeWindowHint turns off the default title bar buttons, leaving just those listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(343, 206);

    pcPage = new QTabWidget(this);
    pcPage->setObjectName(QStringLiteral("pcPage"));
    pcPage->setGeometry(8, 8, 327, 160);

    tsClient = new QWidget;
    tsClient->setObjectName(QStringLiteral("tsClient"));
    // The tab takes ownership of the page, which was created without a parent. Its caption stays
    // empty until SetCaptions.
    pcPage->addTab(tsClient, QString());
    gbHost = new QGroupBox(tsClient);
    gbHost->setObjectName(QStringLiteral("gbHost"));
    gbHost->setGeometry(8, 8, 296, 49);
    txtHost = new QLineEdit(gbHost);
    txtHost->setObjectName(QStringLiteral("txtHost"));
    txtHost->setGeometry(8, 16, 280, 21);
    gbPort = new QGroupBox(tsClient);
    gbPort->setObjectName(QStringLiteral("gbPort"));
    gbPort->setGeometry(8, 64, 145, 49);
    sePort = PortEdit(gbPort, "sePort");

    tsServer = new QWidget;
    tsServer->setObjectName(QStringLiteral("tsServer"));
    pcPage->addTab(tsServer, QString());
    gbLocPort = new QGroupBox(tsServer);
    gbLocPort->setObjectName(QStringLiteral("gbLocPort"));
    gbLocPort->setGeometry(8, 32, 145, 49);
    seListenPort = PortEdit(gbLocPort, "seListenPort");
    chLocalPort = new QCheckBox(tsServer);
    chLocalPort->setObjectName(QStringLiteral("chLocalPort"));
    chLocalPort->setGeometry(8, 16, 145, 17);
    // The box starts hidden and unchecked, so TakeValues reads the local port from seListenPort
    // unless code checks it.
    chLocalPort->setVisible(false);
    pcPage->setCurrentIndex(0);

    pBottom = new QWidget(this);
    pBottom->setObjectName(QStringLiteral("pBottom"));
    // The strip starts at 206 - 36 = 170, two pixels below the tab control, which ends at 168.
    pBottom->setGeometry(0, height() - 36, width(), 36);
    cmdOK = Button(pBottom, "cmdOK", 101);
    cmdCancel = Button(pBottom, "cmdCancel", 181);
    cmdAply = Button(pBottom, "cmdAply", 261);
    cmdAply->setEnabled(false);

    // Connected after the controls are set up, so that building them does not enable Apply.
    connect(txtHost, &QLineEdit::textChanged, this, [this] { txtHostChange(); });
    connect(sePort, &QSpinBox::textChanged, this, [this] { sePortChange(); });
    connect(seListenPort, &QSpinBox::textChanged, this, [this] { seListenPortChange(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOKClick(); });
    connect(cmdAply, &QPushButton::clicked, this, [this] { cmdAplyClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancelClick(); });
    connect(chLocalPort, &QCheckBox::clicked, this, [this] { chLocalPortClick(); });

    SetCaptions();
    FormCreate();
}

// Finds the tabs by page widget instead of by number, so the captions do not depend on the tab
// order.
void TfTCPIPDialog::SetCaptions() {
    pcPage->setTabText(pcPage->indexOf(tsClient), rsTcpRemote);
    pcPage->setTabText(pcPage->indexOf(tsServer), rsTcpLocal);
    gbHost->setTitle(rsTcpHostIP);
    gbPort->setTitle(rsTcpPort);
    gbLocPort->setTitle(rsTcpLocalPort);
    chLocalPort->setText(rsTcpAutoLocalPort);
    cmdOK->setText(rsTcpOK);
    cmdCancel->setText(rsTcpCancel);
    cmdAply->setText(rsTcpApply);
}

bool TfTCPIPDialog::Execute(const QString& caption, QString& host, uint16_t& port) {
    auto dlg = std::make_unique<TfTCPIPDialog>(nullptr);
    // Execute has no local port to give back, so the Local page is hidden.
    dlg->pcPage->setTabVisible(dlg->pcPage->indexOf(dlg->tsServer), false);
    dlg->SetCaptions();
    dlg->setWindowTitle(caption);
    dlg->txtHost->setText(host);
    dlg->sePort->setValue(port);
    // Filling in the host and port fires the change handlers, which enable Apply; it has to be
    // disabled again before the user sees the dialog.
    dlg->cmdAply->setEnabled(false);
    dlg->FAccepted = false;
    dlg->exec();
    // The flag decides, not the result of exec. If the user applies port 5000, types 6000 and
    // cancels, the caller gets true and 5000.
    const bool accepted = dlg->FAccepted;
    if (accepted) {
        host = dlg->FHost;
        port = dlg->FPort;
    }
    return accepted;
}

void TfTCPIPDialog::FormCreate() {
    FAccepted = false;
}

// Copies the controls into the F fields, the one place where they are filled. Text that is not a
// number from 0 to 65535 gives port 0.
void TfTCPIPDialog::TakeValues() {
    FHost = txtHost->text();
    bool ok = false;
    const int p = sePort->cleanText().toInt(&ok);
    FPort = ok && p >= 0 && p <= 65535 ? static_cast<uint16_t>(p) : 0;
    if (chLocalPort->isChecked()) {
        // A checked box means an automatic port, stored as 0 whatever seListenPort shows.
        FLocalPort = 0;
    } else {
        const int lp = seListenPort->cleanText().toInt(&ok);
        FLocalPort = ok && lp >= 0 && lp <= 65535 ? static_cast<uint16_t>(lp) : 0;
    }
}

void TfTCPIPDialog::txtHostChange() {
    cmdAply->setEnabled(true);
}
void TfTCPIPDialog::sePortChange() {
    cmdAply->setEnabled(true);
}
void TfTCPIPDialog::seListenPortChange() {
    cmdAply->setEnabled(true);
}

void TfTCPIPDialog::cmdOKClick() {
    FAccepted = true;
    // The values are taken before accept ends the modal loop, because Execute reads them as soon
    // as exec returns.
    TakeValues();
    accept();
}

void TfTCPIPDialog::cmdAplyClick() {
    FAccepted = true;
    TakeValues();
    // Stays disabled until the next edit, which shows that the current values have been taken.
    cmdAply->setEnabled(false);
}

// Leaves FAccepted alone, so an earlier Apply still counts.
void TfTCPIPDialog::cmdCancelClick() {
    reject();
}

void TfTCPIPDialog::chLocalPortClick() {
    // The port edit is usable only while the automatic choice is off. The clicked signal comes
    // from the user's clicks, so setChecked in code does not bring control here.
    seListenPort->setEnabled(!chLocalPort->isChecked());
}

} // namespace vkr
