/*
 * Turns errno into an Error whose number is never 0.
 */
#include "platform/call_result.h"

#include <cerrno>

namespace platform {

Error last_error() { return Error{errno != 0 ? errno : EIO}; }

}  // namespace platform
