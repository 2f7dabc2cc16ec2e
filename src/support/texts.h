#pragma once
// The texts of the support layer's errors, in one place.

#include <string_view>

namespace vorrin::support::texts {

// The errors a scope ends with.
inline constexpr std::string_view kCanceled = "context canceled";
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";
// A pop from a queue that was closed and is empty.
inline constexpr std::string_view kQueueClosed = "queue closed";
// What an exception that is not a std::exception reports when a thread's guard catches it.
inline constexpr std::string_view kUnknownException = "unknown exception";

}  // namespace vorrin::support::texts
