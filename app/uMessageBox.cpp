/*
 * Shows a text in a modal box that blocks until it is closed, or passes it to an installed
 * handler, which gets neither parent nor kind.
 */
#include "app/uMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace vkr {

namespace {
TMessageHandler& handler() {
    // A function-local static is built on first use, so a handler can be installed even during
    // static initialisation.
    static TMessageHandler h;
    return h;
}
} // namespace

void ShowMessage(const QString& text, QWidget* parent, TMessageKind kind) {
    if (handler()) {
        handler()(text);
        return;
    }
    const QMessageBox::Icon icon = kind == TMessageKind::Information ? QMessageBox::Information
                                   : kind == TMessageKind::Warning   ? QMessageBox::Warning
                                                                     : QMessageBox::NoIcon;
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
}

TMessageHandler SetMessageHandler(TMessageHandler h) {
    return std::exchange(handler(), std::move(h));
}

} // namespace vkr
