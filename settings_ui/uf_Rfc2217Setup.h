#pragma once
// The settings dialog of an RFC 2217 channel: the converter's host and port and the line it
// sets there (baud rate, data bits, parity, stop bits). A value the channel refuses is
// reported inside the dialog, which then stays open.

#include "settings_ui/uf_LineSetup.h"
#include "tcp/uci_IRfc2217ClientInterface.h"

#include <QString>
#include <functional>

class QLineEdit;
class QSpinBox;

namespace vkr {

class TfRfc2217Setup : public TfLineSetup {
    Q_OBJECT
public:
    // apply takes the chosen settings or raises with the reason.
    using TApply = std::function<void(const TRfc2217Settings&)>;

    TfRfc2217Setup(const TRfc2217Settings& current, TApply apply, QWidget* parent = nullptr);

    // The settings the controls show; raises EConvertError for a baud rate that is not a number.
    TRfc2217Settings Settings() const;

    // The line's lists, lError and bButtons are the line dialog's.
    QLineEdit* eHost;
    QSpinBox* sePort;

protected:
    void Confirm() override;

private:
    TApply apply_;
};

// Shows the dialog filled with current; what the user confirms goes through apply. True when
// confirmed.
bool ShowRfc2217Setup(const TRfc2217Settings& current, const TfRfc2217Setup::TApply& apply,
                      QWidget* parent = nullptr);

} // namespace vkr
