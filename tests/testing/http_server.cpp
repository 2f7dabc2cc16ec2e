/*
 * Serves scripted answers over HTTP on the loopback address, so that tests can point a browser at
 * pages they control. One background thread runs the io_context, and on it one coroutine accepts
 * connections while another serves each of them. A request is first logged, then looked up in the
 * routes, then answered, held open or delayed as the answer says. Test threads add routes and read
 * the log at the same time, so both are guarded by mutex_, and arrived_ wakes those waiting for a
 * request.
 */
#include "testing/http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vorrin::testkit {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Drops the query: /a?x=1 gives /a. Without a question mark, find returns npos and substr keeps
// the whole target.
std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

HttpAnswer html(std::string document) {
  HttpAnswer answer;
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  answer.body = std::move(document);
  return answer;
}

HttpAnswer html_page(std::string_view script) {
  return html("<!doctype html><html><head><title>page</title></head><body><p>page</p><script>" +
              std::string(script) + "</script></body></html>");
}

HttpAnswer plain(int status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain"}};
  answer.body = std::move(body);
  return answer;
}

HttpAnswer never_answering() {
  HttpAnswer answer;
  answer.never_answer = true;
  return answer;
}

HttpAnswer redirect(std::string location, int status) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};

  static asio::awaitable<void> accept_loop(HttpServer& server) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await server.impl_->acceptor.async_accept(
          asio::redirect_error(asio::use_awaitable, ec));
      // A failed accept ends the loop, and no further connections are taken.
      if (ec) co_return;
      asio::co_spawn(server.impl_->io, serve(server, std::move(socket)), asio::detached);
    }
  }

  // One connection, keep-alive: browsers reuse it for the page's later requests.
  static asio::awaitable<void> serve(HttpServer& server, tcp::socket socket) {
    const auto token = [](boost::system::error_code& ec) {
      return asio::redirect_error(asio::use_awaitable, ec);
    };
    // Lives as long as the connection, because a read may take in bytes of the next request, which
    // the next turn of the loop must find here.
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      http::request<http::string_body> request;
      co_await http::async_read(socket, buffer, request, token(ec));
      // Also the normal end of a connection, when the client closes it between requests.
      if (ec) co_return;
      HttpRequest seen{std::string(request.method_string()), std::string(request.target()),
                       std::string(request[http::field::cookie]), std::chrono::steady_clock::now()};
      // Logged before any answer or delay, so wait_for_request also sees requests that are never
      // answered.
      server.record(seen);

      HttpAnswer answer;
      if (!server.lookup(seen, answer)) answer = plain(404, "not found");
      if (answer.never_answer) {
        // Hold the connection until the client gives up on it or the server stops.
        char byte;
        // The read suspends only this coroutine, so other connections are still served. It
        // completes when the client closes the connection or sends another byte.
        co_await socket.async_read_some(asio::buffer(&byte, 1), token(ec));
        co_return;
      }
      if (answer.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), answer.delay);
        co_await timer.async_wait(token(ec));
      }

      http::response<http::string_body> response;
      response.version(request.version());
      response.result(static_cast<unsigned>(answer.status));
      // set replaces a field of the same name, so the last one given wins.
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = answer.body;
      response.keep_alive(request.keep_alive());
      // Sets the Content-Length from the body, so it has to come after the body is filled in.
      response.prepare_payload();
      co_await http::async_write(socket, response, token(ec));
      if (ec || !response.keep_alive()) co_return;
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back below for url().
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts: run() returns as soon as the context has no work, and the
  // pending accept is what keeps it going.
  asio::co_spawn(impl_->io, Impl::accept_loop(*this), asio::detached);
  thread_ = std::jthread([this] { impl_->io.run(); });
}

HttpServer::~HttpServer() {
  // stop() makes run() return without waiting for held or delayed connections. The join then
  // ensures that the thread no longer uses the server while its members are destroyed.
  impl_->io.stop();
  thread_.join();
}

void HttpServer::route(std::string path, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  // A second call for the same path replaces the earlier answer.
  routes_[std::move(path)] = std::move(answer);
}

std::string HttpServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::vector<HttpRequest> HttpServer::requests() const {
  // Returns a copy made under the lock, so the caller can go through it while new requests arrive.
  std::lock_guard lock(mutex_);
  return log_;
}

bool HttpServer::wait_for_request(std::string_view path, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The whole log is checked before waiting, so a request that came earlier counts at once. The
  // path must be given without a query, since the logged targets are compared without theirs.
  return arrived_.wait_for(lock, limit, [&] {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const HttpRequest& r) { return path_of(r.target) == path; });
  });
}

void HttpServer::record(HttpRequest request) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(request));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  arrived_.notify_all();
}

void HttpServer::route_with_cookie(std::string path, std::string cookie, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  cookie_routes_[std::move(path)] = {std::move(cookie), std::move(answer)};
}

bool HttpServer::lookup(const HttpRequest& request, HttpAnswer& answer) const {
  const auto path = path_of(request.target);
  std::lock_guard lock(mutex_);
  // The cookie text may stand anywhere in the request's Cookie header. If it is absent, the lookup
  // falls through to the plain route of the same path, so one path can answer differently with and
  // without the cookie.
  if (const auto with = cookie_routes_.find(path);
      with != cookie_routes_.end() &&
      request.cookie.find(with->second.first) != std::string::npos) {
    answer = with->second.second;
    return true;
  }
  const auto found = routes_.find(path);
  if (found == routes_.end()) return false;
  answer = found->second;
  return true;
}

unsigned short closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  // Bound but never listening, then closed: nothing accepts on the port afterwards.
  return acceptor.local_endpoint().port();
}

}  // namespace vorrin::testkit
