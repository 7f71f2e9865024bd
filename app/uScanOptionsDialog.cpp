/*
 * Builds the scan options dialog, fills its controls from a set of options and reads them back
 * into one. Show() carries options into the controls and Options() carries them out again,
 * starting from the set given at construction. Changes to the address range or the characters run
 * UpdateFault(), which shows what is wrong and disables OK until it is put right.
 */
#include "app/uScanOptionsDialog.h"

#include "tools/vkrscan/uScanReport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vkr {

namespace {

QSpinBox* spin(QWidget* parent, const char* name, int low, int high, const QString& suffix = {}) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    // The range must be set before any value: a new spin box goes from 0 to 99 and would clamp
    // larger ones. Options outside the range are clamped too, so a timeout of 0 would show as 1.
    s->setRange(low, high);
    s->setSuffix(suffix);
    return s;
}
} // namespace

TfScanOptions::TfScanOptions(const TScanOptions& options, QWidget* parent) : QDialog(parent), base_(options) {
    setObjectName(QStringLiteral("fScanOptions"));
    setWindowTitle(QStringLiteral("Scan options"));
    const QString ms = QStringLiteral(" ms");
    seFirstTornex = spin(this, "seFirstTornex", 0, kTornexLastAddress);
    seLastTornex = spin(this, "seLastTornex", 0, kTornexLastAddress);
    seTornexTimeout = spin(this, "seTornexTimeout", 1, kScanOptionMaxMs, ms);
    seRetries = spin(this, "seRetries", 0, kScanOptionMaxRetries);
    seVkrWait = spin(this, "seVkrWait", 1, kScanOptionMaxMs, ms);
    cbAutoTiming = new QCheckBox(QStringLiteral("auto: deadlines fitted to the line"), this);
    cbAutoTiming->setObjectName(QStringLiteral("cbAutoTiming"));
    eVkrChars = new QLineEdit(this);
    eVkrChars->setObjectName(QStringLiteral("eVkrChars"));
    // Longer text is cut to this length, whether typed or set by Show().
    eVkrChars->setMaxLength(int(qstrlen(VkrAddressChars)));
    lFault = new QLabel(this);
    lFault->setObjectName(QStringLiteral("lFault"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("TORNEX first address:"), seFirstTornex);
    form->addRow(QStringLiteral("TORNEX last address:"), seLastTornex);
    form->addRow(QStringLiteral("TORNEX timeout:"), seTornexTimeout);
    form->addRow(QStringLiteral("Retries at a silent address:"), seRetries);
    form->addRow(QStringLiteral("VKR wait:"), seVkrWait);
    form->addRow(QStringLiteral("Timing:"), cbAutoTiming);
    form->addRow(QStringLiteral("VKR characters:"), eVkrChars);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    bOk = buttons->button(QDialogButtonBox::Ok);
    bDefaults = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The reset role does not close the dialog. Only the controls change, so fields of base_
    // without a control keep the caller's values.
    connect(bDefaults, &QPushButton::clicked, this, [this] { Show(TScanOptions()); });

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(lFault);
    lay->addWidget(buttons);

    // Only the controls that Fault() reads are connected; the limits of the other spin boxes are
    // enough for them.
    for (QSpinBox* s : {seFirstTornex, seLastTornex})
        connect(s, &QSpinBox::valueChanged, this, &TfScanOptions::UpdateFault);
    connect(eVkrChars, &QLineEdit::textChanged, this, &TfScanOptions::UpdateFault);
    Show(options);
}

void TfScanOptions::Show(const TScanOptions& o) {
    seFirstTornex->setValue(o.firstTornex);
    seLastTornex->setValue(o.lastTornex);
    seTornexTimeout->setValue(o.tornexTimeoutMs);
    seRetries->setValue(o.retries);
    seVkrWait->setValue(int(o.vkrWaitMs));
    cbAutoTiming->setChecked(o.autoTiming);
    eVkrChars->setText(QString::fromLatin1(o.vkrChars));
    eVkrChars->setCursorPosition(0); // the list's start in view, not its end
    // Signals fire only when a value really changes, and they fire midway: a new first address may
    // briefly stand above the old last one. This call settles the message and the button once
    // everything is set.
    UpdateFault();
}

TScanOptions TfScanOptions::Options() const {
    // Starting from base_ keeps the options that have no control. Nothing is validated here, so
    // Fault() has to be empty for the result to be a valid set.
    TScanOptions o = base_;
    o.firstTornex = seFirstTornex->value();
    o.lastTornex = seLastTornex->value();
    o.tornexTimeoutMs = seTornexTimeout->value();
    o.retries = seRetries->value();
    o.vkrWaitMs = uint32_t(seVkrWait->value());
    o.autoTiming = cbAutoTiming->isChecked();
    o.vkrChars = eVkrChars->text().toLatin1();
    return o;
}

QString TfScanOptions::Fault() const {
    if (seFirstTornex->value() > seLastTornex->value())
        return QStringLiteral("The first TORNEX address is above the last.");
    // The parsed characters are thrown away; only the error text matters here.
    QByteArray chars;
    QString error;
    if (!cli::ParseVkrChars(eVkrChars->text(), chars, error, QString())) return error;
    return {};
}

void TfScanOptions::UpdateFault() {
    const QString fault = Fault();
    lFault->setText(fault);
    lFault->setVisible(!fault.isEmpty());
    bOk->setEnabled(fault.isEmpty());
}

} // namespace vkr
