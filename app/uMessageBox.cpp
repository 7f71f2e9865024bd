/*
 * Shows a text in a modal box, or passes it to a handler when one is installed.
 */
#include "app/uMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace vkr {

namespace {
TMessageHandler& handler() {
    // Created on first use, so it is ready even during static initialisation.
    static TMessageHandler h;
    return h;
}
} // namespace

void ShowMessage(const QString& text, QWidget* parent) {
    if (handler()) {
        handler()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

TMessageHandler SetMessageHandler(TMessageHandler h) {
    // The caller can put the returned handler back later.
    return std::exchange(handler(), std::move(h));
}

} // namespace vkr
