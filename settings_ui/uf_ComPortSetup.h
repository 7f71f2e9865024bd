#pragma once
// The line-settings dialog of a COM port: baud rate, data bits, parity, stop bits
// and flow control. A format the line cannot carry, or one the open port refuses,
// is reported inside the dialog, which then stays open.

#include "platform/uComPort.h"
#include "settings_ui/uf_LineSetup.h"

#include <functional>

namespace vkr {

class TfComPortSetup : public TfLineSetup {
    Q_OBJECT
public:
    // apply takes the chosen settings or raises with the reason.
    using TApply = std::function<void(const TComLineSettings&)>;

    TfComPortSetup(const QString& portName, const TComLineSettings& current, TApply apply,
                   QWidget* parent = nullptr);

    // The settings the controls show; raises EConvertError for a baud rate that is not a number.
    TComLineSettings Settings() const;

    // The line's lists, lError and bButtons are the line dialog's.
    QComboBox* cbFlowControl;

protected:
    // A format the line cannot carry is refused before apply.
    void Confirm() override;

private:
    TApply apply_;
};

// Shows the dialog for port, filled with its settings; applies what the user
// confirms through apply (the port's own SetLineSettings when empty). True when confirmed.
bool ShowComPortSetup(TComPort& port, const TfComPortSetup::TApply& apply = {}, QWidget* parent = nullptr);

} // namespace vkr
