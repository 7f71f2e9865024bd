/*
 * Appends the system's reason to the text of a failed call.
 */
#include "platform/uExceptions.h"

#include <cstring>

namespace vkr {

EOSError::EOSError(const QString& what, int err)
    : Exception(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))), err_(err) {}

} // namespace vkr
