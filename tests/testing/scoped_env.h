#pragma once
// Sets or unsets one environment variable of this process for the life of the object, then puts
// the old state back. Children started meanwhile inherit the changed environment.

#include <optional>
#include <string>

namespace vorrin::testkit {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vorrin::testkit
