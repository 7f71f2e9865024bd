#include "settings_ui/uf_ComPortSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QValidator>

namespace vkr {

namespace {

const uint32_t kStandardRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                   38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

template <class T> void selectData(QComboBox* cb, T value) {
    const int i = cb->findData(QVariant::fromValue(static_cast<int>(value)));
    cb->setCurrentIndex(i < 0 ? 0 : i);
}

} // namespace

TfComPortSetup::TfComPortSetup(const QString& portName, const TComLineSettings& current, TApply apply,
                               QWidget* parent)
    : QDialog(parent), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("%1 Properties").arg(portName));
    setObjectName(QStringLiteral("fComPortSetup"));

    cbBaudRate = new QComboBox(this);
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    cbBaudRate->setEditable(true);
    for (uint32_t r : kStandardRates)
        cbBaudRate->addItem(QString::number(r));
    cbBaudRate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,10}")), this));
    cbBaudRate->setCurrentText(QString::number(current.baudRate));

    cbDataBits = new QComboBox(this);
    cbDataBits->setObjectName(QStringLiteral("cbDataBits"));
    for (int b = 5; b <= 8; ++b)
        cbDataBits->addItem(QString::number(b), b);
    selectData(cbDataBits, current.dataBits);

    cbParity = new QComboBox(this);
    cbParity->setObjectName(QStringLiteral("cbParity"));
    const char* const parities[] = {"None", "Odd", "Even", "Mark", "Space"};
    for (int p = 0; p < 5; ++p)
        cbParity->addItem(QString::fromLatin1(parities[p]), p);
    selectData(cbParity, current.parity);

    cbStopBits = new QComboBox(this);
    cbStopBits->setObjectName(QStringLiteral("cbStopBits"));
    cbStopBits->addItem(QStringLiteral("1"), 0);
    cbStopBits->addItem(QStringLiteral("1.5"), 1);
    cbStopBits->addItem(QStringLiteral("2"), 2);
    selectData(cbStopBits, current.stopBits);

    cbFlowControl = new QComboBox(this);
    cbFlowControl->setObjectName(QStringLiteral("cbFlowControl"));
    cbFlowControl->addItem(QStringLiteral("Xon / Xoff"), int(TFlowControl::XonXoff));
    cbFlowControl->addItem(QStringLiteral("Hardware"), int(TFlowControl::RtsCts));
    cbFlowControl->addItem(QStringLiteral("None"), int(TFlowControl::None));
    selectData(cbFlowControl, current.flowControl);

    lError = new QLabel(this);
    lError->setObjectName(QStringLiteral("lError"));
    lError->setWordWrap(true);
    lError->setStyleSheet(QStringLiteral("color: #b00000"));
    lError->hide();

    bButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bButtons, &QDialogButtonBox::accepted, this, &TfComPortSetup::accept);
    connect(bButtons, &QDialogButtonBox::rejected, this, &TfComPortSetup::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Bits per second:"), cbBaudRate);
    form->addRow(QStringLiteral("Data bits:"), cbDataBits);
    form->addRow(QStringLiteral("Parity:"), cbParity);
    form->addRow(QStringLiteral("Stop bits:"), cbStopBits);
    form->addRow(QStringLiteral("Flow control:"), cbFlowControl);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(lError);
    top->addWidget(bButtons);
}

TComLineSettings TfComPortSetup::Settings() const {
    TComLineSettings s;
    bool ok = false;
    const QString text = cbBaudRate->currentText().trimmed();
    const qulonglong baud = text.toULongLong(&ok);
    if (!ok || baud > 0xFFFFFFFFull)
        throw EConvertError(QStringLiteral("'%1' is not a valid baud rate").arg(text));
    s.baudRate = static_cast<uint32_t>(baud);
    s.dataBits = static_cast<uint8_t>(cbDataBits->currentData().toInt());
    s.parity = static_cast<uint8_t>(cbParity->currentData().toInt());
    s.stopBits = static_cast<uint8_t>(cbStopBits->currentData().toInt());
    s.flowControl = static_cast<TFlowControl>(cbFlowControl->currentData().toInt());
    return s;
}

QString TfComPortSetup::ErrorText() const {
    return lError->isHidden() ? QString() : lError->text();
}

void TfComPortSetup::accept() {
    try {
        const TComLineSettings s = Settings();
        const QString bad = CheckLineFormat(s);
        if (!bad.isEmpty()) throw EConvertError(bad);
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

bool ShowComPortSetup(TComPort& port, const TfComPortSetup::TApply& apply, QWidget* parent) {
    if (!parent) parent = QApplication::activeWindow();
    TfComPortSetup dlg(port.PortName(), port.LineSettings(),
                       apply ? apply : TfComPortSetup::TApply([&port](const TComLineSettings& s) {
                           port.SetLineSettings(s);
                       }),
                       parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace vkr
