#pragma once
// The channel that carries the protocol's messages between the tool and the browser, whatever it
// runs over: the WebSocket connection, the debugging pipe, or a scripted peer in the tests. A
// transport frames messages (WebSocket frames, NUL-ended pipe messages) and nothing more: ids,
// routing and the takeover belong to the page session, the same over every transport.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cdp/protocol_log.h"

namespace vorrin::cdp {

// The largest incoming message either transport takes: one past it ends the reading as a lost
// connection, with a diagnostic. The browser's largest messages come from the page (a console
// message or an exception with a long text, a navigation to a long data: address); the
// recorded sessions hold ones of a few MB, and the browser's own reader of the debugging pipe
// stops at 100 MB in the other direction. 256 MiB is well above any of these, and bounds what a
// browser that never ends a message (a fault, or a page that found a way to it) costs: the
// transport's buffer grows to the bound and the message's decoding to a few times it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

// All three run on the transport's reading thread, one at a time, whatever thread the failure or
// the close came from: the connection's one I/O thread does all its work; the pipe's writer hands
// its failure to the reader. They must not throw and must not destroy the transport (its
// destructor joins that very thread); send() and close() are fine.
struct TransportHandlers {
  // Every complete message, in arrival order. Returning false ends the reading (a message that
  // cannot be decoded).
  std::function<bool(std::string_view)> on_message;
  // Once, when the reading stops for any reason (also after close()). It may run while the
  // transport's destructor waits for its reading thread.
  std::function<void()> on_lost;
  // A queued message could not be written; the text is the system's. Called at most once, before
  // on_lost (messages read before the failure may still be handed on first, or in between): the
  // transport is closed with it, and the messages still queued are dropped. Messages that are
  // dropped because the transport was already closed or lost are not reported.
  std::function<void(const std::string&)> on_write_error;
  // Where every message written and every complete message read goes; none: no log.
  std::shared_ptr<ProtocolLog> log;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts the reading. Call once.
  virtual void start(TransportHandlers handlers) = 0;
  // Queues one message. Never blocks. Dropped once the transport is closed or lost.
  virtual void send(std::string text) = 0;
  // Ends the channel; the reading then stops. Never blocks; safe from any thread.
  virtual void close() = 0;
};

}  // namespace vorrin::cdp
