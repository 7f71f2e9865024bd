#include "settings_ui/uChannelDialogs.h"

#include "comm/uChannelUi.h"
#include "platform/uLog.h"
#include "settings_ui/uChannelKindUi.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace vkr {

void InstallChannelDialogs() {
    for (const TChannelKindUi* ui : ChannelKindUis())
        ui->installDialog(true);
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
    for (const TChannelKindUi* ui : ChannelKindUis())
        ui->installDialog(false);
    SetUserMessageHook({});
}

} // namespace vkr
