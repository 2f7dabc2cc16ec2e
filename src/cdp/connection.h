#pragma once
// The WebSocket connection to the browser (RFC 6455 client): one I/O thread, one read loop, one
// write queue.
//
// Handshake: a GET of the URL's path and query with only Host, Upgrade, Connection,
// Sec-WebSocket-Version and Sec-WebSocket-Key; no subprotocol, no extension, no Origin (the
// browser answers 403 to one). Outgoing: every message is one text frame, never fragmented,
// written whole in queue order. Incoming: a message may span frames, and control frames between
// its fragments are discarded (a ping is still answered with a pong); the first frame of a
// message must be text (binary, ping, pong or close end the reading); no size limit; a frame that
// breaks the rules for a client (masked, bad UTF-8 in a text message) ends the reading.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cdp/protocol_log.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::cdp {

// All three run on the connection's I/O thread, one at a time. They must not throw and must not
// destroy the Connection (its destructor joins that very thread); send() and close() are fine.
struct ConnectionHandlers {
  // Every complete text message, on the I/O thread, in arrival order. Returning false ends the
  // reading (a message that cannot be decoded).
  std::function<bool(std::string_view)> on_message;
  // Once, when the reading stops for any reason (also after close()). It may run while
  // ~Connection waits for the I/O thread.
  std::function<void()> on_lost;
  // A queued message could not be written; the text is the system's or Beast's. Called once:
  // the connection is closed with it, and the messages still queued are dropped. Messages that
  // are dropped because the connection was already closed or lost are not reported.
  std::function<void(const std::string&)> on_write_error;
  // Where every message written and every complete message read goes; none: no log.
  std::shared_ptr<ProtocolLog> log;
};

class Connection {
 public:
  // Dials `url` (ws://host:port/path?query). The dial, handshake included, ends when `scope`
  // ends (its error is the result) or after `timeout` ("context deadline exceeded"). Other
  // failures carry the URL parser's, resolver's, socket's or handshake's text.
  static support::Result<std::unique_ptr<Connection>> dial(const std::string& url,
                                                           const support::Scope& scope,
                                                           std::chrono::nanoseconds timeout);

  // Starts the read loop. Call once.
  void start(ConnectionHandlers handlers);
  // Queues one text message. Never blocks. Dropped once the connection is closed or lost.
  void send(std::string text);
  // Closes the socket; the reading then stops. Never blocks; safe from any thread.
  void close();

  // Closes and joins the I/O thread.
  ~Connection();

  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorrin::cdp
