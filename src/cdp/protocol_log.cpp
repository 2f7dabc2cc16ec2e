#include "cdp/protocol_log.h"

#include <fmt/format.h>

#include "cdp/json.h"

namespace vorrin::cdp {

support::Result<std::shared_ptr<ProtocolLog>> ProtocolLog::create(const std::string& path) {
  auto messages = platform::PrivateFile::create(path);
  if (!messages) return support::fail(messages.error());
  auto output = platform::PrivateFile::create(output_log_path(path));
  if (!output) return support::fail(output.error());
  return std::make_shared<ProtocolLog>(std::move(*messages), std::move(*output));
}

void ProtocolLog::start_clock() {
  std::lock_guard lock(mu_);
  start_ = std::chrono::steady_clock::now();
}

void ProtocolLog::message(Direction dir, std::string_view text) {
  // The clock is read under the lock, so that the times rise in the file's order whichever
  // thread writes: over the debugging pipe one reads and another writes.
  std::lock_guard lock(mu_);
  const std::chrono::duration<double, std::milli> t = std::chrono::steady_clock::now() - start_;
  (void)messages_.write(internal::format_log_line(t.count(), dir, text));
}

void ProtocolLog::output_line(std::string_view line) {
  std::lock_guard lock(mu_);
  (void)output_.write(line);
}

std::string output_log_path(std::string_view path) {
  if (path.ends_with(".jsonl")) path.remove_suffix(6);
  return std::string(path) + ".stdout.txt";
}

namespace internal {

std::string format_log_line(double t_ms, Direction dir, std::string_view text) {
  // Incoming text is valid UTF-8 (the connection checks every text frame) and outgoing text is
  // made by the JSON writer, so the string goes through unchanged, only escaped.
  return fmt::format(R"({{"t":{:.1f},"dir":"{}","msg":{}}})"
                     "\n",
                     t_ms, dir == Direction::kOut ? "out" : "in", dump_json(Json(text)));
}

}  // namespace internal

}  // namespace vorrin::cdp
