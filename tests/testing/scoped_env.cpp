/*
 * Changes environment variables one by one, saving each old value first, and undoes the changes on
 * destruction.
 */
#include "testing/scoped_env.h"

#include <ranges>

#include "platform/fs.h"

namespace vorrin::testkit {

// One system's way to change this process's own environment.
void set_env(const std::string& name, const std::optional<std::string>& value);

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : ScopedEnv(Values{{std::move(name), value}}) {}

ScopedEnv::ScopedEnv(const Values& values) {
  for (const auto& [name, value] : values) {
    // With X unset and values X=1, X=2, this saves unset, then 1; undoing backwards ends at unset.
    old_.emplace_back(name, platform::get_env(name.c_str()));
    set_env(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : std::views::reverse(old_)) set_env(name, value);
}

}  // namespace vorrin::testkit
