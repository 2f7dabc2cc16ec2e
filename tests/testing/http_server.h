#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a random port, serving fixed answers by path from a
// thread of its own, and keeping a log of the requests it saw.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorrin::testkit {

struct HttpAnswer {
  int status = 200;
  // Sent as given; Content-Length is always added by the server.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Read the request and keep the connection open without ever answering.
  bool never_answer = false;
};

// `document` served as text/html.
HttpAnswer html(std::string document);
// An HTML page with `script` in its body.
HttpAnswer html_page(std::string_view script = "");
// A text/plain answer.
HttpAnswer plain(int status, std::string body = "");
// Reads the request and never answers.
HttpAnswer never_answering();
// A redirect to `location` with the given 3xx status.
HttpAnswer redirect(std::string location, int status = 302);

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query, as the client sent them
  std::string cookie;                          // the Cookie header, empty without one
  std::chrono::steady_clock::time_point at{};  // when the server had read it
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers requests for `path` (the target without its query) with `answer`; any other path
  // gets a 404. Safe while the server runs.
  void route(std::string path, HttpAnswer answer);
  // Requests for `path` whose Cookie header holds `cookie` get `answer`; the others get what
  // route() set.
  void route_with_cookie(std::string path, std::string cookie, HttpAnswer answer);

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;

  std::vector<HttpRequest> requests() const;
  // Waits until a request for `path` (query ignored) has arrived, at most `limit`.
  bool wait_for_request(std::string_view path, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  friend struct Impl;
  void record(HttpRequest request);
  bool lookup(const HttpRequest& request, HttpAnswer& answer) const;

  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, HttpAnswer> routes_;
  std::map<std::string, std::pair<std::string, HttpAnswer>> cookie_routes_;
  std::vector<HttpRequest> log_;
  std::jthread thread_;
};

// A port on 127.0.0.1 that was free a moment ago and has no listener: connections to it are
// refused.
unsigned short closed_port();

}  // namespace vorrin::testkit
