/*
 * Words an errno value through strerror, copying the text out at once.
 */
#include <cstring>

#include "platform/system_error.h"

namespace vorrin::platform::internal {

std::string system_message(SystemCode code) { return std::strerror(code); }

}  // namespace vorrin::platform::internal
