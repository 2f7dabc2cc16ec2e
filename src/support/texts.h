#pragma once
// The texts of the support layer's errors, in one place.

#include <string_view>

namespace vorrin::support::texts {

// The errors a scope ends with.
inline constexpr std::string_view kCanceled = "context canceled";
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";
// A pop from a queue that was closed and is empty.
inline constexpr std::string_view kQueueClosed = "queue closed";
// A line of the diagnostics on standard error: the local time, then the text. Its arguments:
// year, month, day, hour, minute, second, the text.
inline constexpr std::string_view kLogLine =
    "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ERROR: {}\n";
// What an exception that is not a std::exception reports when a thread's guard catches it.
inline constexpr std::string_view kUnknownException = "unknown exception";

}  // namespace vorrin::support::texts
