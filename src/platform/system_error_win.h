#pragma once
// Texts of Win32 error codes, the way the tool reports a refused operation. Windows only.

#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::platform::internal {

// The system's message for `code` (as GetLastError gives it), without its trailing line end and
// period, so that it reads as the end of the tool's own sentence.
std::string system_message(unsigned long code);

// "OP PATH: message", of kind kIo.
support::Error os_error(std::string_view op, std::string_view path, unsigned long code);

}  // namespace vorrin::platform::internal
