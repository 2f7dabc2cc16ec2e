#include <signal.h>

#include <fstream>
#include <string>

#include "testing/fake_browser.h"

namespace vorrin::testkit::internal {

bool process_alive(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // An exited child that nobody has reaped yet still answers kill(); /proc tells it apart. The
  // state is the first field after the parenthesised command name.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace vorrin::testkit::internal
