#pragma once
// The debugging pipe: the protocol over the two pipes a browser started with
// --remote-debugging-pipe reads and writes, with no port at all. Each message, in either
// direction, is one JSON text ended by a NUL byte; an incoming one is at most
// kMaxMessageBytes. One thread reads, one writes from a queue; every handler runs on the reader,
// a write error too (the writer leaves it for the reader, and stops the reading).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "cdp/transport.h"
#include "platform/process.h"
#include "support/queue.h"

namespace vorrin::cdp {

// The command a browser answers at once over a fresh pipe, and the id it goes out with: one
// that the page session's commands, counted from 1, never take.
inline constexpr std::string_view kPipeProbe = R"({"id":0,"method":"Browser.getVersion"})";

class Pipe : public Transport {
 public:
  explicit Pipe(std::unique_ptr<platform::ChildPipes> pipes);
  // Closes and joins both threads.
  ~Pipe() override;

  // The pipe's handshake, before start(): sends kPipeProbe and calls `answered` on the reading
  // thread once the first message, its reply, has come. That message goes nowhere else, and
  // neither is in the protocol log. Call at most once.
  void probe(std::function<void()> answered);

  void start(TransportHandlers handlers) override;
  // Queues one message; a NUL byte goes out after it.
  void send(std::string text) override;
  void close() override;

 private:
  void start_reader();
  void read_loop(std::stop_token stop);
  void read_messages(const std::stop_token& stop);
  // The next whole message, valid until the next call; nothing once the reading has ended.
  std::optional<std::string_view> next_message(const std::stop_token& stop);
  // Ends the reading over a message past kMaxMessageBytes, with a diagnostic.
  std::optional<std::string_view> too_large();
  bool wait_started(const std::stop_token& stop);
  void end_reading();
  void write_loop(std::stop_token stop);

  std::unique_ptr<platform::ChildPipes> pipes_;
  std::function<void()> answered_;
  TransportHandlers handlers_;  // set by start(), before the writer starts and the reader uses it

  std::mutex mu_;
  std::condition_variable_any started_cv_;
  bool started_ = false;
  bool closed_ = false;
  // The writer's failure, for the reader to report.
  std::optional<std::string> write_error_;

  bool reading_ended_ = false;  // the reader's own

  // What has been read and not yet handed on, from begin_; no NUL before scanned_.
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t scanned_ = 0;

  support::Queue<std::string> outgoing_;
  // Ends both loops: close(), or the end of the reading.
  std::stop_source stop_;
  std::jthread writer_;
  std::jthread reader_;  // declared last: stopped and joined first
};

}  // namespace vorrin::cdp
