/*
 * Defines the logging categories and writes the exception being handled to one of them.
 */
#include "platform/uLog.h"

#include <exception>

namespace vkr {

Q_LOGGING_CATEGORY(lcComm, "vkr.comm", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSerial, "vkr.serial", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTcp, "vkr.tcp", QtInfoMsg)
Q_LOGGING_CATEGORY(lcScan, "vkr.scan", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "vkr.ui", QtInfoMsg)

void LogCaught(const QLoggingCategory& category, const char* what) {
    if (!category.isDebugEnabled()) return;
    try {
        // A bare throw recovers the exception held by the caller's catch block; with none being
        // handled it would terminate the program.
        throw;
    } catch (const std::exception& e) {
        qCDebug(category, "%s: %s", what, e.what());
    } catch (...) {
        qCDebug(category, "%s: an exception without a message", what);
    }
}

} // namespace vkr
