#pragma once
// Settings frame of the FTDI USB channel: the attached adapters (from the D2XX library), the
// adapter's serial number and the baud rate. Writes "provider=FTD_USB;serial_number=..;baudrate=..".

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uWxCI_CfgFrame.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <functional>

namespace vkr {

// The D2XX device listing the frame uses; replaceable so that tests can play the library.
struct TFtdiDeviceListing {
    // Number of attached devices, -1 on failure.
    std::function<int32_t()> deviceCount;
    // Text of device index into buffer; length: capacity in, text length out; 0 on success.
    std::function<int32_t(int32_t index, char* buffer, int32_t& length)> getDescription;
    std::function<int32_t(int32_t index, char* buffer, int32_t& length)> getSerialNumber;
};
// The listing of the D2XX binding.
TFtdiDeviceListing SystemFtdiDeviceListing();
// Replaces the listing used from now on; an empty one (no functions) restores the system's.
// Returns the previous one.
TFtdiDeviceListing SetFtdiDeviceListing(TFtdiDeviceListing listing);

class TfrCfgCsFTDI : public TfrWxCfg_CI {
    Q_OBJECT
public:
    // Bound to csNode, rows configured from kindNode (the description's "USB" element).
    TfrCfgCsFTDI(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);

    void SetConnectionString(const TBytes& text) override;
    TBytes GetConnectionString() override;

    // Lists the attached devices by description; selects none.
    void RefreshDevices();
    void bRefreshClick();
    // The chosen device's serial number into eSerial (empty when it cannot be read).
    void cbFTDUSBDevChange();

    TPanel* pFTDUSBDev;
    QComboBox* cbFTDUSBDev;
    TPanel* pAll;
    TPanel* pSerialandBr;
    TPanel* pSerial;
    QLineEdit* eSerial;
    TPanel* pBr;
    QComboBox* cbBr;
    QPushButton* bRefresh;

protected:
    void Configure(const QDomElement& kindNode) override;
    void FinalStep() override { RefreshDevices(); }

private:
    void LayOut();
};

// The window half of the FTDI USB kind: this frame, its dialog, its options.
extern const TChannelKindUi kFtdiUi;

} // namespace vkr
