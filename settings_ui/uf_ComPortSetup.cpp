/*
 * Edits the line settings of a COM port by adding a flow control list to the shared line dialog.
 * On Ok the inherited accept calls Confirm, which reads the controls, checks the format and hands
 * the settings to apply. An exception on that path leaves the dialog open with its message.
 */
#include "settings_ui/uf_ComPortSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>

namespace vkr {

TfComPortSetup::TfComPortSetup(const QString& portName, const TComLineSettings& current, TApply apply,
                               QWidget* parent)
    : TfLineSetup(parent), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("%1 Properties").arg(portName));
    setObjectName(QStringLiteral("fComPortSetup"));

    MakeLineLists(current.baudRate, current.dataBits, current.parity, current.stopBits);
    cbFlowControl = new QComboBox(this);
    cbFlowControl->setObjectName(QStringLiteral("cbFlowControl"));
    cbFlowControl->addItem(QStringLiteral("Xon / Xoff"), int(TFlowControl::XonXoff));
    cbFlowControl->addItem(QStringLiteral("Hardware"), int(TFlowControl::RtsCts));
    cbFlowControl->addItem(QStringLiteral("None"), int(TFlowControl::None));
    // The lists carry the enum value as item data, so their order on screen is free to differ from
    // the enum's.
    SelectCode(cbFlowControl, int(current.flowControl));
    MakeFoot();

    auto* form = new QFormLayout;
    AddLineRows(form);
    form->addRow(QStringLiteral("Flow control:"), cbFlowControl);
    StackForm(form);
}

TComLineSettings TfComPortSetup::Settings() const {
    TComLineSettings s;
    ReadLineSettings(s);
    s.flowControl = static_cast<TFlowControl>(ListedCode(cbFlowControl));
    return s;
}

void TfComPortSetup::Confirm() {
    const TComLineSettings s = Settings();
    const QString bad = CheckLineFormat(s);
    if (!bad.isEmpty()) throw EConvertError(bad);
    // Runs last, so apply sees only settings that passed the format check.
    if (apply_) apply_(s);
}

bool ShowComPortSetup(TComPort& port, const TfComPortSetup::TApply& apply, QWidget* parent) {
    if (!parent) parent = QApplication::activeWindow();
    // The fallback apply holds port by reference, which is sound because dlg ends before this
    // function returns.
    TfComPortSetup dlg(port.PortName(), port.LineSettings(),
                       apply ? apply : TfComPortSetup::TApply([&port](const TComLineSettings& s) {
                           port.SetLineSettings(s);
                       }),
                       parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace vkr
