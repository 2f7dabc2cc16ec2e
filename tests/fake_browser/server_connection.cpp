/*
 * Carries messages between the client and the fake over either a WebSocket or a pipe; whether
 * pipe_ is set selects the branch throughout. On a socket the upgrade has to be served before
 * messages are read. Incoming bytes are assembled into messages, recorded, and queued for the
 * answering thread, and closing the queue tells that thread to stop. Outgoing bytes all pass
 * through one locked write, since the reading thread also sends when it answers a close frame, and
 * whole frames must not interleave.
 */
#include "server_connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <exception>

namespace vorrin::testkit {

using cdp::Json;

ServerConnection::ServerConnection(boost::asio::ip::tcp::socket socket, Recorder& recorder)
    : socket_(std::make_unique<boost::asio::ip::tcp::socket>(std::move(socket))),
      reader_(std::make_unique<FrameReader>(*socket_)),
      recorder_(recorder) {}

ServerConnection::ServerConnection(std::unique_ptr<DebuggingPipe> pipe, Recorder& recorder)
    : pipe_(std::move(pipe)), recorder_(recorder) {}

// Needs the socket constructor: reader_ is null over the pipe.
bool ServerConnection::serve_upgrade(int status) {
  HandshakeRequest request;
  try {
    request = reader_->read_handshake();
  } catch (const std::exception& e) {
    recorder_.write({{"kind", "handshake_failed"}, {"reason", e.what()}});
    return false;
  }
  Json headers = Json::array();
  std::string key;
  for (const auto& [name, value] : request.headers) {
    headers.push_back({name, value});
    // HTTP header names are case-insensitive, so the key is found however the client spells its
    // name.
    if (boost::beast::iequals(name, "Sec-WebSocket-Key")) key = value;
  }
  recorder_.write({{"kind", "handshake"},
                   {"method", request.method},
                   {"target", request.target},
                   {"headers", headers}});
  if (status != 101) {
    write("HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n");
    shut_down();
    return false;
  }
  write(
      "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
      "Upgrade: WebSocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      websocket_accept(key) + "\r\n\r\n");
  return true;
}

void ServerConnection::record_message(Json entry, const std::string& text,
                                      support::Queue<Json>& inbox) {
  entry["kind"] = "message";
  entry["length"] = text.size();
  // With exceptions turned off, bad JSON gives a discarded value, and the raw text is recorded
  // instead.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    entry["text"] = text;
  } else {
    entry["msg"] = message;
  }
  recorder_.write(std::move(entry));
  // Valid JSON that is not an object, such as an array, is recorded but not queued.
  if (message.is_object()) inbox.push(std::move(message));
}

void ServerConnection::read_pipe_messages(support::Queue<Json>& inbox) {
  std::string pending;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t count = pipe_->read(buffer, sizeof buffer);
    if (count == 0) break;
    pending.append(buffer, count);
    std::size_t begin = 0;
    // One read may hold several messages or part of one. After "{}", NUL, "{}", NUL, "{" two
    // messages are recorded and the last "{" stays pending for the next read.
    for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0', begin)) {
      record_message(Json::object(), pending.substr(begin, end - begin), inbox);
      begin = end + 1;
    }
    pending.erase(0, begin);
  }
  recorder_.write({{"kind", "closed"}, {"reason", "end of the pipe"}});
  inbox.close();
}

