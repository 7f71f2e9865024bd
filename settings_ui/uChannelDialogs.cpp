#include "settings_ui/uChannelDialogs.h"

#include "comm/uChannelUi.h"
#include "platform/uLog.h"
#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "settings_ui/uf_ComPortSetup.h"
#include "settings_ui/uf_FTDISetup.h"
#include "settings_ui/uf_Rfc2217Setup.h"
#include "settings_ui/uf_TCPSetup.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace vkr {

namespace {
// A dialog needs the window thread of a widget application.
bool onWindowThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}
} // namespace

void InstallChannelDialogs() {
    SetComPortDialogHook([](TComPort& port, const std::function<void(const TComLineSettings&)>& apply) {
        return ShowComPortSetup(port, apply);
    });
    SetFtdiDialogHook([](uint32_t baudRate) {
        if (!onWindowThread()) return false;
        TfFTDIdialog dialog(QApplication::activeWindow());
        dialog.SetBaudRateText(QString::number(baudRate));
        return dialog.exec() == QDialog::Accepted;
    });
    SetTcpDialogHook([](const QString& caption, QString& host, uint16_t& port) {
        return TfTCPIPDialog::Execute(caption, host, port);
    });
    SetRfc2217DialogHook([](const TRfc2217Settings& current, const TRfc2217Apply& apply) {
        if (!onWindowThread()) return false;
        return ShowRfc2217Setup(current, apply);
    });
    SetUserMessageHook([](const QString& text) {
        // The caller may run on any thread and hold a channel lock: the box is queued to the
        // window thread instead of blocking here, shown after the caller has returned.
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QMetaObject::invokeMethod(
                app, [text] { QMessageBox::warning(QApplication::activeWindow(), QString(), text); },
                Qt::QueuedConnection);
        } else {
            qCWarning(lcUi, "%s", qPrintable(text));
        }
    });
}

void RemoveChannelDialogs() {
    SetComPortDialogHook({});
    SetFtdiDialogHook({});
    SetTcpDialogHook({});
    SetRfc2217DialogHook({});
    SetUserMessageHook({});
}

} // namespace vkr
