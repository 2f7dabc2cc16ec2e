#pragma once
// A small RFC 6455 server side for the test peers: the upgrade handshake and a frame codec that
// keeps every per-frame fact (opcode, FIN, mask bit), so that a peer can record exactly how the
// client framed its messages and can send frames no well-behaved server would. The fake browser,
// the connection's unit tests and its benchmark all frame with it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrin::testkit {

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

struct Frame {
  std::uint8_t opcode = kText;
  std::string payload;  // unmasked
  bool fin = true;
  bool masked = false;
};

struct HandshakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
};

// The value of Sec-WebSocket-Accept for a client's Sec-WebSocket-Key (RFC 6455 section 4.2.2).
std::string websocket_accept(std::string_view key);

// A server frame. Servers never mask (section 5.1); `masked` exists to break that rule, and so
// does a client's frame.
std::string encode_frame(std::uint8_t opcode, bool fin, std::string_view payload,
                         bool masked = false);
std::string encode_frame(const Frame& frame);
std::string encode_frames(const std::vector<Frame>& frames);

// One frame, from a source that returns exactly the number of bytes asked for or throws.
Frame decode_frame(const std::function<std::string(std::size_t)>& read_exact);

// Blocking reads from one accepted socket. Throws boost::system::system_error when the socket
// fails or ends, and std::runtime_error on a request that is not HTTP.
class FrameReader {
 public:
  explicit FrameReader(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  HandshakeRequest read_handshake();
  Frame read_frame();

 private:
  std::string read_exact(std::size_t size);

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::streambuf buffer_;  // bytes read past the end of the HTTP request
};

}  // namespace vorrin::testkit
