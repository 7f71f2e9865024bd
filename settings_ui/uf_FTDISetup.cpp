/*
 * Shows an adapter's line settings and passes the confirmed ones to a callback. The constructor
 * fills the shared lists from the current settings, Settings reads them back over a copy of those,
 * and Confirm checks the result before calling apply. An exception from either the checks or apply
 * keeps the dialog open.
 */
#include "settings_ui/uf_FTDISetup.h"

#include "platform/uExceptions.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>

namespace vkr {

TfFTDISetup::TfFTDISetup(const QString& adapterName, const TSerialLine& current, TApply apply,
                         QWidget* parent)
    : TfLineSetup(parent), current_(current), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("fFTDISetup"));
    setWindowTitle(adapterName.isEmpty() ? QStringLiteral("FTDI Properties")
                                         : QStringLiteral("FTDI %1 Properties").arg(adapterName));
    MakeLineLists(current.baud, current.dataBits, current.parity, current.stopBits);
    MakeFoot();
    auto* form = new QFormLayout;
    AddLineRows(form);
    StackForm(form);
}

TSerialLine TfFTDISetup::Settings() const {
    // The lists' fields under the names ReadLineSettings fills.
    struct {
        // ReadLineSettings assigns by member name, and TSerialLine calls its rate baud, so the
        // values pass through this struct.
        uint32_t baudRate;
        uint8_t dataBits, parity, stopBits;
    } shown{};
    ReadLineSettings(shown);
    // Starting from the copy preserves the fields that have no control.
    TSerialLine s = current_;
    s.baud = shown.baudRate;
    s.dataBits = shown.dataBits;
    s.parity = shown.parity;
    s.stopBits = shown.stopBits;
    return s;
}

void TfFTDISetup::Confirm() {
    const TSerialLine s = Settings();
    if (s.baud == 0) throw EConvertError(QStringLiteral("Baud rate 0 is not valid"));
    // What FT_SetDataCharacteristics takes.
    if (s.dataBits != 7 && s.dataBits != 8)
        throw EConvertError(QStringLiteral("An FTDI adapter carries 7 or 8 data bits"));
    if (s.stopBits == kStopBitsOneAndHalf)
        throw EConvertError(QStringLiteral("An FTDI adapter sends 1 or 2 stop bits"));
    // With an empty callback the dialog still closes as accepted, but the settings go nowhere.
    if (apply_) apply_(s);
}

bool ShowFTDISetup(const QString& adapterName, const TSerialLine& current, const TfFTDISetup::TApply& apply,
                   QWidget* parent) {
    if (!parent) parent = QApplication::activeWindow();
    TfFTDISetup dlg(adapterName, current, apply, parent);
    // exec blocks until the dialog closes, so the dialog can live on the stack.
    return dlg.exec() == QDialog::Accepted;
}

} // namespace vkr
