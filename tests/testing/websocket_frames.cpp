#include "testing/websocket_frames.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <istream>
#include <stdexcept>

namespace vorrin::testkit {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string websocket_accept(std::string_view key) {
  namespace detail = boost::beast::detail;
  detail::sha1_context context;
  detail::init(context);
  detail::update(context, key.data(), key.size());
  detail::update(context, kAcceptGuid.data(), kAcceptGuid.size());
  char digest[detail::sha1_context::digest_size];
  detail::finish(context, digest);
  std::string accept(detail::base64::encoded_size(sizeof digest), '\0');
  accept.resize(detail::base64::encode(accept.data(), digest, sizeof digest));
  return accept;
}

std::string encode_frame(std::uint8_t opcode, bool fin, std::string_view payload, bool masked) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(mask_bit | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) frame.append(key, sizeof key);
  const std::size_t start = frame.size();
  frame.append(payload);
  if (masked) {
    for (std::size_t i = start; i < frame.size(); ++i) frame[i] ^= key[(i - start) % 4];
  }
  return frame;
}

std::string encode_frame(const Frame& frame) {
  return encode_frame(frame.opcode, frame.fin, frame.payload, frame.masked);
}

std::string encode_frames(const std::vector<Frame>& frames) {
  std::string out;
  for (const auto& frame : frames) out += encode_frame(frame);
  return out;
}

Frame decode_frame(const std::function<std::string(std::size_t)>& read_exact) {
  const std::string head = read_exact(2);
  Frame frame;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = static_cast<std::uint8_t>(head[0] & 0x0F);
  frame.masked = (head[1] & 0x80) != 0;
  std::uint64_t size = static_cast<std::uint8_t>(head[1]) & 0x7F;
  if (size >= 126) {
    const std::string extended = read_exact(size == 126 ? 2 : 8);
    size = 0;
    for (const char byte : extended) size = (size << 8) | static_cast<std::uint8_t>(byte);
  }
  const std::string key = frame.masked ? read_exact(4) : std::string();
  frame.payload = read_exact(static_cast<std::size_t>(size));
  if (frame.masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
  }
  return frame;
}

HandshakeRequest FrameReader::read_handshake() {
  const std::size_t end = boost::asio::read_until(socket_, buffer_, "\r\n\r\n");
  std::string head(static_cast<std::size_t>(end), '\0');
  std::istream(&buffer_).read(head.data(), static_cast<std::streamsize>(end));

  HandshakeRequest request;
  std::size_t line_start = 0;
  bool first = true;
  for (;;) {
    const std::size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string::npos || line_end == line_start) break;
    const std::string_view line(head.data() + line_start, line_end - line_start);
    line_start = line_end + 2;
    if (first) {
      first = false;
      const auto space1 = line.find(' ');
      const auto space2 = line.find(' ', space1 + 1);
      if (space1 == std::string_view::npos || space2 == std::string_view::npos) {
        throw std::runtime_error("bad request line: " + std::string(line));
      }
      request.method = std::string(line.substr(0, space1));
      request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  if (request.method.empty()) throw std::runtime_error("empty HTTP request");
  return request;
}

std::string FrameReader::read_exact(std::size_t size) {
  if (buffer_.size() < size) {
    boost::asio::read(socket_, buffer_, boost::asio::transfer_exactly(size - buffer_.size()));
  }
  std::string bytes(size, '\0');
  std::istream(&buffer_).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

Frame FrameReader::read_frame() {
  return decode_frame([this](std::size_t size) { return read_exact(size); });
}

}  // namespace vorrin::testkit
