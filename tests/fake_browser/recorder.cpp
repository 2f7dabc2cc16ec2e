/*
 * Writes timestamped JSON lines to one append-mode file; the time is taken before the lock, so
 * lines from two threads can land slightly out of time order.
 */
#include "recorder.h"

namespace vorrin::testkit {

Recorder::Recorder(const std::string& path) {
  if (!path.empty()) file_ = std::fopen(path.c_str(), "ab");
}

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

double Recorder::now_ms() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void Recorder::write(cdp::Json entry) {
  entry["t"] = now_ms();
  const std::string line = dump(entry) + "\n";
  std::lock_guard lock(mu_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

std::string dump(const cdp::Json& value) {
  // The indent of -1 keeps a value on one line.
  return value.dump(-1, ' ', false, cdp::Json::error_handler_t::replace);
}

}  // namespace vorrin::testkit
