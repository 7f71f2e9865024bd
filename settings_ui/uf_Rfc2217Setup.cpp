#include "settings_ui/uf_Rfc2217Setup.h"

#include "platform/uExceptions.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vkr {

namespace {

const uint32_t kRfcStandardRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                      38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

void RfcSelectData(QComboBox* cb, int value) {
    const int i = cb->findData(value);
    cb->setCurrentIndex(i < 0 ? 0 : i);
}

} // namespace

TfRfc2217Setup::TfRfc2217Setup(const TRfc2217Settings& current, TApply apply, QWidget* parent)
    : QDialog(parent), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("fRfc2217Setup"));
    setWindowTitle(QStringLiteral("RFC 2217 %1:%2 Properties").arg(current.host).arg(current.port));

    eHost = new QLineEdit(current.host, this);
    eHost->setObjectName(QStringLiteral("eHost"));
    sePort = new QSpinBox(this);
    sePort->setObjectName(QStringLiteral("sePort"));
    sePort->setRange(0, 65535);
    sePort->setValue(current.port);

    cbBaudRate = new QComboBox(this);
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    cbBaudRate->setEditable(true);
    for (uint32_t r : kRfcStandardRates)
        cbBaudRate->addItem(QString::number(r));
    cbBaudRate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,10}")), this));
    cbBaudRate->setCurrentText(QString::number(current.baudRate));

    cbDataBits = new QComboBox(this);
    cbDataBits->setObjectName(QStringLiteral("cbDataBits"));
    for (int b = 5; b <= 8; ++b)
        cbDataBits->addItem(QString::number(b), b);
    RfcSelectData(cbDataBits, current.dataBits);

    cbParity = new QComboBox(this);
    cbParity->setObjectName(QStringLiteral("cbParity"));
    const char* const parities[] = {"None", "Odd", "Even", "Mark", "Space"};
    for (int p = 0; p < 5; ++p)
        cbParity->addItem(QString::fromLatin1(parities[p]), p);
    RfcSelectData(cbParity, current.parity);

    cbStopBits = new QComboBox(this);
    cbStopBits->setObjectName(QStringLiteral("cbStopBits"));
    cbStopBits->addItem(QStringLiteral("1"), 0);
    cbStopBits->addItem(QStringLiteral("1.5"), 1);
    cbStopBits->addItem(QStringLiteral("2"), 2);
    RfcSelectData(cbStopBits, current.stopBits);

    lError = new QLabel(this);
    lError->setObjectName(QStringLiteral("lError"));
    lError->setWordWrap(true);
    lError->setStyleSheet(QStringLiteral("color: #b00000"));
    lError->hide();

    bButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bButtons, &QDialogButtonBox::accepted, this, &TfRfc2217Setup::accept);
    connect(bButtons, &QDialogButtonBox::rejected, this, &TfRfc2217Setup::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host IP:"), eHost);
    form->addRow(QStringLiteral("Port:"), sePort);
    form->addRow(QStringLiteral("Bits per second:"), cbBaudRate);
    form->addRow(QStringLiteral("Data bits:"), cbDataBits);
    form->addRow(QStringLiteral("Parity:"), cbParity);
    form->addRow(QStringLiteral("Stop bits:"), cbStopBits);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(lError);
    top->addWidget(bButtons);
}

TRfc2217Settings TfRfc2217Setup::Settings() const {
    TRfc2217Settings s;
    s.host = eHost->text();
    s.port = static_cast<uint16_t>(sePort->value());
    bool ok = false;
    const QString text = cbBaudRate->currentText().trimmed();
    const qulonglong baud = text.toULongLong(&ok);
    if (!ok || baud > 0xFFFFFFFFull)
        throw EConvertError(QStringLiteral("'%1' is not a valid baud rate").arg(text));
    s.baudRate = static_cast<uint32_t>(baud);
    s.dataBits = static_cast<uint8_t>(cbDataBits->currentData().toInt());
    s.parity = static_cast<uint8_t>(cbParity->currentData().toInt());
    s.stopBits = static_cast<uint8_t>(cbStopBits->currentData().toInt());
    return s;
}

QString TfRfc2217Setup::ErrorText() const {
    return lError->isHidden() ? QString() : lError->text();
}

void TfRfc2217Setup::accept() {
    try {
        const TRfc2217Settings s = Settings();
        if (apply_) apply_(s);
    } catch (const Exception& e) {
        lError->setText(e.Message());
        lError->show();
        return;
    }
    lError->clear();
    lError->hide();
    QDialog::accept();
}

bool ShowRfc2217Setup(const TRfc2217Settings& current, const TfRfc2217Setup::TApply& apply, QWidget* parent) {
    if (!parent) parent = QApplication::activeWindow();
    TfRfc2217Setup dlg(current, apply, parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace vkr
