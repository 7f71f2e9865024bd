/*
 * Implements the controls and the confirm cycle common to the line-settings dialogs. A derived
 * constructor builds the lists and the foot before laying them out, since AddLineRows and
 * StackForm use the widgets those steps create. On Ok, accept calls the derived Confirm, which
 * reads the lists back through ReadLineSettings; an Exception goes to the error line instead of
 * closing the dialog.
 */
#include "settings_ui/uf_LineSetup.h"

#include "platform/uExceptions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace vkr {

namespace {

const uint32_t kStandardRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                   38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

} // namespace

void SelectCode(QComboBox* list, int code) {
    const int i = list->findData(code);
    list->setCurrentIndex(i < 0 ? 0 : i);
}

int ListedCode(const QComboBox* list) {
    // With nothing selected the data is an invalid variant, which converts to 0.
    return list->currentData().toInt();
}

void TfLineSetup::MakeLineLists(uint32_t baudRate, int dataBits, int parity, int stopBits) {
    cbBaudRate = new QComboBox(this);
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    cbBaudRate->setEditable(true);
    for (uint32_t r : kStandardRates)
        cbBaudRate->addItem(QString::number(r));
    // Ten digits are enough for 4294967295, the largest 32-bit rate, but also let 9999999999
    // through; ShownBaudRate does the range check.
    cbBaudRate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,10}")), this));
    // The list is editable, so a rate it lacks, such as 250000, is still shown as it is.
    cbBaudRate->setCurrentText(QString::number(baudRate));

    cbDataBits = new QComboBox(this);
    cbDataBits->setObjectName(QStringLiteral("cbDataBits"));
    for (int b = 5; b <= 8; ++b)
        cbDataBits->addItem(QString::number(b), b);
    SelectCode(cbDataBits, dataBits);

    cbParity = new QComboBox(this);
    cbParity->setObjectName(QStringLiteral("cbParity"));
    const char* const parities[] = {"None", "Odd", "Even", "Mark", "Space"};
    // The position in the array is the parity code, so reordering the names would change the
    // codes.
    for (int p = 0; p < 5; ++p)
        cbParity->addItem(QString::fromLatin1(parities[p]), p);
    SelectCode(cbParity, parity);

    cbStopBits = new QComboBox(this);
    cbStopBits->setObjectName(QStringLiteral("cbStopBits"));
    // The data is a code, not a count: 1 means one and a half stop bits.
    cbStopBits->addItem(QStringLiteral("1"), 0);
    cbStopBits->addItem(QStringLiteral("1.5"), 1);
    cbStopBits->addItem(QStringLiteral("2"), 2);
    SelectCode(cbStopBits, stopBits);
}

void TfLineSetup::MakeFoot() {
    lError = new QLabel(this);
    lError->setObjectName(QStringLiteral("lError"));
    lError->setWordWrap(true);
    lError->setStyleSheet(QStringLiteral("color: #b00000"));
    lError->hide();

    bButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so Ok runs Confirm before anything closes.
    connect(bButtons, &QDialogButtonBox::accepted, this, &TfLineSetup::accept);
    connect(bButtons, &QDialogButtonBox::rejected, this, &TfLineSetup::reject);
}

void TfLineSetup::AddLineRows(QFormLayout* form) const {
    form->addRow(QStringLiteral("Bits per second:"), cbBaudRate);
    form->addRow(QStringLiteral("Data bits:"), cbDataBits);
    form->addRow(QStringLiteral("Parity:"), cbParity);
    form->addRow(QStringLiteral("Stop bits:"), cbStopBits);
}

void TfLineSetup::StackForm(QFormLayout* form) {
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(lError);
    top->addWidget(bButtons);
}

uint32_t TfLineSetup::ShownBaudRate() const {
    bool ok = false;
    const QString text = cbBaudRate->currentText().trimmed();
    const qulonglong baud = text.toULongLong(&ok);
    // The text is parsed as 64 bits and checked before the cast; otherwise 4294967296 would wrap
    // to 0. Empty text fails the conversion and is refused as well.
    if (!ok || baud > 0xFFFFFFFFull)
        throw EConvertError(QStringLiteral("'%1' is not a valid baud rate").arg(text));
    return static_cast<uint32_t>(baud);
}

QString TfLineSetup::ErrorText() const {
    // isHidden looks at the label's own flag, so the text is also returned while the dialog itself
    // is not on screen.
    return lError->isHidden() ? QString() : lError->text();
}

void TfLineSetup::accept() {
    try {
        Confirm();
    } catch (const Exception& e) {
        lError->setText(e.Message());
        lError->show();
        // Returning without QDialog::accept is what keeps the dialog open for a correction.
        return;
    }
    lError->clear();
    lError->hide();
    QDialog::accept();
}

} // namespace vkr
