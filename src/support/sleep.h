#pragma once
// The one interruptible sleep: a wait that ends at a time point or at a stop request, whichever
// comes first. Every timed wait of the program is this, so that no thread sleeps through the end
// of what it belongs to.

#include <chrono>
#include <stop_token>

namespace vorrin::support {

// Waits until `until` (a steady-clock timer) or until stop is requested on `stop`: false when
// stop was requested, by then or before.
bool sleep_until(std::chrono::steady_clock::time_point until, std::stop_token stop);
// The same, `duration` from now.
bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop);
// Waits, with no time limit, until stop is requested on `stop`.
void sleep_until_stopped(std::stop_token stop);

}  // namespace vorrin::support
