/*
 * Keeps one process-wide message hook and sends channel messages to it, or to the log while none
 * is set.
 */
#include "comm/uChannelUi.h"

#include "platform/uLog.h"

#include <QDebug>

namespace vkr {

namespace {
// Built on first use, so static initializers elsewhere may already install a hook.
THook<void(const QString&)>& messageHook() {
    static THook<void(const QString&)> hook;
    return hook;
}
} // namespace

void SetUserMessageHook(TUserMessageHook hook) {
    messageHook().Set(std::move(hook));
}

void ShowUserMessage(const QString& text) {
    if (const auto hook = messageHook().Get()) {
        hook(text);
        return;
    }
    qCWarning(lcComm, "%s", qPrintable(text));
}

} // namespace vkr
