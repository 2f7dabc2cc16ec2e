/*
 * Drives Connection through dialing, writing, reading and closing against a real TCP socket on the
 * loopback address, and checks the URL parser that dialing relies on. TestPeer plays the browser:
 * it runs a script with blocking calls on its own thread, while Recorder gathers what the
 * connection reports under a mutex that the test thread waits on. The tests declare the peer
 * first, then the recorder, then the connection, so the connection is destroyed first and a script
 * still reading sees its end. What a script stores in local variables is read after the peer's
 * thread was joined.
 */
#include "cdp/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cdp/ws_url.h"
#include "testing/websocket_frames.h"

namespace vorrin::cdp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Tcp = net::ip::tcp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// How long a test waits for something that should happen at once before it gives up; it guards
// against a hang and claims nothing about speed.
constexpr auto kHangGuard = 20s;
// The timeout for each dial except the timeout case of the silent peer test, which uses 200 ms. It
// is shorter than kHangGuard.
constexpr auto kDialLimit = 10s;

// A WebSocket frame on the wire, not the protocol's page frame.
using WireFrame = testkit::Frame;
using enum testkit::Opcode;
// RFC 6455 assigns no meaning to this data opcode, so a receiver has to fail the connection on it.
constexpr std::uint8_t kReserved = 0x3;

// The browser's side: accepts one connection on 127.0.0.1 and runs a script on it, on a thread
// of its own, with blocking socket calls.
class TestPeer {
 public:
  using Script = std::function<void(TestPeer&)>;

