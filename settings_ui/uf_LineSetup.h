#pragma once
// What the line-settings dialogs (COM port, RFC 2217) share: the baud-rate, data-bits, parity
// and stop-bits lists, the error line under the form and Ok/Cancel. A refusal of what the user
// confirms is reported in the error line and the dialog stays open.

#include <QDialog>
#include <QString>
#include <cstdint>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;

namespace vkr {

// Selects the entry whose data is code; none: the first entry.
void SelectCode(QComboBox* list, int code);
// The selected entry's data.
int ListedCode(const QComboBox* list);

class TfLineSetup : public QDialog {
    Q_OBJECT
public:
    QString ErrorText() const;

    QComboBox* cbBaudRate; // editable, digits only
    QComboBox* cbDataBits; // 5 .. 8
    QComboBox* cbParity;   // parity codes 0 none .. 4 space
    QComboBox* cbStopBits; // stop-bits codes 0 one, 1 one and a half, 2 two
    QLabel* lError;
    QDialogButtonBox* bButtons;

public slots:
    // Confirm(); closes unless it raised.
    void accept() override;

protected:
    explicit TfLineSetup(QWidget* parent) : QDialog(parent) {}

    // The steps of the derived constructor, in this order (it is the tab order): the controls
    // before the lists, MakeLineLists, the controls after them, MakeFoot, then the form
    // (AddLineRows among its rows) and StackForm.
    // The four lists showing the given values; a code a list lacks selects its first entry.
    void MakeLineLists(uint32_t baudRate, int dataBits, int parity, int stopBits);
    // The error line (hidden until a refusal, wrapped, dark red) and the buttons.
    void MakeFoot();
    // "Bits per second:", "Data bits:", "Parity:" and "Stop bits:".
    void AddLineRows(QFormLayout* form) const;
    // form, then the error line and the buttons under it.
    void StackForm(QFormLayout* form);

    // The line settings the lists show into s (a settings struct with baudRate, dataBits,
    // parity and stopBits); raises EConvertError for a baud rate that is not a number.
    template <class S> void ReadLineSettings(S& s) const {
        s.baudRate = ShownBaudRate();
        s.dataBits = static_cast<uint8_t>(ListedCode(cbDataBits));
        s.parity = static_cast<uint8_t>(ListedCode(cbParity));
        s.stopBits = static_cast<uint8_t>(ListedCode(cbStopBits));
    }
    uint32_t ShownBaudRate() const;

    // Checks and applies the settings the dialog shows; raises with the reason to refuse them.
    virtual void Confirm() = 0;
};

} // namespace vkr
