#pragma once
// Settings frame of the TCP client channel: the converter's host address and port.
// Writes "provider=TCP_CLIENT;host=..;port=..".

#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uIntEdit.h"
#include "settings_ui/uWxCI_CfgFrame.h"

#include <QLineEdit>

namespace vkr {

// The address eIP shows until the description or a connection string gives one.
extern const char kDefaultConverterHost[]; // "127.0.0.1"
constexpr int kDefaultConverterPort = 10001;
// The largest port the edit takes: the TCP channel refuses anything above.
constexpr int kMaxConverterPort = 65535;

class TfrCfgSpTcpClient : public TfrWxCfg_CI {
    Q_OBJECT
public:
    // Bound to csNode, rows configured from kindNode (the description's "TCP" element).
    TfrCfgSpTcpClient(QWidget* owner, const QDomElement& csNode, const QDomElement& kindNode);

    void SetConnectionString(const TBytes& text) override;
    TBytes GetConnectionString() override;

    TPanel* pIP;
    QLineEdit* eIP;
    TPanel* pPort;
    TIntEdit* iePort;

protected:
    void Configure(const QDomElement& kindNode) override;
};

// The window half of the TCP client kind: this frame, its dialog, its options.
extern const TChannelKindUi kTcpClientUi;

} // namespace vkr
