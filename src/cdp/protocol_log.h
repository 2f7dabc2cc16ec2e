#pragma once
// The protocol log: every protocol message of the page session sent to and received from the
// browser (the pipe's handshake before it, kPipeProbe and its reply, is not one), one JSON object
// a line as it goes, {"t":MS,"dir":"out"|"in","msg":"<the exact text>"} with MS the
// milliseconds since the browser process was started; beside it, in a side file, the browser's
// output lines before its endpoint line, byte for byte. The same format the recorded sessions
// of the tests use. It holds whatever the page and the browser said, cookies and the captured
// address included, so both files are private to their owner.
//
// Each line is written whole with one write as it comes: nothing waits in a buffer, so a crash
// loses at most the line being written, and a reader can follow the file as it grows. A write
// that fails is not retried, and the run goes on as it would without the log.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "support/error.h"

namespace vorrin::cdp {

enum class Direction { kOut, kIn };

class ProtocolLog {
 public:
  // Creates both files new (emptying what is there). Fails with the file system's text, e.g.
  // "open PATH: No such file or directory".
  static support::Result<std::shared_ptr<ProtocolLog>> create(const std::string& path);

  // The browser process starts now: the origin of every "t".
  void start_clock();
  // One protocol message, as the transport wrote or read it; safe from any thread, but lines keep
  // the order of the calls only when one thread makes them (the connection's I/O thread does;
  // the pipe logs what it writes on its writer thread and what it reads on its reader).
  void message(Direction dir, std::string_view text);
  // One of the browser's output lines, with its line end; safe from any thread.
  void output_line(std::string_view line);

  ProtocolLog(platform::PrivateFile messages, platform::PrivateFile output)
      : messages_(std::move(messages)), output_(std::move(output)) {}

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  platform::PrivateFile messages_;
  platform::PrivateFile output_;
};

// The side file for the output lines: PATH without a trailing ".jsonl", then ".stdout.txt".
std::string output_log_path(std::string_view path);

namespace internal {
// One line of the message file, line feed included; "t" with one decimal.
std::string format_log_line(double t_ms, Direction dir, std::string_view text);
}  // namespace internal

}  // namespace vorrin::cdp
