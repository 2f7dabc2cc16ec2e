#include <windows.h>

#include "platform/fs.h"
#include "platform/unicode_win.h"
#include "testing/scoped_env.h"

namespace vorrin::testkit {
namespace {

// The process's own environment block, which GetEnvironmentVariableW reads and CreateProcessW
// hands on; the C runtime's copy is not used by the code under test.
void set(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide = platform::internal::to_wide(value.value_or(""));
  SetEnvironmentVariableW(platform::internal::to_wide(name).c_str(),
                          value ? wide.c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(platform::get_env(name_.c_str())) {
  set(name_, value);
}

ScopedEnv::~ScopedEnv() { set(name_, old_); }

}  // namespace vorrin::testkit
