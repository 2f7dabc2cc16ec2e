#include "cdp/connection.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <future>
#include <stop_token>
#include <thread>
#include <utility>

#include "cdp/browser_socket.h"
#include "cdp/texts.h"
#include "cdp/ws_url.h"
#include "support/log.h"
#include "support/thread_guard.h"

namespace vorrin::cdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Tcp = net::ip::tcp;
using internal::BrowserSocket;
using internal::keep_only_handshake_fields;
using internal::kMaskChunkBytes;
using support::ErrorKind;
using support::fail;

namespace {

enum class DialAbort { kNone, kDeadline, kScope };

struct DialOutcome {
  beast::error_code ec;
  DialAbort abort = DialAbort::kNone;
  std::string failure;  // what escaped a handler of the dial
};

}  // namespace

// Everything but construction, the handlers' hand-over and destruction runs on the I/O thread, so
// the members below need no lock.
struct Connection::Impl {
  explicit Impl(WsUrl url) : url_(std::move(url)) {
    ws_.set_option(websocket::stream_base::decorator(&keep_only_handshake_fields));
    // A command has no time limit of its own and the browser sends no pings; the dial has its
    // own deadline below.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.auto_fragment(false);
    ws_.text(true);
    // A console message can make a frame of megabytes; past the bound Beast fails the read
    // with message_too_big (and sends the close frame for it).
    ws_.read_message_max(kMaxMessageBytes);
    ws_.write_buffer_bytes(kMaskChunkBytes);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      // Beast reports each ping, pong and close frame here from inside a read. Between the
      // fragments of a message they are discarded (Beast answers a ping with a pong on its own);
      // as the first frame of a message they end the reading.
      if (!message_in_progress_) {
        control_outside_message_ = true;
        close_socket();
      }
    });
    // A handler that throws leaves run() with its exception. The connection then counts as lost,
    // as after a message that cannot be decoded (a dial in progress fails with the text), and
    // run() goes on with what is still posted: the closing, the aborted reads and writes.
    io_thread_ = std::jthread([this] {
      while (!support::run_guarded([this] { ioc_.run(); },
                                   [this](std::string_view text) { on_escape(text); })) {
      }
    });
  }

  ~Impl() {
    post_close();
    work_.reset();
    // run() returns once the aborted reads and writes have completed.
    io_thread_.join();
  }

  void on_escape(std::string_view text) {
    if (dialing_) {
      dial_failure_ = std::string(text);
      finish_dial(net::error::operation_aborted);
      return;
    }
    end_reading();
  }

  // Dialling.

  void begin_dial(std::shared_ptr<std::promise<DialOutcome>> done,
                  std::chrono::nanoseconds timeout) {
    dial_done_ = std::move(done);
    dialing_ = true;
    dial_timer_.expires_after(timeout);
    dial_timer_.async_wait([this](beast::error_code ec) {
      if (!ec) abort_dial(DialAbort::kDeadline);
    });
    // A numeric host needs no resolver; the browser's endpoint always has one, and a resolver
    // lookup cannot be interrupted once the system has started it.
    beast::error_code not_numeric;
    const auto address = net::ip::make_address(url_.host, not_numeric);
    if (!not_numeric) {
      const auto port = static_cast<unsigned short>(std::stoul(url_.port));
      connect(
          Tcp::resolver::results_type::create(Tcp::endpoint(address, port), url_.host, url_.port));
      return;
    }
    resolver_.async_resolve(url_.host, url_.port,
                            [this](beast::error_code ec, Tcp::resolver::results_type results) {
                              if (ec || abort_ != DialAbort::kNone) return finish_dial(ec);
                              connect(std::move(results));
                            });
  }

  void connect(const Tcp::resolver::results_type& endpoints) {
    net::async_connect(ws_.next_layer(), endpoints,
                       [this](beast::error_code ec, const Tcp::endpoint&) {
                         if (ec || abort_ != DialAbort::kNone) return finish_dial(ec);
                         // Commands are small and each waits for its reply.
                         beast::error_code ignored;
                         ws_.next_layer().set_option(Tcp::no_delay(true), ignored);
                         ws_.async_handshake(url_.host_header, url_.target,
                                             [this](beast::error_code ec) { finish_dial(ec); });
                       });
  }

  void finish_dial(beast::error_code ec) {
    if (!dialing_) return;
    dialing_ = false;
    dial_timer_.cancel();
    dial_done_->set_value(DialOutcome{ec, abort_, std::move(dial_failure_)});
    dial_done_.reset();
  }

  // Closing the socket makes whichever step is pending complete with an error.
  void abort_dial(DialAbort why) {
    if (!dialing_ || abort_ != DialAbort::kNone) return;
    abort_ = why;
    resolver_.cancel();
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // Reading.

  void read_next() {
    // Beast sizes each read itself: a small first read for a message, then the whole remainder
    // of its final frame at once, within the message bound.
    ws_.async_read_some(read_buffer_, 0,
                        [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // A control frame outside a message may come with data that Beast had buffered behind it.
    if (ec == websocket::error::message_too_big) {
      support::log_error(fmt::format(texts::kMessageTooLarge, kMaxMessageBytes >> 20));
      read_buffer_ = {};  // gives the memory back at once
    }
    if (ec || control_outside_message_ || ws_.got_binary()) return end_reading();
    if (!ws_.is_message_done()) {
      message_in_progress_ = true;
      return read_next();
    }
    message_in_progress_ = false;
    const auto data = read_buffer_.cdata();
    if (handlers_.log) {
      handlers_.log->message(Direction::kIn,
                             std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    const bool keep_reading =
        !handlers_.on_message ||
        handlers_.on_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
    read_buffer_.clear();
    if (!keep_reading) return end_reading();
    read_next();
  }

  void end_reading() {
    if (reading_ended_) return;
    reading_ended_ = true;
    // Nothing reconnects, and nothing more should go out on a connection that counts as lost.
    close_socket();
    if (handlers_.on_lost) handlers_.on_lost();
  }

  // Writing.

  void enqueue(std::string text) {
    if (closed_) return;
    write_queue_.push_back(std::move(text));
    if (!writing_) write_front();
  }

  void write_front() {
    writing_ = true;
    if (handlers_.log) handlers_.log->message(Direction::kOut, write_queue_.front());
    // A deque keeps its elements in place as others are added, so the buffer stays valid.
    ws_.async_write(net::buffer(write_queue_.front()), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      write_queue_.pop_front();
      if (ec) return on_write_failed(ec);
      if (!write_queue_.empty()) write_front();
    });
  }

  void on_write_failed(beast::error_code ec) {
    write_queue_.clear();
    // Writes that fail because the connection was closed on purpose are no news.
    if (closed_) return;
    // Beast marks the stream failed after any error, so neither direction can be used again:
    // close now, so that the reading ends at once rather than at the next incoming byte.
    close_socket();
    if (handlers_.on_write_error) handlers_.on_write_error(ec.message());
  }

  // Closing.

  void post_close() {
    net::post(ioc_, [this] { close_socket(); });
  }

  void close_socket() {
    closed_ = true;
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  WsUrl url_;
  Tcp::resolver resolver_{ioc_};
  net::steady_timer dial_timer_{ioc_};
  // No permessage-deflate: the extension code is not even compiled in.
  websocket::stream<BrowserSocket, false> ws_{ioc_};
  TransportHandlers handlers_;

  std::shared_ptr<std::promise<DialOutcome>> dial_done_;
  bool dialing_ = false;
  std::string dial_failure_;
  DialAbort abort_ = DialAbort::kNone;

  beast::flat_buffer read_buffer_;
  bool message_in_progress_ = false;
  bool control_outside_message_ = false;
  bool reading_ended_ = false;

  std::deque<std::string> write_queue_;
  bool writing_ = false;
  bool closed_ = false;

  std::jthread io_thread_;  // started last, once everything it touches exists
};

support::Result<std::unique_ptr<Connection>> Connection::dial(const std::string& url,
                                                              const support::Scope& scope,
                                                              std::chrono::nanoseconds timeout) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return fail(parsed.error());
  if (scope.done()) return fail(support::scope_error(scope));

  auto impl = std::make_unique<Impl>(std::move(*parsed));
  auto done = std::make_shared<std::promise<DialOutcome>>();
  auto outcome_future = done->get_future();
  net::post(impl->ioc_,
            [raw = impl.get(), done, timeout] { raw->begin_dial(std::move(done), timeout); });
  DialOutcome outcome;
  {
    // The scope may end on any thread; the abort runs on the I/O thread like every other socket
    // operation. An abort that arrives after the dial has finished does nothing.
    std::stop_callback abort_on_scope_end(scope.token(), [raw = impl.get()] {
      net::post(raw->ioc_, [raw] { raw->abort_dial(DialAbort::kScope); });
    });
    outcome = outcome_future.get();
  }
  switch (outcome.abort) {
    case DialAbort::kDeadline:
      return fail(std::string(support::texts::kDeadlineExceeded), ErrorKind::kDeadlineExceeded);
    case DialAbort::kScope:
      return fail(support::scope_error(scope));
    case DialAbort::kNone:
      break;
  }
  if (!outcome.failure.empty()) return fail(std::move(outcome.failure));
  if (outcome.ec) return fail(outcome.ec.message(), ErrorKind::kIo);
  return std::make_unique<Connection>(std::move(impl));
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() = default;

void Connection::start(TransportHandlers handlers) {
  net::post(impl_->ioc_, [raw = impl_.get(), handlers = std::move(handlers)]() mutable {
    raw->handlers_ = std::move(handlers);
    raw->read_next();
  });
}

void Connection::send(std::string text) {
  net::post(impl_->ioc_, [raw = impl_.get(), text = std::move(text)]() mutable {
    raw->enqueue(std::move(text));
  });
}

void Connection::close() { impl_->post_close(); }

}  // namespace vorrin::cdp
