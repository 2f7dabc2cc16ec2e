#pragma once
// How a refused operation reads on both systems: "OP PATH: reason" (or "OP: reason"), of kind
// kIo, the reason the system's own text for its error code unless the tool has its own.

#include <fmt/core.h>

#include <string>
#include <string_view>

#include "platform/texts.h"
#include "support/error.h"

namespace vorrin::platform::internal {

#ifdef _WIN32
using SystemCode = unsigned long;  // as GetLastError gives it
#else
using SystemCode = int;  // an errno value
#endif

// The system's message for `code`; on Windows without its trailing line end and period, so that
// it reads as the end of the tool's own sentence.
std::string system_message(SystemCode code);

inline support::Error os_error(std::string_view op, std::string_view path,
                               std::string_view reason) {
  return support::Error(fmt::format(texts::kOsError, op, path, reason), support::ErrorKind::kIo);
}
inline support::Error os_error(std::string_view op, std::string_view path, SystemCode code) {
  return os_error(op, path, system_message(code));
}
// For an operation on no path.
inline support::Error os_error(std::string_view op, std::string_view reason) {
  return support::Error(fmt::format(texts::kOsErrorNoPath, op, reason), support::ErrorKind::kIo);
}
inline support::Error os_error(std::string_view op, SystemCode code) {
  return os_error(op, system_message(code));
}

}  // namespace vorrin::platform::internal
