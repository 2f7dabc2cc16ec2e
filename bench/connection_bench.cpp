// Messages per second that a transport delivers to on_message while a local peer floods it with
// small event texts of the kind the browser sends after a navigation: the WebSocket connection
// from a peer on 127.0.0.1, and the debugging pipe from a child process that writes the same texts,
// each ended by a NUL byte, to its descriptor 4 as fast as the pipe takes them.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cdp/connection.h"
#include "cdp/pipe.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/queue.h"
#include "support/scope.h"
#include "testing/websocket_frames.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Tcp = net::ip::tcp;

constexpr int kBatch = 10000;

const char* const kEvents[] = {
    R"({"method":"Page.lifecycleEvent","params":{"frameId":"04866857704B162E4806CD30A134EAB0","loaderId":"DAFE4AD62F8857880758F31642B2A15F","name":"DOMContentLoaded","timestamp":4521.338207},"sessionId":"C2BB6105E1C100A2FB940D29D7454B6D"})",
    R"({"method":"Network.requestWillBeSent","params":{"requestId":"1000.12","loaderId":"DAFE4AD62F8857880758F31642B2A15F","documentURL":"http://127.0.0.1:43339/u","request":{"url":"http://127.0.0.1:43339/favicon.ico","method":"GET","headers":{"Referer":"http://127.0.0.1:43339/u"},"mixedContentType":"none","initialPriority":"High","referrerPolicy":"strict-origin-when-cross-origin"},"timestamp":4521.4,"wallTime":1765853000.1,"initiator":{"type":"other"},"redirectHasExtraInfo":false,"type":"Other","frameId":"04866857704B162E4806CD30A134EAB0","hasUserGesture":false},"sessionId":"C2BB6105E1C100A2FB940D29D7454B6D"})",
    R"({"method":"DOM.attributeModified","params":{"nodeId":42,"name":"class","value":"done"},"sessionId":"C2BB6105E1C100A2FB940D29D7454B6D"})",
    R"({"id":57,"result":{"result":{"type":"string","value":"http://127.0.0.1:43339/u"}},"sessionId":"C2BB6105E1C100A2FB940D29D7454B6D"})",
};

// Accepts one connection and writes a batch of frames each time it is asked to.
class FloodPeer {
 public:
  FloodPeer()
      : acceptor_(ioc_, Tcp::endpoint(net::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()),
        thread_([this] { run(); }) {
    for (int i = 0; i < kBatch; ++i)
      batch_ += vorrin::testkit::encode_frame({.payload = kEvents[i % std::size(kEvents)]});
  }
  ~FloodPeer() {
    requests_.close();
    if (!accepted_) {
      // Nobody connected: hand accept() a connection of our own so that the thread can end.
      Tcp::socket knock(ioc_);
      beast::error_code ignored;
      knock.connect(Tcp::endpoint(net::ip::address_v4::loopback(), port_), ignored);
    }
    thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/x"; }
  std::size_t batch_bytes() const { return batch_.size(); }
  void flood() { requests_.push(1); }

 private:
  void run() try {
    Tcp::socket socket(ioc_);
    acceptor_.accept(socket);
    accepted_ = true;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    websocket::stream<Tcp::socket> server(std::move(socket));
    server.accept(request);
    Tcp::socket raw = std::move(server.next_layer());
    while (requests_.pop()) net::write(raw, net::buffer(batch_));
  } catch (const std::exception&) {
    // The client went away; the benchmark reports its own failure.
  }

  net::io_context ioc_;
  Tcp::acceptor acceptor_;
  unsigned short port_;
  std::string batch_;
  std::atomic<bool> accepted_ = false;
  vorrin::support::Queue<int> requests_;
  std::jthread thread_;
};

// Counts what a transport delivers; each iteration waits for the next batch.
void measure(benchmark::State& state, vorrin::cdp::Transport& transport,
             const std::function<void()>& ask_for_batch, std::size_t batch_bytes) {
  std::mutex mu;
  std::condition_variable cv;
  std::int64_t delivered = 0;
  transport.start({.on_message =
                       [&](std::string_view text) {
                         benchmark::DoNotOptimize(text.data());
                         std::lock_guard lock(mu);
                         if (++delivered % kBatch == 0) cv.notify_one();
                         return true;
                       },
                   .on_lost = [] {},
                   .on_write_error = [](const std::string&) {},
                   .log = nullptr});
  std::int64_t target = 0;
  for (auto _ : state) {
    target += kBatch;
    ask_for_batch();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return delivered >= target; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch_bytes));
}

void BM_DeliverFloodedEvents(benchmark::State& state) {
  FloodPeer peer;
  auto root = vorrin::support::Scope::make_root();
  auto conn = vorrin::cdp::Connection::dial(peer.url(), *root, std::chrono::seconds(10));
  if (!conn) {
    state.SkipWithError(conn.error().text().c_str());
    return;
  }
  measure(
      state, **conn, [&peer] { peer.flood(); }, peer.batch_bytes());
  conn->reset();
}
BENCHMARK(BM_DeliverFloodedEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeliverFloodedEventsOverThePipe(benchmark::State& state) {
  std::string batch;
  for (int i = 0; i < kBatch; ++i) {
    batch += kEvents[i % std::size(kEvents)];
    batch += '\0';
  }
  auto dir = vorrin::platform::make_temp_dir("connection-bench-");
  const std::string file = *dir + "/batch";
  (void)vorrin::platform::write_file(file, batch);
  auto pipes = vorrin::platform::make_child_pipes();
  auto root = vorrin::support::Scope::make_root();
  auto child = vorrin::platform::start_process(
      "/bin/sh", {"-c", "while cat \"$0\"; do :; done >&4", file}, root, pipes->get());
  if (!child) {
    state.SkipWithError(child.error().text().c_str());
    return;
  }
  {
    vorrin::cdp::Pipe pipe(std::move(*pipes));
    // The child writes without being asked; the pipe's own back-pressure paces it.
    measure(
        state, pipe, [] {}, batch.size());
    root->cancel();
  }
  (*child)->wait_exit();
  (void)vorrin::platform::remove_tree(*dir,
                                      std::chrono::steady_clock::now() + std::chrono::seconds(5));
}
BENCHMARK(BM_DeliverFloodedEventsOverThePipe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
