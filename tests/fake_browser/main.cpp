// The scripted fake browser. It behaves as far as the tool can see like the real one: prints its
// output lines and the "DevTools listening on" line, serves the DevTools WebSocket on
// 127.0.0.1, and answers commands from its script or from a recorded session; it records what it
// sees for the test to check. The script format is documented in tests/testing/fake_browser.h.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cdp/json.h"
#include "platform/args.h"
#include "recorder.h"
#include "replay.h"
#include "scripted_browser.h"
#include "server_connection.h"
#include "support/queue.h"
#include "system.h"

namespace vorrin::testkit {

void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

namespace {

using boost::asio::ip::tcp;
using cdp::Json;

constexpr int kBadScriptExit = 97;
constexpr int kLifetimeExit = 124;

Json load_script() {
  const char* path = std::getenv("VORRIN_FAKE_SCRIPT");
  if (path == nullptr) return Json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read the script ") + path);
  return Json::parse(in);
}

void print(const std::string& stream, const std::string& text) {
  std::FILE* out = stream == "stdout" ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void print_output(const Json& script) {
  if (script.contains("replay") && script["replay"].value("print_output", false)) {
    print("stderr", RecordedSession::recorded_output(script["replay"].at("file")));
  }
  for (const Json& line : script.value("output", Json::array())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(line.value("delay_ms", 0)));
    print(line.value("stream", "stderr"), line.at("text").get<std::string>());
  }
}

// Returns false when the script asks for no endpoint line.
bool print_endpoint(const Json& script, unsigned short port) {
  const Json endpoint = script.value("endpoint", Json(true));
  if (endpoint.is_boolean()) {
    if (!endpoint.get<bool>()) return false;
    return print_endpoint({{"endpoint", Json::object()}}, port);
  }
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/" +
                          script.value("browser_id", "4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00");
  std::string text = endpoint.value("text", " {url}");
  replace_all(text, "{url}", url);
  print(endpoint.value("stream", "stderr"),
        "DevTools listening on" + text + endpoint.value("line_end", "\n"));
  return true;
}

// "active_port_file": true writes "PORT\n/devtools/browser/ID" to DevToolsActivePort in the
// --user-data-dir, as a browser that announces its endpoint there does. Returns whether it did.
bool write_active_port_file(const Json& script, const std::vector<std::string>& args,
                            unsigned short port) {
  if (!script.value("active_port_file", false)) return false;
  constexpr std::string_view kSwitch = "--user-data-dir=";
  for (const auto& arg : args) {
    if (!arg.starts_with(kSwitch)) continue;
    const std::string dir = arg.substr(kSwitch.size());
    const std::u8string file(dir.begin(), dir.end());
    std::ofstream out(std::filesystem::path(file) / "DevToolsActivePort", std::ios::binary);
    out << port << "\n/devtools/browser/"
        << script.value("browser_id", "4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00");
    return static_cast<bool>(out.flush());
  }
  return false;
}

[[noreturn]] void run(int argc, char** argv) {
  prepare_stdio();
  const Json script = load_script();
  Recorder recorder(script.value("record", ""));
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  recorder.write({{"kind", "start"}, {"argv", args}, {"pid", current_pid()}});

  // Whatever happens to the test that started it, the fake does not outlive it by much.
  const auto lifetime = std::chrono::milliseconds(script.value("max_lifetime_ms", 300000));
  std::jthread watchdog([&recorder, lifetime] {
    std::this_thread::sleep_for(lifetime);
    recorder.write({{"kind", "lifetime_over"}});
    finish(kLifetimeExit);
  });

  std::vector<RecordedSession::Entry> recording;
  if (script.contains("replay")) recording = RecordedSession::load(script["replay"].at("file"));

  // Over the debugging pipe there is no port, no endpoint line and no port file; "endpoint":
  // false then stands for a browser that never answers on the pipe.
  auto pipe = debugging_pipe(args);
  boost::asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  if (!pipe) acceptor.emplace(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  print_output(script);
  bool announced = script.value("endpoint", Json(true)) != Json(false);
  if (acceptor) {
    const bool printed = print_endpoint(script, acceptor->local_endpoint().port());
    announced = write_active_port_file(script, args, acceptor->local_endpoint().port()) || printed;
  }
  if (script.contains("exit")) finish(script["exit"].get<int>());
  if (announced) {
    std::unique_ptr<ServerConnection> served;
    if (pipe) {
      served = std::make_unique<ServerConnection>(std::move(pipe), recorder);
    } else {
      served = std::make_unique<ServerConnection>(acceptor->accept(), recorder);
    }
    ServerConnection& connection = *served;
    if (!acceptor || connection.serve_upgrade(script.value("handshake_status", 101))) {
      std::unique_ptr<Responder> responder;
      if (script.contains("replay")) {
        responder = std::make_unique<ReplayBrowser>(script["replay"], std::move(recording),
                                                    connection, recorder);
      } else {
        responder = std::make_unique<ScriptedBrowser>(script, connection);
      }
      support::Queue<Json> inbox;
      std::jthread reader([&] { connection.read_messages(inbox); });
      while (auto message = inbox.pop()) responder->handle(*message);
    }
  }
  // A browser lives on after its client has gone, until it is killed (or the watchdog fires).
  watchdog.join();
  finish(0);
}

}  // namespace
}  // namespace vorrin::testkit

int main(int argc, char** argv) {
  try {
    vorrin::testkit::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_browser: %s\n", e.what());
    vorrin::testkit::finish(vorrin::testkit::kBadScriptExit);
  }
}
