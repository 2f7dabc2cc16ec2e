#include <windows.h>

#include <optional>
#include <string>

#include "platform/unicode_win.h"

namespace vorrin::testkit {

// The process's own environment block, which GetEnvironmentVariableW reads and CreateProcessW
// hands on; the C runtime's copy is not used by the code under test.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide = platform::internal::to_wide(value.value_or(""));
  SetEnvironmentVariableW(platform::internal::to_wide(name).c_str(),
                          value ? wide.c_str() : nullptr);
}

}  // namespace vorrin::testkit
