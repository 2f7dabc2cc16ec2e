// The fake browser driven directly, with Beast's WebSocket client or a raw socket, so that the
// suites built on it can trust what it prints, answers and records.

#include "testing/fake_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cdp/json.h"
#include "platform/process.h"

namespace vorrin::testkit {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Group 1 is the port and group 2 the path. The line end is part of the pattern on purpose: output
// arrives in pieces, and without it a line cut off within the path would already match and yield a
// shortened target.
const std::regex kEndpointLine(
    R"(DevTools listening on ws://127\.0\.0\.1:(\d+)(/devtools/browser/\S+)\r?\n)");

std::string fixture(const std::string& name) {
  return std::string(VORRIN_FIXTURES_DIR) + "/" + name;
}

std::string read_text(const std::string& path) {
  // Binary mode keeps "\r\n" as it is on Windows, which matters where the text is compared with
  // output byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A started fake. Its life is bound to a scope with a generous deadline, so that a test that goes
// wrong ends with the fake killed and every read on it failing, instead of hanging.
class FakeProcess {
 public:
  // The script goes to the fake before the process is started, as the member initialisers run
  // first. That order also makes the scope ready for start_process.
  explicit FakeProcess(Json script, std::vector<std::string> args = {"about:blank"})
      : fake_(std::move(script)) {
    auto child = platform::start_process(fake_.program(), args, scope_);
    // A constructor can't use ASSERT, as that returns a value-less return from a function and
    // GoogleTest doesn't support it here. A failed start is recorded and child_ stays null, which
    // the destructor and the read loop check for.
    EXPECT_TRUE(child.has_value()) << child.error().text();
    if (child) child_ = std::move(*child);
  }

  // The cancel has to come before the wait: many scripts leave the fake running, and waiting first
  // would block until the scope's deadline. The wait is done here, while fake_ still exists, since
  // members are destroyed after this body.
  ~FakeProcess() {
    scope_->cancel();
    if (child_) child_->wait_exit();
  }

  // The output up to and including the endpoint line, or all of it when there is none.
  const std::string& read_output_through_endpoint() {
    char buffer[256];
    std::smatch match;
    // The search runs over everything gathered so far, so an endpoint line split between two reads
    // is still found. A second call finds the line at once and reads nothing more, which lets a
    // test call this before it builds a Client.
    while (child_ && !std::regex_search(output_, match, kEndpointLine)) {
      auto count = child_->read_output(buffer, scope_->token());
      // A failed read, such as one ended by the scope's deadline, is treated like the end of the
      // output, and the caller gets what there is.
      if (!count || *count == 0) break;
      output_.append(buffer, *count);
    }
    // The loop can also be left without a match, so the search is repeated to cover both ways out.
    // With no endpoint line the port stays 0 and the target empty.
    if (std::regex_search(output_, match, kEndpointLine)) {
      port_ = static_cast<unsigned short>(std::stoi(match[1]));
      target_ = match[2];
    }
    return output_;
  }

  FakeBrowser& fake() { return fake_; }
  // Needs a child that was started; there is no check for null here.
  platform::ChildProcess& child() { return *child_; }
  // Holds 0 until read_output_through_endpoint has found the line.
  unsigned short port() const { return port_; }
  const std::string& target() const { return target_; }

 private:
  FakeBrowser fake_;
  // Declared before scope_, which is made from it; members are initialised in the order of
  // declaration.
  support::ScopePtr root_ = support::Scope::make_root();
  // The 60 s run from the construction of the object and cover the whole test, not a single read.
  support::ScopePtr scope_ = root_->make_child_for(60s);
  std::unique_ptr<platform::ChildProcess> child_;
  std::string output_;
  unsigned short port_ = 0;
  std::string target_;
};

// The client side as the tool's connection would use it.
class Client {
 public:
  // The endpoint has to be read first, because that call fills in the port and the target used
  // here. Connecting and shaking hands both block, and both throw on failure, which GoogleTest
  // reports as a failed test.
  explicit Client(FakeProcess& fake) {
    fake.read_output_through_endpoint();
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), fake.port()));
    ws_.handshake("127.0.0.1:" + std::to_string(fake.port()), fake.target());
    // Beast calls this from within its read functions, so a ping is counted when a read passes
    // over it and not when it reaches the socket.
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
  }

  void send(const Json& message) {
    // The stream keeps this setting, but it is set before each write so that send doesn't depend
    // on what was done to the stream through ws().
    ws_.text(true);
    ws_.write(asio::buffer(message.dump()));
  }

  // Returns one whole message, with fragments already joined by Beast, and does not look at
  // whether it was text or binary. A closed or broken connection throws.
  Json read() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(boost::beast::buffers_to_string(buffer.data()));
  }

  // Reads until the reply with `id`; the messages before it and the reply last.
  std::vector<Json> read_through_reply(std::int64_t id) {
    std::vector<Json> messages;
    do {
      // An event has no id and reads as 0 here, so commands must be sent with ids other than 0, or
      // the first event would pass for the reply.
      messages.push_back(read());
    } while (messages.back().value("id", std::int64_t{0}) != id);
    return messages;
  }

  websocket::stream<tcp::socket>& ws() { return ws_; }
  int pings() const { return pings_; }

 private:
  // Must be declared before ws_, whose socket is built on it and has to be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  int pings_ = 0;
};