void ServerConnection::read_messages(support::Queue<Json>& inbox) {
  if (pipe_) return read_pipe_messages(inbox);
  std::string text;
  Json facts;
  int frames = 0;
  bool all_masked = true;
  try {
    for (;;) {
      Frame frame = reader_->read_frame();
      // Control frames may arrive between the fragments of a message, so they leave the collected
      // text and the frame count untouched.
      if (frame.opcode >= kClose) {
        recorder_.write({{"kind", "control"},
                         {"opcode", frame.opcode},
                         {"fin", frame.fin},
                         {"masked", frame.masked},
                         {"payload", frame.payload}});
        if (frame.opcode == kClose) {
          send_control(kClose, frame.payload);
          shut_down();
        }
        // The loop has no other way out than an exception from the reader, also after a close
        // frame.
        continue;
      }
      // The opcode and fin come from the first frame, as continuation frames carry their own
      // opcode. A message in three fragments is recorded with frames 3 and fin false.
      if (frames == 0) facts = {{"opcode", frame.opcode}, {"fin", frame.fin}};
      ++frames;
      all_masked = all_masked && frame.masked;
      text += frame.payload;
      if (!frame.fin) continue;

      Json entry = {{"frames", frames}, {"masked", all_masked}};
      entry.update(facts);
      record_message(std::move(entry), text, inbox);
      text.clear();
      frames = 0;
      all_masked = true;
    }
  } catch (const std::exception& e) {
    recorder_.write({{"kind", "closed"}, {"reason", e.what()}});
  }
  inbox.close();
}

std::string ServerConnection::framed(std::string_view text, std::string_view framing) const {
  if (pipe_) return std::string(text) + '\0';
  if (framing == "binary") return encode_frame(kBinary, true, text);
  if (framing == "masked") return encode_frame(kText, true, text, true);
  if (framing == "fragmented_with_ping") {
    // The halves need not be equal: five bytes are split into two and three.
    const std::size_t half = text.size() / 2;
    return encode_frame(kText, false, text.substr(0, half)) + encode_frame(kPing, true, "") +
           encode_frame(kContinuation, true, text.substr(half));
  }
  return encode_frame(kText, true, text);
}

void ServerConnection::send_text(std::string_view text, std::string_view framing) {
  write(framed(text, framing));
}

void ServerConnection::send_copies(std::string_view text, std::string_view framing, int copies) {
  constexpr std::size_t kBatchBytes = 256 * 1024;
  const std::string frames = framed(text, framing);
  std::string batch;
  for (int i = 0; i < copies; ++i) {
    batch += frames;
    // Checked after each append, so a batch can exceed the limit: frames of 100 KiB go out three
    // at a time, as 300 KiB.
    if (batch.size() >= kBatchBytes) {
      write(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) write(batch);
}

void ServerConnection::send(const Json& message, std::string_view framing) {
  send_text(dump(message), framing);
}

void ServerConnection::send_control(std::uint8_t opcode, std::string_view payload) {
  if (pipe_) return;
  write(encode_frame(opcode, true, payload));
}

void ServerConnection::stream_message(std::size_t mib, bool end) {
  const std::string chunk(std::size_t{1} << 20, 'x');
  // Keeps its own state between calls: the first piece is a text frame and later ones are
  // continuations. Over the pipe the pieces are plain bytes.
  auto piece = [this, first = true](std::string_view text, bool fin) mutable {
    if (pipe_) return std::string(text);
    const std::uint8_t opcode = first ? kText : kContinuation;
    first = false;
    return encode_frame(opcode, fin, text);
  };
  // Opens a JSON string that the chunks fill; the last piece below closes the string and its
  // objects, so the whole parses as one event.
  write(piece(R"({"method":"Log.entryAdded","params":{"entry":{"text":")", false));
  for (std::size_t i = 0; i < mib; ++i) {
    if (!write(piece(chunk, false))) return;
  }
  if (!end) return;
  write(piece(R"("}}})", true) + (pipe_ ? std::string(1, '\0') : std::string()));
}

void ServerConnection::shut_down() {
  if (pipe_) {
    // Taking the write lock keeps the pipe from being closed in the middle of a message.
    std::lock_guard lock(write_mu_);
    pipe_->close_writing();
    return;
  }
  boost::system::error_code ignored;
  socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

bool ServerConnection::write(const std::string& bytes) {
  std::lock_guard lock(write_mu_);
  if (pipe_) {
    if (pipe_->write(bytes)) return true;
    recorder_.write({{"kind", "send_failed"}, {"reason", "pipe"}});
    return false;
  }
  boost::system::error_code error;
  boost::asio::write(*socket_, boost::asio::buffer(bytes), error);
  if (!error) return true;
  recorder_.write({{"kind", "send_failed"}, {"reason", error.message()}});
  return false;
}

}  // namespace vorrin::testkit