  // Port 0 lets the system pick a free port, which is read back into port_. The acceptor listens
  // before the thread starts, so a client may connect before run() reaches accept(); the
  // connection waits in the backlog.
  explicit TestPeer(Script script)
      : acceptor_(ioc_, Tcp::endpoint(net::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()),
        thread_([this, script = std::move(script)] { run(script); }) {}

  // The connection must be gone before this: the script's reads end with it.
  ~TestPeer() { join(); }

  // Can be called more than once: a test joins early to read the script's results, and the
  // destructor's call then returns at once.
  void join() {
    if (!thread_.joinable()) return;
    // A client may have connected without run() having stored the flag yet. The extra connection
    // then just stays in the backlog, since the script takes only one.
    if (!accepted_) {
      // Nobody connected: hand accept() a connection of our own so that the script can end.
      net::io_context ioc;
      // Closes at the end of this block, so a script that got this connection fails in its first
      // read instead of blocking the join.
      Tcp::socket knock(ioc);
      beast::error_code ignored;
      // The overload with an error code does not throw, which matters because the destructor comes
      // through here.
      knock.connect(Tcp::endpoint(net::ip::address_v4::loopback(), port_), ignored);
    }
    thread_.join();
  }

  std::string url(std::string_view target = "/devtools/browser/test") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  unsigned short port() const { return port_; }
  // What made the script stop early, if anything; read after join().
  const std::string& script_error() const { return script_error_; }

  // Script steps.

  http::request<http::string_body> read_request() {
    // http::read may take more bytes into the buffer than the request has, and read_frame() does
    // not look there. That works because a client may not send frames before it has the
    // handshake's answer.
    http::request<http::string_body> request;
    http::read(socket_, request_buffer_, request);
    return request;
  }

  // Reads the handshake and answers it with Beast's server side; after that the peer writes
  // and reads raw frames.
  http::request<http::string_body> upgrade() {
    auto request = read_request();
    // The stream needs to own the socket while it answers. accept() works from the request already
    // read, and the socket is moved back afterwards because the other script steps use socket_.
    websocket::stream<Tcp::socket> server(std::move(socket_));
    server.accept(request);
    socket_ = std::move(server.next_layer());
    return request;
  }

  // Blocks until all bytes are out and throws on an error, which ends the script through the catch
  // in run().
  void write(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  // Encodes all frames into one buffer, so the client may find several of them in a single read.
  void write(const std::vector<WireFrame>& frames) { write(testkit::encode_frames(frames)); }

  // decode_frame asks for the bytes piece by piece. net::read blocks until a piece is complete and
  // throws if the connection ends first, so a half frame is never returned.
  WireFrame read_frame() {
    return testkit::decode_frame([this](std::size_t size) {
      std::string bytes(size, '\0');
      net::read(socket_, net::buffer(bytes));
      return bytes;
    });
  }

  // Reads and drops everything until the client closes the connection.
  void read_until_end() {
    // The end of the stream and a reset both set ec, so either one ends the script normally and
    // leaves script_error() empty.
    char sink[4096];
    beast::error_code ec;
    while (!ec) socket_.read_some(net::buffer(sink), ec);
  }

  // Ends the TCP connection without a close frame, as a dying browser does.
  void close() { socket_.close(); }

 private:
  // An exception that left this thread function would terminate the process, so its text is kept
  // for the test to check after join().
  void run(const Script& script) {
    try {
      acceptor_.accept(socket_);
      accepted_ = true;
      script(*this);
    } catch (const std::exception& e) {
      script_error_ = e.what();
    }
  }

  // Its run() is not called, as the socket calls here are blocking. It comes first because the
  // acceptor and the socket are built on it and must be destroyed before it.
  net::io_context ioc_;
  Tcp::acceptor acceptor_;
  Tcp::socket socket_{ioc_};
  beast::flat_buffer request_buffer_;
  unsigned short port_;
  // Atomic because the peer's thread sets it while join() may read it from the test's thread.
  std::atomic<bool> accepted_ = false;
  // Needs no lock: the peer's thread writes it, and joining that thread makes the value visible to
  // the reader.
  std::string script_error_;
  // Must stay the last member. Members are built in the order of declaration, and run() uses the
  // ones above as soon as the thread starts.
  std::jthread thread_;
};

// Collects what the connection hands to its handlers. Declared before the connection, which may
// still call on_lost while it is destroyed.
class Recorder {
 public:
  // The handler asks to stop reading after the message `refuse`.
  TransportHandlers handlers(std::string refuse = {}) {
    // The lambdas hold a pointer to this recorder, so it has to outlive the connection. With an
    // empty `refuse` every message is accepted. A refused message is recorded before false is
    // returned, so it still shows in messages().
    return {
        .on_message =
            [this, refuse](std::string_view text) {
              update([&] { messages_.emplace_back(text); });
              return refuse.empty() || text != refuse;
            },
        .on_lost = [this] { update([&] { ++lost_; }); },
        .on_write_error =
            [this](const std::string& text) { update([&] { write_errors_.push_back(text); }); },
        .log = nullptr,
    };
  }

  // Returns at once if the loss was already reported, and false if kHangGuard passes without one.
  bool wait_for_lost() {
    return wait([&] { return lost_ > 0; });
  }
  // Waits for at least this many; a later messages() call may return more.
  bool wait_for_messages(std::size_t count) {
    return wait([&] { return messages_.size() >= count; });
  }

  // Returns a copy made under the lock, because the connection may add messages while the test
  // looks at them.
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  int lost() {
    std::lock_guard lock(mu_);
    return lost_;
  }
  std::vector<std::string> write_errors() {
    std::lock_guard lock(mu_);
    return write_errors_;
  }

 private:
  // Runs the change under the lock and notifies after releasing it, so a woken waiter does not run
  // straight into a held mutex.
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    cv_.notify_all();
  }
  // The predicate is checked under the lock before sleeping and after each wakeup, so a change
  // that came before the wait is not missed and a spurious wakeup does not end it.
  template <class Predicate>
  bool wait(Predicate done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHangGuard, done);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  // A count rather than a flag, so that the tests can prove the loss is reported exactly once.
  int lost_ = 0;
  std::vector<std::string> write_errors_;
};

// Dials with a fresh root scope that the test does not keep or cancel, so just the time limit can
// cut the dial short.
support::Result<std::unique_ptr<Connection>> dial(const TestPeer& peer) {
  return Connection::dial(peer.url(), *support::Scope::make_root(), kDialLimit);
}

TEST(ConnectionDialTest, HandshakeCarriesOnlyTheFiveFields) {
  http::request<http::string_body> request;
  TestPeer peer([&](TestPeer& p) {
    request = p.upgrade();
    p.read_until_end();
  });
  // The query has to reach the server and the fragment must not: /devtools/browser/abc?x=1#top is
  // requested as /devtools/browser/abc?x=1.
  auto conn = Connection::dial(peer.url("/devtools/browser/abc?x=1#top"),
                               *support::Scope::make_root(), kDialLimit);
  ASSERT_TRUE(conn) << conn.error().text();
  // Destroys the connection, which ends the script's read_until_end(). Joining before this would
  // wait forever.
  conn->reset();
  peer.join();
  ASSERT_EQ(peer.script_error(), "");

  EXPECT_EQ(request.method(), http::verb::get);
  EXPECT_EQ(request.target(), "/devtools/browser/abc?x=1");
  // Beast writes HTTP/1.1 as the number 11.
  EXPECT_EQ(request.version(), 11);
  std::vector<std::string> names;
  for (const auto& field : request) names.emplace_back(field.name_string());
  // No User-Agent, no Origin, no Sec-WebSocket-Extensions, no Sec-WebSocket-Protocol.
  EXPECT_THAT(names, UnorderedElementsAre("Host", "Upgrade", "Connection", "Sec-WebSocket-Version",
                                          "Sec-WebSocket-Key"));
  EXPECT_EQ(request[http::field::host], "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(request[http::field::upgrade], "websocket");
  EXPECT_EQ(request[http::field::connection], "Upgrade");
  EXPECT_EQ(request[http::field::sec_websocket_version], "13");
  EXPECT_EQ(request[http::field::sec_websocket_key].size(), 24u);  // 16 bytes in base64
}

TEST(ConnectionDialTest, ClosedPortFailsWithTheSystemsText) {
  unsigned short port;
  {
    net::io_context ioc;
    Tcp::acceptor acceptor(ioc, Tcp::endpoint(net::ip::address_v4::loopback(), 0));
    // The acceptor closes at the end of this block, so the port was free a moment ago and nothing
    // listens on it when the dial comes.
    port = acceptor.local_endpoint().port();
  }
  auto conn = Connection::dial("ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x",
                               *support::Scope::make_root(), kDialLimit);
  ASSERT_FALSE(conn);
  // A refused connection must stay distinguishable from a cancelled or expired scope. The text
  // comes from the system, so it is only checked for not being empty.
  EXPECT_FALSE(conn.error().is_scope_end());
  EXPECT_THAT(conn.error().text(), ::testing::Not(IsEmpty()));
}

// A peer that accepts the TCP connection but never answers the handshake.
TEST(ConnectionDialTest, SilentPeerEndsTheDialAtTheTimeoutOrTheScopesEnd) {
  enum class End { kTimeout, kScopeCancelledDuringHandshake, kScopeDeadline, kScopeEndedBefore };
  struct Case {
    const char* name;
    End end;
    const char* text;
    support::ErrorKind kind;
  };
  const Case cases[] = {
      {"timeout", End::kTimeout, "context deadline exceeded",
       support::ErrorKind::kDeadlineExceeded},
      {"scope cancelled", End::kScopeCancelledDuringHandshake, "context canceled",
       support::ErrorKind::kCanceled},
      {"scope deadline", End::kScopeDeadline, "context deadline exceeded",
       support::ErrorKind::kDeadlineExceeded},
      {"scope ended before", End::kScopeEndedBefore, "context canceled",
       support::ErrorKind::kCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = support::Scope::make_root();
    // One limit is 200 ms in the deadline case and in the timeout case, never both, so each case
    // shows which of the two ended the dial. The scope is declared before the peer because the
    // script uses it by reference.
    auto scope = c.end == End::kScopeDeadline ? root->make_child_for(200ms) : root->make_child();
    if (c.end == End::kScopeEndedBefore) scope->cancel();
    TestPeer peer([&](TestPeer& p) {
      // Once the request is here the client has connected and can only be waiting for the answer.
      // In the case where the scope ended before, no client may come at all; the peer's destructor
      // then connects itself, and this read fails.
      p.read_request();
      // Cancelled from the peer's thread once the handshake is surely under way.
      if (c.end == End::kScopeCancelledDuringHandshake) scope->cancel();
      p.read_until_end();
    });
    const auto timeout = c.end == End::kTimeout ? std::chrono::nanoseconds(200ms) : kDialLimit;
    auto conn = Connection::dial(peer.url(), *scope, timeout);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), c.text);
    EXPECT_EQ(conn.error().kind(), c.kind);
  }
}

TEST(ConnectionDialTest, ParsesWsUrls) {
  struct Case {
    const char* url;
    WsUrl want;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/browser/1f2e",
       {"127.0.0.1", "9222", "127.0.0.1:9222", "/devtools/browser/1f2e"}},
      {"ws://localhost:80/a?b=c&d#frag", {"localhost", "80", "localhost:80", "/a?b=c&d"}},
      {"ws://[::1]:9222/x", {"::1", "9222", "[::1]:9222", "/x"}},
      {"WS://example.test", {"example.test", "80", "example.test", "/"}},
      {"ws://h?q=1", {"h", "80", "h", "/?q=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = parse_ws_url(c.url);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConnectionDialTest, RejectsOtherUrlsWithAClearText) {
  struct Case {
    const char* url;
    const char* text_part;
  };
  // The ports 0 and 65536 lie just outside the valid range of 1 to 65535. Each text part names the
  // piece of the URL at fault, not merely that parsing failed.
  const Case cases[] = {
      {"http://127.0.0.1:9222/json", "scheme \"http\""},
      {"wss://127.0.0.1:9222/", "scheme \"wss\""},
      {"127.0.0.1:9222/devtools", "no scheme"},
      {"ws:///devtools", "no host"},
      {"ws://:9222/", "no host"},
      {"ws://h:0/", "port \"0\""},
      {"ws://h:65536/", "port \"65536\""},
      {"ws://h:92x2/", "port \"92x2\""},
      {"ws://h:/", "port \"\""},
      {"ws://user@h:1/", "user information"},
      {"ws://[::1:9222/", "IPv6"},
      {"ws://[::1]x/", "IPv6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = parse_ws_url(c.url);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text(), ::testing::HasSubstr(c.text_part));
  }
  // The dial refuses such a URL before it touches the network.
  auto conn = Connection::dial("http://127.0.0.1:1/", *support::Scope::make_root(), kDialLimit);
  ASSERT_FALSE(conn);
  EXPECT_THAT(conn.error().text(), ::testing::HasSubstr("scheme"));
}

TEST(ConnectionWriteTest, LongMessageGoesOutAsOneMaskedFinalFrame) {
  std::string long_text = "{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"";
  // Stops at the first length of at least 2 MiB. The digits run from 0 to 9 and repeat, so most
  // shifts or losses inside the text would change it.
  for (int i = 0; long_text.size() < 2 * 1024 * 1024; ++i) long_text += std::to_string(i % 10);
  long_text += "\"}}";
  std::vector<WireFrame> frames;
  TestPeer peer([&](TestPeer& p) {
    p.upgrade();
    // Two reads are enough to show a split: a fragmented first message would give a first frame
    // without fin, and its rest would come where the second message is expected.
    frames.push_back(p.read_frame());
    frames.push_back(p.read_frame());
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  (*conn)->send(long_text);
  (*conn)->send("{\"id\":2}");
  // Closing drops what is still queued, so the peer reads both before the connection goes.
  peer.join();
  ASSERT_EQ(peer.script_error(), "");

  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.fin);
    EXPECT_EQ(frame.opcode, kText);
    EXPECT_TRUE(frame.masked);
  }
  EXPECT_EQ(frames[0].payload.size(), long_text.size());
  // Compared inside EXPECT_TRUE, so a failure does not print two megabytes of text.
  EXPECT_TRUE(frames[0].payload == long_text);
  EXPECT_EQ(frames[1].payload, "{\"id\":2}");
  EXPECT_THAT(recorder.write_errors(), IsEmpty());
}

TEST(ConnectionWriteTest, ConcurrentSendersKeepTheirOrderAndMessagesStayWhole) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 300;
  // Varying lengths, some beyond the 125 and 65535 byte boundaries of the frame length field,
  // so that an interleaved or split write would show.
  auto message = [](int sender, int i) {
    // The prefix makes each message unique: message(2, 5) is "2:5:" and 15 times x. Every seventh
    // message, i = 0 included, has 70000 times x instead.
    return std::to_string(sender) + ":" + std::to_string(i) + ":" +
           std::string(i % 7 == 0 ? 70000 : i * 3, 'x');
  };
  std::vector<WireFrame> frames;
  TestPeer peer([&](TestPeer& p) {
    p.upgrade();
    for (int i = 0; i < kSenders * kPerSender; ++i) frames.push_back(p.read_frame());
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  {
    // The jthreads join at the end of this block, so all 1200 send() calls have returned before
    // the test waits for the peer.
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) (*conn)->send(message(s, i));
      });
    }
  }
  peer.join();
  ASSERT_EQ(peer.script_error(), "");

  // Holds the index expected next from each sender. The senders may mix in any way, but the
  // messages of one sender must come in the order it sent them.
  std::vector<int> next(kSenders, 0);
  for (const auto& frame : frames) {
    ASSERT_TRUE(frame.fin && frame.masked && frame.opcode == kText);
    const auto colon = frame.payload.find(':');
    const int sender = std::stoi(frame.payload.substr(0, colon));
    // Checked before the number is used as an index into next.
    ASSERT_GE(sender, 0);
    ASSERT_LT(sender, kSenders);
    ASSERT_EQ(frame.payload, message(sender, next[sender])) << "sender " << sender;
    ++next[sender];
  }
  EXPECT_THAT(next, ::testing::Each(kPerSender));
}

TEST(ConnectionReadTest, FragmentedMessageWithControlFramesBetweenArrivesWhole) {
  WireFrame pong_seen;
  TestPeer peer([&](TestPeer& p) {
    p.upgrade();
    // One message in three fragments with a ping and a pong between them, then a second whole
    // message. Control frames are allowed between fragments and must not disturb the joining.
    p.write({
        {.opcode = kText, .payload = "{\"method\":", .fin = false},
        {.opcode = kPing, .payload = "are you there"},
        {.opcode = kContinuation, .payload = "\"Page.loadEventFired\",", .fin = false},
        {.opcode = kPong, .payload = "unasked"},
        {.opcode = kContinuation, .payload = "\"params\":{}}"},
        {.opcode = kText, .payload = "{\"id\":7}"},
    });
    // The test sends no messages, so the first frame to come back is the answer to the ping.
    pong_seen = p.read_frame();
    p.read_until_end();
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  ASSERT_TRUE(recorder.wait_for_messages(2));
  // Checked while the connection lives. Destroying it below counts as the one loss expected at the
  // end.
  EXPECT_EQ(recorder.lost(), 0);
  conn->reset();
  peer.join();
  ASSERT_EQ(peer.script_error(), "");

  EXPECT_THAT(recorder.messages(),
              ElementsAre("{\"method\":\"Page.loadEventFired\",\"params\":{}}", "{\"id\":7}"));
  // Beast answers the ping itself.
  EXPECT_EQ(pong_seen.opcode, kPong);
  // RFC 6455 wants the pong to repeat the ping's payload and every client frame to be masked.
  EXPECT_EQ(pong_seen.payload, "are you there");
  EXPECT_TRUE(pong_seen.masked);
  EXPECT_EQ(recorder.lost(), 1);
}

// The peer keeps the socket open after its frames, so only the frames can end the reading.
TEST(ConnectionReadTest, FramesThatMayNotStartAMessageEndTheReading) {
  struct Case {
    const char* name;
    std::vector<WireFrame> frames;
    std::vector<std::string> delivered;
  };
  // A valid message behind each forbidden frame. If it were delivered, the connection would have
  // gone on reading.
  const WireFrame after{.opcode = kText, .payload = "{\"id\":99}"};
  // A ping between fragments is accepted elsewhere in these tests, but here one that comes where a
  // message should start ends the reading. Messages before the forbidden frame are still
  // delivered.
  const Case cases[] = {
      {"binary message",
       {{.opcode = kText, .payload = "{\"id\":1}"}, {.opcode = kBinary, .payload = "{}"}, after},
       {"{\"id\":1}"}},
      {"ping first", {{.opcode = kPing, .payload = "p"}, after}, {}},
      {"pong first", {{.opcode = kPong, .payload = "p"}, after}, {}},
      {"close first", {{.opcode = kClose, .payload = std::string("\x03\xe8", 2)}, after}, {}},
      {"ping between messages",
       {{.opcode = kText, .payload = "{\"id\":1}"}, {.opcode = kPing, .payload = "p"}, after},
       {"{\"id\":1}"}},
      {"masked server frame", {{.opcode = kText, .payload = "{}", .masked = true}, after}, {}},
      {"continuation without a start", {{.opcode = kContinuation, .payload = "{}"}, after}, {}},
      {"reserved opcode", {{.opcode = kReserved, .payload = "{}"}, after}, {}},
      // Beast validates the UTF-8 of text messages.
      {"invalid UTF-8", {{.opcode = kText, .payload = "{\"x\":\"\xff\xfe\"}"}, after}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer([&](TestPeer& p) {
      p.upgrade();
      p.write(c.frames);
      p.read_until_end();
    });
    Recorder recorder;
    auto conn = dial(peer);
    ASSERT_TRUE(conn) << conn.error().text();
    (*conn)->start(recorder.handlers());
    ASSERT_TRUE(recorder.wait_for_lost());
    conn->reset();
    peer.join();
    EXPECT_EQ(recorder.messages(), c.delivered);
    // Stays at one although the connection first stopped reading and was then destroyed.
    EXPECT_EQ(recorder.lost(), 1);
  }
}

TEST(ConnectionReadTest, RecordedHugeFrameArrivesWhole) {
  std::ifstream fixture(VORRIN_FIXTURES_DIR "/u.jsonl");
  ASSERT_TRUE(fixture) << "u.jsonl";
  std::string huge;
  for (std::string line; std::getline(fixture, line);) {
    auto record = nlohmann::json::parse(line);
    // Keeps the longest incoming message. get_ref looks at the string without copying it, so just
    // a new longest one is copied.
    if (record["dir"] == "in" && record["msg"].get_ref<const std::string&>().size() > huge.size()) {
      huge = record["msg"].get<std::string>();
    }
  }
  // 100,000 repeats of a 19-byte escaped text, and the event around them.
  ASSERT_GT(huge.size(), 1900000u);

  TestPeer peer([&](TestPeer& p) {
    p.upgrade();
    p.write({{.opcode = kText, .payload = huge}, {.opcode = kText, .payload = "{\"id\":14}"}});
    p.read_until_end();
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  ASSERT_TRUE(recorder.wait_for_messages(2));
  const auto messages = recorder.messages();
  EXPECT_TRUE(messages[0] == huge);
  EXPECT_EQ(messages[1], "{\"id\":14}");
  // The connection is still alive here. It is destroyed before the peer at the end of the test,
  // which lets the script finish.
  EXPECT_EQ(recorder.lost(), 0);
}

TEST(ConnectionReadTest, PeerEndingTheSocketIsALoss) {
  TestPeer peer([](TestPeer& p) {
    p.upgrade();
    p.write({{.opcode = kText, .payload = "{\"method\":\"Inspector.detached\"}"}});
    // Closes right behind the frame, so the message must still be delivered before the loss is
    // reported.
    p.close();
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  ASSERT_TRUE(recorder.wait_for_lost());
  conn->reset();
  EXPECT_THAT(recorder.messages(), ElementsAre("{\"method\":\"Inspector.detached\"}"));
  EXPECT_EQ(recorder.lost(), 1);
}

TEST(ConnectionReadTest, HandlerRefusingAMessageEndsTheReading) {
  TestPeer peer([](TestPeer& p) {
    p.upgrade();
    // Only the payloads are set; the rest relies on the defaults of Frame, which have to give
    // whole text messages here.
    p.write({{.payload = "{\"id\":1}"}, {.payload = "not json"}, {.payload = "{\"id\":2}"}});
    p.read_until_end();
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers("not json"));
  ASSERT_TRUE(recorder.wait_for_lost());
  conn->reset();
  // The refused message was handed over and therefore recorded, but the one after it must not
  // arrive.
  EXPECT_THAT(recorder.messages(), ElementsAre("{\"id\":1}", "not json"));
  EXPECT_EQ(recorder.lost(), 1);
}

TEST(ConnectionCloseTest, CloseFromOtherThreadsWhileReadingEndsItOnce) {
  // A plain bool is enough, as it is read after peer.join().
  bool peer_saw_end = false;
  TestPeer peer([&](TestPeer& p) {
    p.upgrade();
    p.read_until_end();
    peer_saw_end = true;
  });
  Recorder recorder;
  auto conn = dial(peer);
  ASSERT_TRUE(conn) << conn.error().text();
  (*conn)->start(recorder.handlers());
  {
    // Two closes run against each other and against the reader. Both must return, and the loss
    // must still be reported once.
    std::jthread first([&] { (*conn)->close(); });
    std::jthread second([&] { (*conn)->close(); });
  }
  ASSERT_TRUE(recorder.wait_for_lost());
  // The socket is really closed: the peer sees the end of the stream while the object lives.
  peer.join();
  EXPECT_TRUE(peer_saw_end);
  // Nothing goes out after the close, and that is not reported as a failed write.
  (*conn)->send("{\"id\":3}");
  conn->reset();
  EXPECT_EQ(recorder.lost(), 1);
  EXPECT_THAT(recorder.write_errors(), IsEmpty());
  EXPECT_THAT(recorder.messages(), IsEmpty());
}

}  // namespace
}  // namespace vorrin::cdp
