/*
 * Puts a converter's host and port above the shared line lists and passes the whole set to apply.
 * Confirm runs inside the inherited accept, so an Exception from reading the controls or from
 * apply appears in the error line and the dialog stays open.
 */
#include "settings_ui/uf_Rfc2217Setup.h"

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace vkr {

TfRfc2217Setup::TfRfc2217Setup(const TRfc2217Settings& current, TApply apply, QWidget* parent)
    : TfLineSetup(parent), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("fRfc2217Setup"));
    setWindowTitle(QStringLiteral("RFC 2217 %1:%2 Properties").arg(current.host).arg(current.port));

    // Host and port are created before the lists so that Tab reaches them first.
    eHost = new QLineEdit(current.host, this);
    eHost->setObjectName(QStringLiteral("eHost"));
    sePort = new QSpinBox(this);
    sePort->setObjectName(QStringLiteral("sePort"));
    // This range is what makes the cast to uint16_t in Settings lossless.
    sePort->setRange(0, 65535);
    sePort->setValue(current.port);
    MakeLineLists(current.baudRate, current.dataBits, current.parity, current.stopBits);
    MakeFoot();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host IP:"), eHost);
    form->addRow(QStringLiteral("Port:"), sePort);
    AddLineRows(form);
    StackForm(form);
}

TRfc2217Settings TfRfc2217Setup::Settings() const {
    TRfc2217Settings s;
    s.host = eHost->text();
    s.port = static_cast<uint16_t>(sePort->value());
    ReadLineSettings(s);
    return s;
}

void TfRfc2217Setup::Confirm() {
    const TRfc2217Settings s = Settings();
    // With an empty apply the dialog just closes as accepted, and the settings go nowhere.
    if (apply_) apply_(s);
}

bool ShowRfc2217Setup(const TRfc2217Settings& current, const TfRfc2217Setup::TApply& apply, QWidget* parent) {
    if (!parent) parent = QApplication::activeWindow();
    TfRfc2217Setup dlg(current, apply, parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace vkr
