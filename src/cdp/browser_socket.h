#pragma once
// The connection's socket and handshake as the browser needs them. Connection's own details,
// in a header of their own so that the connection's file holds its I/O loop.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <utility>

namespace vorrin::cdp::internal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Tcp = net::ip::tcp;

// A TCP socket whose WebSocket teardown is an immediate close. Beast's own teardown of a plain
// socket, after it has sent a close frame (answering the peer's close, or failing the connection
// over a masked frame or bad UTF-8), waits for the peer's end of stream, without limit when no
// Beast timeout is set. The reading must end at once instead; no closing handshake is needed
// because the browser is terminated right after a loss.
class BrowserSocket : public Tcp::socket {
 public:
  using Base = Tcp::socket;
  using Base::Base;
};

// Beast finds these by argument-dependent lookup: its customization point for a stream type of
// one's own. They are better matches than Beast's overload for the base socket.
inline void teardown(beast::role_type, BrowserSocket& socket, beast::error_code& ec) {
  socket.close(ec);
}

template <class Handler>
void async_teardown(beast::role_type, BrowserSocket& socket, Handler&& handler) {
  beast::error_code ec;
  socket.close(ec);
  // Like every asynchronous operation, the handler must not run inside the initiating call.
  net::post(socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

// Beast masks outgoing frames in a copy of this size; larger than its 4 KiB default so that a
// long command needs fewer socket writes. It does not split the frame.
inline constexpr std::size_t kMaskChunkBytes = 64 * 1024;

// The browser answers 403 to a handshake with Origin, and some fields Beast or a decorator might
// add are not wanted either, so the request keeps exactly these. Beast writes "upgrade" in
// lowercase; the browser's own clients write "Upgrade".
inline void keep_only_handshake_fields(websocket::request_type& request) {
  for (auto it = request.begin(); it != request.end();) {
    switch (it->name()) {
      case http::field::host:
      case http::field::upgrade:
      case http::field::connection:
      case http::field::sec_websocket_version:
      case http::field::sec_websocket_key:
        ++it;
        break;
      default:
        it = request.erase(it);
    }
  }
  request.set(http::field::connection, "Upgrade");
}

}  // namespace vorrin::cdp::internal
