#include "support/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "support/texts.h"

namespace vorrin::support {

namespace internal {
std::string format_log_line(const std::tm& t, std::string_view text) {
  return fmt::format(texts::kLogLine, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, text);
}
}  // namespace internal

void log_error(std::string_view text) {
  // std::localtime's buffer is shared; the mutex makes this its only user in the program.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::time_t now = std::time(nullptr);
  const std::string line = internal::format_log_line(*std::localtime(&now), text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vorrin::support
