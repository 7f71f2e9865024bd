#pragma once
// Settings frame of the COM-port channel: port, baud rate, data bits, DTR and RTS.
// Writes "provider=SERIAL_PORT;comport=..;baudrate=..;databits=..;dtr=..;rts=..", with
// "device=PATH" in place of "comport" for a string that named its port by the device path.

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uComPortSelector.h"
#include "settings_ui/uWxCI_Line_CfgFrame.h"

namespace vkr {

class TfrCfgCsSerialPort : public TfrCfgLine_CI {
    Q_OBJECT
public:
    // Bound to csNode, rows configured from kindNode (the description's "COM" element).
    TfrCfgCsSerialPort(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);

    void SetConnectionString(const TBytes& text) override;
    TBytes GetConnectionString() override;

    // pAll, pBr, cbBr and the DTR/RTS rows are the line frame's.
    TPanel* pPort;
    TComPortComboBox* cbAFCP;
    TPanel* pBdandDb;
    TPanel* pDb;
    QComboBox* cbDb;

protected:
    void Configure(const QDomElement& kindNode) override;
};

// The window half of the COM-port kind: this frame, its dialog, its options.
extern const TChannelKindUi kSerialPortUi;

} // namespace vkr
