#pragma once
// Settings frame of the COM-port channel: port, baud rate, data bits, DTR and RTS.
// Writes "provider=SERIAL_PORT;comport=..;baudrate=..;databits=..;dtr=..;rts=..".

#include "settings_ui/uComPortSelector.h"
#include "settings_ui/uWxCI_CfgFrame.h"

#include <QCheckBox>
#include <QComboBox>

namespace vkr {

class TfrCfgCsSerialPort : public TfrWxCfg_CI {
    Q_OBJECT
public:
    // Bound to csNode, rows configured from kindNode (the description's "COM" element).
    TfrCfgCsSerialPort(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);

    void SetConnectionString(const TBytes& text) override;
    TBytes GetConnectionString() override;

    TPanel* pPort;
    TComPortComboBox* cbAFCP;
    TPanel* pAll;
    TPanel* pBdandDb;
    TPanel* pBr;
    QComboBox* cbBr;
    TPanel* pDb;
    QComboBox* cbDb;
    TPanel* pDTRandTRS;
    TPanel* pDTR;
    QCheckBox* cbDTR;
    TPanel* pRTS;
    QCheckBox* cbRTS;

protected:
    void Configure(const QDomElement& kindNode) override;

private:
    void LayOut();
};

} // namespace vkr
