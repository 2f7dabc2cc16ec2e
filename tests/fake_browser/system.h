#pragma once
// The little the fake needs from the operating system beyond Asio and the C library.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vorrin::testkit {

// The browser's side of the debugging pipe: what the tool writes comes in through read(), and
// write() goes to the tool.
class DebuggingPipe {
 public:
  virtual ~DebuggingPipe() = default;
  // The next bytes, or 0 at the end.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // False once the tool's end has gone.
  virtual bool write(const std::string& bytes) = 0;
  // Closes the writing end: the tool's reading ends.
  virtual void close_writing() = 0;
};

// With --remote-debugging-pipe among `args`: POSIX descriptors 3 and 4, or on Windows the handles
// that --remote-debugging-io-pipes names. Nothing without the switch.
std::unique_ptr<DebuggingPipe> debugging_pipe(const std::vector<std::string>& args);

long current_pid();

// Output bytes must reach the pipe exactly as the script gives them: no "\n" to "\r\n"
// translation on Windows, and a reader that closed its end must not kill the fake on POSIX.
void prepare_stdio();

// Ends the fake at once with `code` after flushing its output. No destructor runs and no
// connection is closed politely, as when the fake is killed.
[[noreturn]] void finish(int code);

}  // namespace vorrin::testkit
