#include "settings_ui/uChannelKindUi.h"

#include "platform/uConvert.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "settings_ui/uWxCI_Rfc2217_CfgFrame.h"
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

#include <QApplication>
#include <QThread>

namespace vkr {

const std::vector<const TChannelKindUi*>& ChannelKindUis() {
    static const std::vector<const TChannelKindUi*> kinds = {
        &kSerialPortUi,
        &kTcpClientUi,
        &kFtdiUi,
        &kRfc2217ClientUi,
    };
    return kinds;
}

const TChannelKindUi* ChannelKindUiOfProvider(const TBytes& provider) {
    const TBytes upper = AsciiUpper(provider);
    for (const TChannelKindUi* ui : ChannelKindUis())
        if (upper == ui->kind->providerName) return ui;
    return nullptr;
}

const TChannelKindUi* ChannelKindUiOfElement(const QString& xmlKind) {
    for (const TChannelKindUi* ui : ChannelKindUis())
        if (xmlKind == QLatin1String(ui->kind->xmlKind)) return ui;
    return nullptr;
}

bool OnWindowThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace vkr
