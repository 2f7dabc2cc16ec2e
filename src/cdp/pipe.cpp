#include "cdp/pipe.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "cdp/texts.h"
#include "support/log.h"
#include "support/thread_guard.h"

namespace vorrin::cdp {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

Pipe::Pipe(std::unique_ptr<platform::ChildPipes> pipes) : pipes_(std::move(pipes)) {}

Pipe::~Pipe() {
  close();
  // Joined here, while everything they touch still exists.
  reader_ = {};
  writer_ = {};
}

void Pipe::probe(std::function<void()> answered) {
  answered_ = std::move(answered);
  std::string probe(kPipeProbe);
  probe.push_back('\0');
  // A fresh pipe has room for it, and a browser that has gone makes it fail at once; a failure
  // needs no report of its own, since the answer then never comes.
  (void)pipes_->write(probe, {});
  start_reader();
}

void Pipe::start(TransportHandlers handlers) {
  handlers_ = std::move(handlers);
  // Marked started before the writer runs: a write that fails at once is then reported by the
  // reader like any later one.
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  started_cv_.notify_all();
  // Like the connection's I/O thread: what escapes the writer counts as a lost pipe. The reader
  // then ends, and says so.
  writer_ = std::jthread(support::guarded([this] { write_loop(stop_.get_token()); },
                                          [this](std::string_view) { close(); }));
  if (!reader_.joinable()) start_reader();
}

void Pipe::start_reader() {
  // Like the connection's I/O thread: what escapes ends the reading, as a message that cannot
  // be decoded does.
  reader_ = std::jthread(support::guarded([this] { read_loop(stop_.get_token()); },
                                          [this](std::string_view) { end_reading(); }));
}

void Pipe::send(std::string text) { outgoing_.push(std::move(text)); }

void Pipe::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  outgoing_.close();
  stop_.request_stop();
}

void Pipe::read_loop(std::stop_token stop) {
  read_messages(stop);
  end_reading();
}

void Pipe::read_messages(const std::stop_token& stop) {
  if (answered_) {
    if (!next_message(stop)) return;
    answered_();
  }
  if (!wait_started(stop)) return;
  while (auto message = next_message(stop)) {
    if (handlers_.log) handlers_.log->message(Direction::kIn, *message);
    if (handlers_.on_message && !handlers_.on_message(*message)) return;
  }
}

std::optional<std::string_view> Pipe::next_message(const std::stop_token& stop) {
  for (;;) {
    if (const auto end = buffer_.find('\0', scanned_); end != std::string::npos) {
      if (end - begin_ > kMaxMessageBytes) return too_large();
      const std::string_view message(buffer_.data() + begin_, end - begin_);
      begin_ = scanned_ = end + 1;
      return message;
    }
    // Only what the last message left goes along into the next read.
    buffer_.erase(0, begin_);
    begin_ = 0;
    scanned_ = buffer_.size();
    // Bytes without the NUL that ends a message: past the bound, nothing more is read.
    if (buffer_.size() > kMaxMessageBytes) return too_large();
    char chunk[kReadChunk];
    auto count = pipes_->read(chunk, stop);
    if (!count || *count == 0) return std::nullopt;
    buffer_.append(chunk, *count);
  }
}

std::optional<std::string_view> Pipe::too_large() {
  support::log_error(fmt::format(texts::kMessageTooLarge, kMaxMessageBytes >> 20));
  buffer_ = {};  // gives the memory back at once
  begin_ = scanned_ = 0;
  return std::nullopt;
}

bool Pipe::wait_started(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  return started_cv_.wait(lock, stop, [this] { return started_; });
}

void Pipe::end_reading() {
  // Once, though a handler that throws here would bring the guard's fallback back to it.
  if (reading_ended_) return;
  reading_ended_ = true;
  bool started = false;
  std::optional<std::string> write_error;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    started = started_;
    write_error = std::exchange(write_error_, std::nullopt);
  }
  // Nothing reconnects, and nothing more should go out on a pipe that counts as lost.
  outgoing_.close();
  stop_.request_stop();
  if (!started) return;
  if (write_error && handlers_.on_write_error) handlers_.on_write_error(*write_error);
  if (handlers_.on_lost) handlers_.on_lost();
}

void Pipe::write_loop(std::stop_token stop) {
  while (auto text = outgoing_.pop()) {
    if (stop.stop_requested()) return;
    if (handlers_.log) handlers_.log->message(Direction::kOut, *text);
    text->push_back('\0');
    if (auto written = pipes_->write(*text, stop); !written) {
      {
        std::lock_guard lock(mu_);
        // Writes that fail because the pipe was closed on purpose, or had been lost, are no news.
        if (!closed_) write_error_ = written.error().text();
      }
      // The reader, stopped by this, hands the error on just before the loss.
      close();
      return;
    }
  }
}

}  // namespace vorrin::cdp
