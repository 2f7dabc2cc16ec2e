#pragma once
// Sets or unsets environment variables of this process for the life of the object, then puts
// the old state back. Children started meanwhile inherit the changed environment.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorrin::testkit {

class ScopedEnv {
 public:
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // std::nullopt unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  explicit ScopedEnv(const Values& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Values old_;  // restored in reverse order, so a name given twice gets its first old value
};

}  // namespace vorrin::testkit