// A null params leaves the member out, while Json::object() sends it as {}. An empty session
// likewise leaves sessionId out, which addresses the command to the browser itself and not to a
// tab.
Json command(std::int64_t id, const std::string& method, Json params = nullptr,
             const std::string& session = "") {
  Json message = {{"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (!session.empty()) message["sessionId"] = session;
  return message;
}

std::vector<std::string> methods_of(const std::vector<Json>& messages) {
  std::vector<std::string> methods;
  // A reply has no method and gives an empty string, so positions in the list stay those of the
  // messages.
  for (const Json& message : messages) methods.push_back(message.value("method", ""));
  return methods;
}

TEST(FakeBrowserTest, PrintsItsOutputAndTheEndpointLineAsScripted) {
  // The identifier in the path is the same for each start and only the port varies. The dots are
  // escaped, since this is used as part of a regular expression.
  const std::string url =
      R"(ws://127\.0\.0\.1:\d+/devtools/browser/4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00)";
  struct Case {
    const char* name;
    Json script;
    std::string expected;  // a regular expression for the whole output
  };
  // The scripted endpoint text replaces everything after "DevTools listening on", the separating
  // blank included, with {url} standing for the address. "   {url} \t" thus gives three blanks,
  // the address, a blank and a tab before the line end, and an empty text leaves the bare prefix.
  // In the first case "two" has no line feed, so the endpoint line follows on the same line.
  const std::vector<Case> cases = {
      {"default line on stderr after lines without and with a line feed",
       {{"output", {{{"stream", "stdout"}, {"text", "one\n"}}, {{"text", "two"}}}}},
       "one\ntwoDevTools listening on " + url + "\n"},
      {"carriage return before the line feed",
       {{"endpoint", {{"line_end", "\r\n"}, {"stream", "stdout"}}}},
       "DevTools listening on " + url + "\r\n"},
      {"nothing after the prefix", {{"endpoint", {{"text", ""}}}}, "DevTools listening on\n"},
      {"blanks around the URL",
       {{"endpoint", {{"text", "   {url} \t"}}}},
       "DevTools listening on   " + url + " \t\n"},
      {"no endpoint line", {{"endpoint", false}, {"output", {{{"text", "only\n"}}}}}, "only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = c.script;
    // Each fake is told to exit, as the loop below reads until the output ends and a fake that
    // stayed up would keep it waiting.
    script["exit"] = 0;
    FakeProcess process(script);
    std::string output;
    char buffer[64];
    for (;;) {
      // Reads directly and not through read_output_through_endpoint, which would stop at the
      // endpoint line and miss anything printed after it.
      auto count = process.child().read_output(buffer, {});
      ASSERT_TRUE(count.has_value());
      if (*count == 0) break;
      output.append(buffer, *count);
    }
    // regex_match must cover the whole output, so text before or after the expected lines fails
    // the case.
    EXPECT_TRUE(std::regex_match(output, std::regex(c.expected))) << output;
    process.child().wait_exit();
    // Asked only after the wait, when the process is known to have ended.
    EXPECT_FALSE(process.fake().alive());
  }
}

// Walks through the commands of a takeover in order with one connection and no rules, so each
// answer is the fake's default. Ids 1 to 8 are sent, and the records are compared with that count
// at the end.
TEST(FakeBrowserTest, DefaultAnswersLetATakeoverNavigateAndReadTheAddress) {
  FakeProcess process(
      {{"targets",
        {{{"targetId", "W1"}, {"type", "service_worker"}, {"url", "http://127.0.0.1/sw.js"}},
         {{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}}},
       {"addresses", {"http://127.0.0.1/a", "http://127.0.0.1/done"}}},
      {"--user-data-dir=/tmp/profile-x", "about:blank"});
  Client client(process);

  client.send(command(1, "Target.setDiscoverTargets", {{"discover", true}}));
  auto messages = client.read_through_reply(1);
  // Two targetCreated events in the order of the script, then the reply. The service worker stands
  // first, so a client that simply took the first target would attach to the wrong one.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["params"]["targetInfo"]["type"], "service_worker");
  EXPECT_EQ(messages[1]["params"]["targetInfo"]["targetId"], "T1");
  // The whole object is compared: a reply to a browser-level command has no sessionId, while the
  // one to Runtime.enable below has the tab's.
  EXPECT_EQ(messages[2], Json({{"id", 1}, {"result", Json::object()}}));

  client.send(command(2, "Target.attachToTarget", {{"targetId", "T1"}, {"flatten", true}}));
  messages = client.read_through_reply(2);
  // The event announcing the session precedes the reply that returns the same session id, so a
  // client may learn it from either.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["method"], "Target.attachedToTarget");
  EXPECT_EQ(messages[0]["params"]["sessionId"], "S1");
  EXPECT_EQ(messages[0]["params"]["targetInfo"]["targetId"], "T1");
  EXPECT_EQ(messages[1]["result"], Json({{"sessionId", "S1"}}));

  client.send(command(3, "Runtime.enable", nullptr, "S1"));
  EXPECT_EQ(client.read(), Json({{"id", 3}, {"result", Json::object()}, {"sessionId", "S1"}}));
  client.send(command(4, "Runtime.evaluate", {{"expression", "self"}}, "S1"));
  EXPECT_EQ(client.read()["result"]["result"]["className"], "Window");

  client.send(command(5, "Page.navigate", {{"url", "http://127.0.0.1/a"}}, "S1"));
  messages = client.read_through_reply(5);
  ASSERT_EQ(messages.size(), 1u) << "the reply comes before the load events";
  EXPECT_EQ(messages[0]["result"], Json({{"frameId", "T1"}, {"loaderId", "L1"}}));
  std::vector<Json> load;
  // The reply was read on its own above, so these four are the next messages on the wire. Fewer
  // than four would leave the read blocked until the fake is killed.
  for (int i = 0; i < 4; ++i) load.push_back(client.read());
  EXPECT_EQ(methods_of(load),
            (std::vector<std::string>{"Network.requestWillBeSent", "Page.lifecycleEvent",
                                      "Page.frameNavigated", "Page.loadEventFired"}));
  // In the DevTools protocol a request whose id equals its loader's id is the one for the document
  // itself, which tells it apart from requests for images or scripts.
  EXPECT_EQ(load[0]["params"]["requestId"], "L1");
  EXPECT_EQ(load[0]["params"]["loaderId"], "L1");
  EXPECT_EQ(load[0]["params"]["type"], "Document");
  EXPECT_EQ(load[0]["params"]["frameId"], "T1");
  EXPECT_EQ(load[1]["params"], Json({{"frameId", "T1"}, {"loaderId", "L1"}, {"name", "init"}}));
  EXPECT_EQ(load[2]["params"]["frame"]["id"], "T1");
  // A frame without a parentId is the main frame, so this navigation counts as the page's own.
  EXPECT_FALSE(load[2]["params"]["frame"].contains("parentId"));
  for (const Json& event : load) EXPECT_EQ(event["sessionId"], "S1");

  std::vector<std::string> addresses;
  // Three queries are sent for two scripted addresses: the first two use the list up in order, and
  // the third shows that the last address is then repeated.
  for (int id = 6; id <= 8; ++id) {
    client.send(
        command(id, "Runtime.evaluate", {{"expression", "document.location.toString()"}}, "S1"));
    addresses.push_back(client.read()["result"]["result"]["value"]);
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/done",
                                                 "http://127.0.0.1/done"}));

  FakeBrowser& fake = process.fake();
  EXPECT_EQ(fake.argv(), (std::vector<std::string>{fake.program(), "--user-data-dir=/tmp/profile-x",
                                                   "about:blank"}));
  EXPECT_EQ(fake.profile_dir(), "/tmp/profile-x");
  EXPECT_EQ(fake.pid(), process.child().pid());
  EXPECT_TRUE(fake.alive());
  EXPECT_EQ(fake.handshake_target(), process.target());
  // Waits until the records hold all eight commands sent above before they are examined, rather
  // than assuming that they are there as soon as the last reply is.
  ASSERT_TRUE(fake.wait_for([](const auto& records) {
    return std::count_if(records.begin(), records.end(),
                         [](const Json& r) { return r["kind"] == "message"; }) == 8;
  }));
  const auto received = fake.received();
  // Index 4 is the fifth command, id 5.
  EXPECT_EQ(received[4]["msg"]["method"], "Page.navigate");
  for (const Json& message : received) {
    // Opcode 1 is a text message.
    EXPECT_EQ(message["opcode"], 1);
    EXPECT_EQ(message["frames"], 1);
    EXPECT_EQ(message["fin"], true);
    EXPECT_EQ(message["masked"], true);
  }
}

// Uses a raw socket because a WebSocket library would write the header names in its own way and
// would not send a message that is masked in one fragment and unmasked in the next.
TEST(FakeBrowserTest, RecordsTheHandshakeAsSentAndTheFramingOfEachMessage) {
  FakeProcess process(Json::object());
  process.read_output_through_endpoint();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), process.port()));
  // The key and accept value of RFC 6455's own example; the odd spelling of the names must
  // survive into the record.
  const std::string request = "GET " + process.target() +
                              "?q=1 HTTP/1.1\r\n"
                              "host: 127.0.0.1\r\n"
                              "Upgrade: websocket\r\n"
                              "CONNECTION: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  asio::streambuf reply;
  // The handshake must be complete before frames are sent. The blank line ends the reply's header.
  asio::read_until(socket, reply, "\r\n\r\n");
  const std::string head(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << head;

  // {"id":1} in two fragments, the first masked and the second not, then a masked ping.
  const std::string frames = std::string("\x01\x83\0\0\0\0{\"i", 9) +
                             std::string(
                                 "\x80\x05"
                                 "d\":1}",
                                 7) +
                             std::string("\x89\x80\0\0\0\0", 6);
  // Each piece of the string is built with its length, because the mask bytes are zeros and would
  // end a plain C string. The first is 2 header bytes, 4 of mask and 3 of text, so 9; the second
  // has no mask, 2 + 5 = 7; the ping has no content, 2 + 4 = 6.
  asio::write(socket, asio::buffer(frames));

  FakeBrowser& fake = process.fake();
  // The ping was sent last, so once its record is there the message before it has been recorded
  // too. The check for empty comes first, as back() on an empty list is undefined.
  ASSERT_TRUE(fake.wait_for(
      [](const auto& records) { return !records.empty() && records.back()["kind"] == "control"; }));
  // The query added to the target must show up in the record, along with the header names in the
  // order and spelling sent.
  EXPECT_EQ(fake.handshake_target(), process.target() + "?q=1");
  EXPECT_EQ(fake.handshake_headers(), (std::vector<std::pair<std::string, std::string>>{
                                          {"host", "127.0.0.1"},
                                          {"Upgrade", "websocket"},
                                          {"CONNECTION", "Upgrade"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                          {"Sec-WebSocket-Version", "13"}}));
  const auto received = fake.received();
  // The ping is left out here: received() gives the messages, while records() has the control
  // frame as well.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["msg"], Json({{"id", 1}}));
  // Two fragments are recorded as one message with frames at 2. The final bit was missing on the
  // first fragment and the mask on the second, and both fields read false. The suites that expect
  // 1, true and true therefore do rule out such framing.
  EXPECT_EQ(received[0]["frames"], 2);
  EXPECT_EQ(received[0]["fin"], false);
  EXPECT_EQ(received[0]["masked"], false);
  // Opcode 9 is a ping.
  EXPECT_EQ(fake.records().back()["opcode"], 9);
}

// One script holds all the rules and one connection runs through all the cases, so the fake's
// count of earlier commands carries over from case to case.
TEST(FakeBrowserTest, RulesReplaceTheDefaultAnswerForTheCommandsTheyMatch) {
  const Json script = {
      {"rules",
       {{{"method", "Page.enable"},
         {"actions", {{{"error", {{"code", -32000}, {"message", "Not allowed"}}}}}}},
        {{"method", "Runtime.evaluate"},
         {"nth", 2},
         {"actions", {{{"reply", {{"result", {{"type", "string"}, {"value", "second"}}}}}}}}},
        {{"method", "Target.setDiscoverTargets"},
         {"on", "tab"},
         {"actions", {{{"reply", {{"tab", true}}}}}}},
        {{"method", "Network.enable"}, {"actions", Json::array()}},
        {{"method", "Log.enable"},
         {"actions",
          {{{"event", "Log.entryAdded"}, {"params", {{"n", 1}}}, {"repeat", 3}},
           {{"event", "Target.detachedFromTarget"}, {"session", "browser"}},
           {{"event", "Page.loadEventFired"}, {"session", "S9"}},
           {{"default", true}}}}}}}};
  // Network.enable has an empty action list, which means silence and not the default answer. In
  // the last rule {"default": true} adds the usual reply after the events, which would otherwise
  // be missing since a matching rule replaces it.
  FakeProcess process(script);
  Client client(process);
  const auto error = Json({{"code", -32000}, {"message", "Not allowed"}});
  const auto evaluate = Json({{"expression", "self"}});
  struct Case {
    const char* name;
    Json command;
    std::vector<Json> expected;
  };
  // The order is part of the test: the three Runtime.evaluate cases are the first, second and
  // third occurrence, and only the second matches "nth": 2. An event goes out with the command's
  // session unless the rule names one: "browser" drops the sessionId, and "S9" replaces it.
  const std::vector<Case> cases = {
      {"error reply",
       command(1, "Page.enable", nullptr, "S1"),
       {{{"id", 1}, {"error", error}, {"sessionId", "S1"}}}},
      {"first occurrence keeps the default",
       command(2, "Runtime.evaluate", evaluate, "S1"),
       {{{"id", 2},
         {"result",
          {{"result",
            {{"type", "object"},
             {"className", "Window"},
             {"description", "Window"},
             {"objectId", "1"}}}}},
         {"sessionId", "S1"}}}},
      {"second occurrence is scripted",
       command(3, "Runtime.evaluate", evaluate, "S1"),
       {{{"id", 3},
         {"result", {{"result", {{"type", "string"}, {"value", "second"}}}}},
         {"sessionId", "S1"}}}},
      {"third occurrence is the default again",
       command(4, "Runtime.evaluate", {{"expression", "1"}}, "S1"),
       {{{"id", 4}, {"result", Json::object()}, {"sessionId", "S1"}}}},
      {"a tab rule leaves the browser-level command alone",
       command(5, "Target.setDiscoverTargets", {{"discover", true}}),
       {{{"method", "Target.targetCreated"},
         {"params",
          {{"targetInfo", {{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}}}}},
        {{"id", 5}, {"result", Json::object()}}}},
      {"and applies on the tab",
       command(6, "Target.setDiscoverTargets", {{"discover", true}}, "S1"),
       {{{"id", 6}, {"result", {{"tab", true}}}, {"sessionId", "S1"}}}},
      // Network.enable gets no answer: the next message to come is the reply to 8.
      {"events in order, then the default reply",
       command(8, "Log.enable", nullptr, "S1"),
       {{{"method", "Log.entryAdded"}, {"params", {{"n", 1}}}, {"sessionId", "S1"}},
        {{"method", "Log.entryAdded"}, {"params", {{"n", 1}}}, {"sessionId", "S1"}},
        {{"method", "Log.entryAdded"}, {"params", {{"n", 1}}}, {"sessionId", "S1"}},
        {{"method", "Target.detachedFromTarget"}, {"params", Json::object()}},
        {{"method", "Page.loadEventFired"}, {"params", Json::object()}, {"sessionId", "S9"}},
        {{"id", 8}, {"result", Json::object()}, {"sessionId", "S1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Command 7 is sent just ahead of 8 without reading. Were it answered, its reply would turn up
    // among the messages read through 8 and the comparison would fail.
    if (c.command["id"] == 8) client.send(command(7, "Network.enable", Json::object(), "S1"));
    client.send(c.command);
    // All messages up to the reply are compared, not just the reply, so an event too many, too few
    // or out of order fails the case.
    EXPECT_EQ(client.read_through_reply(c.command["id"]), c.expected);
  }
}

TEST(FakeBrowserTest, SendsTheFramesNoWellBehavedBrowserSends) {
  // How the client's read must end. kClosed is an orderly WebSocket close, and kReadFails is any
  // other error, such as a broken rule of the protocol or a connection that just ends.
  enum class Expect { kText, kBinary, kReadFails, kClosed };
  struct Case {
    const char* name;
    Json actions;
    Expect expect;
    // Pings that Beast passed over during the single read of the case.
    int pings;
  };
  const Json reply = {{"reply", {{"ok", true}}}};
  const std::vector<Case> cases = {
      {"binary", {{{"reply", {{"ok", true}}}, {"as", "binary"}}}, Expect::kBinary, 0},
      {"ping between fragments",
       {{{"reply", {{"ok", true}}}, {"as", "fragmented_with_ping"}}},
       Expect::kText,
       1},
      {"ping before the message", {{{"control", "ping"}}, reply}, Expect::kText, 1},
      {"masked", {{{"reply", {{"ok", true}}}, {"as", "masked"}}}, Expect::kReadFails, 0},
      {"close frame", {{{"control", "close"}}}, Expect::kClosed, 0},
      {"socket closed", {{{"close_socket", true}}}, Expect::kReadFails, 0},
      {"process exits", {{{"exit", 3}}}, Expect::kReadFails, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fake and a connection of its own, since several of them leave the connection
    // or the process unusable.
    FakeProcess process(Json{{"rules", {{{"method", "Page.enable"}, {"actions", c.actions}}}}});
    Client client(process);
    client.send(command(1, "Page.enable", nullptr, "S1"));
    boost::beast::flat_buffer buffer;
    boost::beast::error_code error;
    // The form with an error code is used instead of Client::read, which would throw, because a
    // failure is the expected outcome in half the kinds.
    client.ws().read(buffer, error);
    switch (c.expect) {
      case Expect::kText:
      case Expect::kBinary:
        ASSERT_FALSE(error) << error.message();
        // Tells the type of the message just read. The content is the same in both cases, so
        // nothing else would show the difference.
        EXPECT_EQ(client.ws().got_binary(), c.expect == Expect::kBinary);
        EXPECT_EQ(Json::parse(boost::beast::buffers_to_string(buffer.data())),
                  Json({{"id", 1}, {"result", {{"ok", true}}}, {"sessionId", "S1"}}));
        break;
      case Expect::kReadFails:
        EXPECT_TRUE(error);
        // Beast gives error::closed after a close frame. A masked server frame breaks RFC 6455,
        // and a dropped socket or an exited process sends no close frame, so these must give
        // something else.
        EXPECT_NE(error, websocket::error::closed);
        break;
      case Expect::kClosed:
        EXPECT_EQ(error, websocket::error::closed);
        break;
    }
    EXPECT_EQ(client.pings(), c.pings);
  }
}

// Sends the commands of a recording again under other ids and another session id, then compares
// the answers with the recording's own replies. A replay that looked for the recorded ids, or
// echoed them, would fail.
TEST(FakeBrowserTest, ReplayOfARecordedSessionAnswersATakeoverWithTheClientsIds) {
  const std::string session_file = fixture("a.jsonl");
  FakeProcess process(Json{{"replay", {{"file", session_file}, {"print_output", true}}}});
  const std::string output = process.read_output_through_endpoint();
  std::smatch endpoint;
  ASSERT_TRUE(std::regex_search(output, endpoint, kEndpointLine));
  // What precedes the endpoint line must be the recorded output exactly. The line itself is left
  // out because the port is the fake's own.
  EXPECT_EQ(endpoint.prefix().str(), read_text(fixture("a.stdout.txt")));
  Client client(process);

  // The recorded commands, each sent with an id 100 higher and, on the tab, another session id.
  // What the recording's own replies say: the session, the navigation's loader, each address.
  std::vector<Json> recorded;
  std::map<std::int64_t, Json> recorded_replies;
  std::istringstream lines(read_text(session_file));
  for (std::string line; std::getline(lines, line);) {
    const Json entry = Json::parse(line);
    // The msg member is a string that holds JSON, so each line is parsed twice.
    const Json msg = Json::parse(entry["msg"].get<std::string>());
    if (entry["dir"] == "out") {
      recorded.push_back(msg);
    } else if (msg.contains("id")) {
      recorded_replies.emplace(msg["id"].get<std::int64_t>(), msg);
    }
  }
  // The fixed positions used below rest on these checks: index 1 attaches, index 13 navigates, and
  // everything from 14 on belongs to the watch.
  ASSERT_GE(recorded.size(), 16u);
  ASSERT_EQ(recorded[1]["method"], "Target.attachToTarget");
  ASSERT_EQ(recorded[13]["method"], "Page.navigate");
  const std::string target = recorded[1]["params"]["targetId"];
  // Recorded ids are one above the index in the takeover, so the attach at index 1 has its reply
  // under id 2, and the navigation at 13 has it under 14.
  const std::string recorded_session = recorded_replies.at(2)["result"]["sessionId"];
  std::vector<std::string> recorded_addresses;
  for (std::size_t i = 14; i < recorded.size(); ++i) {
    if (recorded[i]["method"] != "Runtime.evaluate") continue;  // the others: DOM.getDocument
    recorded_addresses.push_back(
        recorded_replies.at(recorded[i]["id"])["result"]["result"]["value"]);
  }
  ASSERT_EQ(recorded_addresses.back(), "http://127.0.0.1:38401/done?code=abc123");
  // The extra query sent below has no recorded answer and should repeat the last one, so that
  // address is expected twice.
  recorded_addresses.push_back(recorded_addresses.back());
  // The takeover's commands one at a time, each read through its reply, as the recording has
  // them; after the navigation the tool's threads overlap (location queries beside
  // DOM.getDocument), so those go out at once and their replies are collected, with one location
  // query more than was recorded: it gets the latest recorded answer again.
  std::vector<std::vector<Json>> answers;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    Json message = recorded[i];
    // Recorded id 1 goes out as 101. The extra query's 200 must stay clear of these, which holds
    // for recordings of fewer than 100 commands.
    message["id"] = message["id"].get<int>() + 100;
    // Commands to the browser itself have no sessionId and must stay that way.
    if (message.contains("sessionId")) message["sessionId"] = "MINE";
    client.send(message);
    // Indexes 0 to 13 are the takeover including the navigation, so answers ends up with 14
    // entries and the rest of the replies is left on the wire.
    if (i < 14) answers.push_back(client.read_through_reply(message["id"]));
  }
  client.send(
      command(200, "Runtime.evaluate", {{"expression", "document.location.toString()"}}, "MINE"));
  std::map<std::int64_t, Json> later_replies;
  // The extra query was sent last, so reading through its reply also collects the replies to the
  // commands sent before it. Events in between are dropped.
  for (const Json& message : client.read_through_reply(200)) {
    if (message.contains("id")) later_replies.emplace(message["id"].get<std::int64_t>(), message);
  }

  const auto& discover = answers[0];
  EXPECT_EQ(discover.back(), Json({{"id", 101}, {"result", Json::object()}}));
  // The recording may hold other targets and events too, so it is enough that the attached target
  // was announced.
  EXPECT_TRUE(std::any_of(discover.begin(), discover.end(), [&](const Json& m) {
    return m.value("method", "") == "Target.targetCreated" &&
           m["params"]["targetInfo"]["targetId"] == target;
  }));
  // The session id within the result comes from the recording unchanged. "MINE" appears only as
  // the sessionId outside the result, where the fake answers with the id the client used.
  EXPECT_EQ(answers[1].back()["result"]["sessionId"], recorded_session);
  for (std::size_t i = 2; i < 13; ++i) {
    SCOPED_TRACE(recorded[i]["method"].get<std::string>());
    // Index i was recorded as id i + 1 and sent as i + 101: Runtime.enable at index 2 must be
    // answered under 103.
    EXPECT_EQ(answers[i].back()["id"], 101 + static_cast<int>(i));
    EXPECT_EQ(answers[i].back()["sessionId"], "MINE");
    EXPECT_FALSE(answers[i].back().contains("error"));
  }
  EXPECT_EQ(answers[3].back()["result"]["result"]["className"], "Window");
  EXPECT_EQ(answers[13].back()["result"]["loaderId"],
            recorded_replies.at(14)["result"]["loaderId"]);
  // Two missing loader ids would compare equal as nulls, so the value is also checked to be a
  // string.
  EXPECT_TRUE(answers[13].back()["result"]["loaderId"].is_string());

  std::vector<std::string> addresses;
  for (std::size_t i = 14; i < recorded.size(); ++i) {
    // The last command may have gone out as the run ended, with no reply recorded.
    if (!recorded_replies.contains(recorded[i]["id"].get<std::int64_t>())) continue;
    const auto id = recorded[i]["id"].get<std::int64_t>() + 100;
    ASSERT_TRUE(later_replies.contains(id)) << id;
    EXPECT_EQ(later_replies[id].value("sessionId", ""), "MINE");
    // For the other commands it is enough that a reply came back under the right id and session.
    if (recorded[i]["method"] == "Runtime.evaluate") {
      addresses.push_back(later_replies[id]["result"]["result"]["value"]);
    }
  }
  // Added last, matching the repeated address at the end of recorded_addresses.
  addresses.push_back(later_replies.at(200)["result"]["result"]["value"]);
  EXPECT_EQ(addresses, recorded_addresses);
  const auto records = process.fake().records();
  // Asking more often than the recording did leaves a trace in the records, so a run that drifts
  // away from its recording can be told from one that follows it.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const Json& r) {
    return r["kind"] == "replay_miss" && r["method"] == "Runtime.evaluate";
  }));
}

}  // namespace
}  // namespace vorrin::testkit
