#pragma once
// One accepted WebSocket connection, or the debugging pipe, served with blocking calls from two
// threads: one reads (and records every message on arrival, so the record's times are the
// client's), the other writes the answers. Reads and writes on one socket from two threads are
// full duplex for the system's recv/send, which Asio's synchronous calls map onto; the pipe's
// two directions are two pipes. Over the pipe each message ends with a NUL byte, and there are
// no frames: every framing but "text" and every control frame are WebSocket matters.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cdp/json.h"
#include "recorder.h"
#include "support/queue.h"
#include "system.h"
#include "testing/websocket_frames.h"

namespace vorrin::testkit {

class ServerConnection {
 public:
  ServerConnection(boost::asio::ip::tcp::socket socket, Recorder& recorder);
  ServerConnection(std::unique_ptr<DebuggingPipe> pipe, Recorder& recorder);

  // Reads and records the upgrade request and answers it: 101 with the right
  // Sec-WebSocket-Accept, or `status` with an empty body (which ends the connection). False when
  // the connection was not upgraded.
  bool serve_upgrade(int status);

  // Reads until the socket ends. Each complete message is recorded with its frame facts, and
  // each one that is a JSON object is pushed to `inbox`; `inbox` is closed at the end.
  void read_messages(support::Queue<cdp::Json>& inbox);

  // Sends `text` framed as `framing` says: "text" (one final text frame), "binary", "masked" (a
  // text frame with the mask bit, which a server must never set) or "fragmented_with_ping" (two
  // text fragments with a ping between them).
  void send_text(std::string_view text, std::string_view framing = "text");
  void send(const cdp::Json& message, std::string_view framing = "text");
  // `copies` times the same message, written in large batches so that a flood is limited by the
  // client's reading, not by the fake's writing.
  void send_copies(std::string_view text, std::string_view framing, int copies);
  void send_control(std::uint8_t opcode, std::string_view payload);
  // One message of about `mib` MiB, written a MiB at a time: a browser-level event whose text
  // is that long. With `end`, the message ends (its NUL, its final frame); without, it never
  // does, and the writing stops once the client stops reading.
  void stream_message(std::size_t mib, bool end);

  // Ends the TCP connection at once, without a close frame, as a dying browser does; over the
  // pipe, closes the end the tool reads.
  void shut_down();

 private:
  std::string framed(std::string_view text, std::string_view framing) const;
  bool write(const std::string& bytes);  // false once the writing failed
  void read_pipe_messages(support::Queue<cdp::Json>& inbox);
  void record_message(cdp::Json entry, const std::string& text, support::Queue<cdp::Json>& inbox);

  std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<DebuggingPipe> pipe_;
  Recorder& recorder_;
  std::mutex write_mu_;
};

}  // namespace vorrin::testkit
