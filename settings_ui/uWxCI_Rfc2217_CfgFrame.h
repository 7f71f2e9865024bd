#pragma once
// Settings frame of the RFC 2217 client channel: the converter's host and port, the baud rate
// it sets on its line, DTR and RTS. Writes
// "provider=RFC2217_CLIENT;host=..;port=..;baudrate=..;dtr=..;rts=..", followed by the entries
// of the string it read that it has no control for (data bits, parity, stop bits, ...).

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uIntEdit.h"
#include "settings_ui/uWxCI_Line_CfgFrame.h"

#include <QLineEdit>

namespace vkr {

constexpr int kDefaultRfc2217Port = 2217;

class TfrCfgSpRfc2217Client : public TfrCfgLine_CI {
    Q_OBJECT
public:
    // Bound to csNode, rows configured from kindNode (the description's "RFC2217" element).
    TfrCfgSpRfc2217Client(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);

    void SetConnectionString(const TBytes& text) override;
    TBytes GetConnectionString() override;

    // pAll, pBr, cbBr and the DTR/RTS rows are the line frame's.
    TPanel* pIP;
    QLineEdit* eIP;
    TPanel* pPortAndBr;
    TPanel* pPort;
    TIntEdit* iePort;

protected:
    void Configure(const QDomElement& kindNode) override;
};

// The window half of the RFC 2217 client kind: this frame, its dialog, its options.
extern const TChannelKindUi kRfc2217ClientUi;

} // namespace vkr
