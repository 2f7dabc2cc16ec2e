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
#include <memory>
#include <string>

#include "cdp/transport.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::cdp {

class Connection : public Transport {
 public:
  // Dials `url` (ws://host:port/path?query). The dial, handshake included, ends when `scope`
  // ends (its error is the result) or after `timeout` ("context deadline exceeded"). Other
  // failures carry the URL parser's, resolver's, socket's or handshake's text.
  static support::Result<std::unique_ptr<Connection>> dial(const std::string& url,
                                                           const support::Scope& scope,
                                                           std::chrono::nanoseconds timeout);

  // Starts the read loop. Call once.
  void start(TransportHandlers handlers) override;
  // Queues one text message, sent as one frame.
  void send(std::string text) override;
  // Closes the socket; the reading then stops.
  void close() override;

  // Closes and joins the I/O thread.
  ~Connection() override;

  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorrin::cdp
