#pragma once
// The little the fake needs from the operating system beyond Asio and the C library.

namespace vorrin::testkit {

long current_pid();

// Output bytes must reach the pipe exactly as the script gives them: no "\n" to "\r\n"
// translation on Windows, and a reader that closed its end must not kill the fake on POSIX.
void prepare_stdio();

// Ends the fake at once with `code` after flushing its output. No destructor runs and no
// connection is closed politely, as when the fake is killed.
[[noreturn]] void finish(int code);

}  // namespace vorrin::testkit
