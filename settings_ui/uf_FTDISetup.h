#pragma once
// The FTDI channel's settings dialog: baud rate, data bits, parity and stop bits of the
// adapter's line. What the adapter cannot carry, or what the channel refuses, is reported
// inside the dialog, which then stays open.

#include "comm/uci_ISerialPortInterface.h"
#include "settings_ui/uf_LineSetup.h"

#include <functional>

namespace vkr {

class TfFTDISetup : public TfLineSetup {
    Q_OBJECT
public:
    // apply takes the chosen settings (dtr and rts as current had them) or raises with the reason.
    using TApply = std::function<void(const TSerialLine&)>;

    TfFTDISetup(const QString& adapterName, const TSerialLine& current, TApply apply,
                QWidget* parent = nullptr);

    // The settings the controls show; raises EConvertError for a baud rate that is not a number.
    TSerialLine Settings() const;

protected:
    // A format the adapter cannot carry (7 or 8 data bits, 1 or 2 stop bits) is refused before apply.
    void Confirm() override;

private:
    TSerialLine current_;
    TApply apply_;
};

// The dialog for an adapter (its serial number, may be empty) filled with current; what the
// user confirms goes through apply. True when confirmed.
bool ShowFTDISetup(const QString& adapterName, const TSerialLine& current, const TfFTDISetup::TApply& apply,
                   QWidget* parent = nullptr);

} // namespace vkr
