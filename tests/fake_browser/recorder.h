#pragma once
// The fake's record: one JSON object per line, each written whole and flushed at once, since the
// process under test kills the fake without warning at the end of every run.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "cdp/json.h"

namespace vorrin::testkit {

class Recorder {
 public:
  // An empty path records nothing.
  explicit Recorder(const std::string& path);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Adds "t" (milliseconds since the fake started) to `entry` and appends it.
  void write(cdp::Json entry);
  double now_ms() const;

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Texts in the record and on the wire never throw for invalid UTF-8.
std::string dump(const cdp::Json& value);

}  // namespace vorrin::testkit
