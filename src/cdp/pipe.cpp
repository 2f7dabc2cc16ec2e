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
  reader_ = std::jthread([this] { read_loop(stop_.get_token()); });
}

void Pipe::start(TransportHandlers handlers) {
  handlers_ = std::move(handlers);
  writer_ = std::jthread([this] { write_loop(stop_.get_token()); });
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  started_cv_.notify_all();
  if (!reader_.joinable()) reader_ = std::jthread([this] { read_loop(stop_.get_token()); });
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
  // Like the connection's I/O thread: what escapes ends the reading, as a message that cannot
  // be decoded does.
  support::run_guarded(
      [&] {
        if (answered_) {
          if (!next_message(stop)) return;
          answered_();
        }
        if (!wait_started(stop)) return;
        while (auto message = next_message(stop)) {
          if (handlers_.log) handlers_.log->message(Direction::kIn, *message);
          if (handlers_.on_message && !handlers_.on_message(*message)) return;
        }
      },
      [](std::string_view) {});
  end_reading();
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
  bool started = false;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    started = started_;
  }
  // Nothing reconnects, and nothing more should go out on a pipe that counts as lost.
  outgoing_.close();
  stop_.request_stop();
  if (started && handlers_.on_lost) handlers_.on_lost();
}

void Pipe::write_loop(std::stop_token stop) {
  while (auto text = outgoing_.pop()) {
    if (stop.stop_requested()) return;
    if (handlers_.log) handlers_.log->message(Direction::kOut, *text);
    text->push_back('\0');
    if (auto written = pipes_->write(*text, stop); !written) {
      bool report = false;
      {
        std::lock_guard lock(mu_);
        // Writes that fail because the pipe was closed on purpose are no news.
        report = !closed_;
      }
      close();
      if (report && handlers_.on_write_error) handlers_.on_write_error(written.error().text());
      return;
    }
  }
}

}  // namespace vorrin::cdp
