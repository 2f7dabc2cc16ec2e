/*
 * Reaches into a page of the running browser from outside, with new connections for every call.
 * The port comes from the profile once, in the constructor; the HTTP target list then yields a
 * field of the first page, and the evaluation uses one such field to find that page's WebSocket.
 * Only the port is kept between calls, so the page is looked up anew each time. Network and JSON
 * exceptions thrown in those calls end there and come back as an empty string or an error text.
 */
#include "devtools_peer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/temp_dir.h"

namespace vorrin::testkit {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

tcp::endpoint loopback(unsigned short port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

}  // namespace

// The file is read only here: an object made before the browser has written its port keeps 0, and
// a new one is needed later.
DevToolsPeer::DevToolsPeer(const std::string& profile_dir) {
  std::istringstream in(read_file(profile_dir + "/DevToolsActivePort"));
  unsigned port = 0;
  if (in >> port) port_ = static_cast<unsigned short>(port);
}

std::string DevToolsPeer::first_page_field(const char* name) const {
  if (port_ == 0) return {};
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(10s);
    stream.connect(loopback(port_));
    http::request<http::empty_body> request(http::verb::get, "/json/list", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // Targets of another type are passed over, and a page without the field gives an empty string,
    // just as a failure does.
    for (const auto& target : nlohmann::json::parse(response.body())) {
      if (target.value("type", "") == "page") return target.value(name, "");
    }
  } catch (const std::exception&) {
  }
  return {};
}

std::string DevToolsPeer::first_page_url() const { return first_page_field("url"); }

std::string DevToolsPeer::evaluate_in_first_page(std::string_view expression) const {
  const auto ws_url = first_page_field("webSocketDebuggerUrl");
  const auto path_start = ws_url.find("/devtools/");
  if (path_start == std::string::npos) return "no page target";
  try {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).expires_after(10s);
    beast::get_lowest_layer(ws).connect(loopback(port_));
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{10s, 10s, false};
    ws.set_option(timeouts);
    ws.handshake("127.0.0.1:" + std::to_string(port_), ws_url.substr(path_start));
    const nlohmann::json command = {
        {"id", 1}, {"method", "Runtime.evaluate"}, {"params", {{"expression", expression}}}};
    ws.write(asio::buffer(command.dump()));
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      const auto reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
      // DevTools events arrive on the same socket and carry no id; reading goes on until the
      // answer to command 1.
      if (reply.value("id", 0) != 1) continue;
      if (reply.contains("error")) return reply["error"].dump();
      // A script that throws is still an answered command: its exception stands in the result, not
      // under "error".
      if (reply["result"].contains("exceptionDetails")) return reply["result"].dump();
      return {};
    }
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace vorrin::testkit
