#pragma once
// The diagnostic logger: one line on standard error per call, "YYYY/MM/DD HH:MM:SS ERROR: text",
// in local time. Diagnostics never change a run's outcome.

#include <ctime>
#include <string>
#include <string_view>

namespace vorrin::support {

// Writes one diagnostic line to standard error, whole, in one write.
void log_error(std::string_view text);

namespace internal {
std::string format_log_line(const std::tm& local_time, std::string_view text);
}  // namespace internal

}  // namespace vorrin::support
