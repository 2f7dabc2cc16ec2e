// Every command a run sends, against every way the browser can fail to answer it, over the
// WebSocket and over the debugging pipe: the result file names the failure, the browser is gone,
// its profile removed, and the run returns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/fake_browser.h"
#include "testing/fake_run.h"

namespace vorrin::testkit {
namespace {

using cdp::Json;
using namespace std::chrono_literals;

struct Command {
  const char* name;
  const char* method;
  const char* on;
  int nth;  // which of the method's commands on that side, 1-based
  // The takeover's enabling commands put their parameter record's type name in front of any
  // failure, a lost connection or the limit included.
  const char* wrap = "";
};

// In the order a run sends them. Target.setDiscoverTargets goes once to the browser and once
// to the tab; Runtime.evaluate first asks for "self", then reads the location.
const Command kCommands[] = {
    {"BrowserSetDiscoverTargets", "Target.setDiscoverTargets", "browser", 1},
    {"AttachToTarget", "Target.attachToTarget", "browser", 1},
    {"RuntimeEnable", "Runtime.enable", "tab", 1},
    {"EvaluateSelf", "Runtime.evaluate", "tab", 1},
    {"LogEnable", "Log.enable", "tab", 1, "unable to execute LogEnableParams: "},
    {"NetworkEnable", "Network.enable", "tab", 1, "unable to execute NetworkEnableParams: "},
    {"InspectorEnable", "Inspector.enable", "tab", 1, "unable to execute InspectorEnableParams: "},
    {"PageEnable", "Page.enable", "tab", 1, "unable to execute PageEnableParams: "},
    {"DomEnable", "DOM.enable", "tab", 1, "unable to execute DOMEnableParams: "},
    {"CssEnable", "CSS.enable", "tab", 1, "unable to execute CSSEnableParams: "},
    {"TabSetDiscoverTargets", "Target.setDiscoverTargets", "tab", 1,
     "unable to execute TargetSetDiscoverTargetsParams: "},
    {"SetAutoAttach", "Target.setAutoAttach", "tab", 1,
     "unable to execute TargetSetAutoAttachParams: "},
    {"SetLifecycleEventsEnabled", "Page.setLifecycleEventsEnabled", "tab", 1,
     "unable to execute PageSetLifecycleEventsEnabledParams: "},
    {"Navigate", "Page.navigate", "tab", 1},
    {"LocationQuery", "Runtime.evaluate", "tab", 2},
};

struct Fault {
  const char* name;
  Json actions;  // what the browser does instead of answering
  const char* result;
  bool waits_for_the_limit = false;
  bool websocket_only = false;  // a frame the pipe has no counterpart for
};

// "error" must be an object: a message that does not decode ends the reading like a lost
// connection.
const Fault kFaults[] = {
    {"SocketClosed", {{{"close_socket", true}}}, "context canceled"},
    {"CloseFrame", {{{"control", "close"}}}, "context canceled", false, true},
    {"BrowserExits", {{{"exit", 0}}}, "context canceled"},
    {"ErrorReply", {reply_error(-32000, "Boom")}, "Boom (-32000)"},
    {"UndecodableReply", {{{"error", "Boom"}}}, "context canceled"},
    {"NoReply", Json::array(), "context deadline exceeded", true},
};

// A command left unanswered waits for the run's limit, which also covers the launch; a cell that
// ends by itself gets room, so that a wait it should not make shows as the deadline's text.
// 1.5 s was over before the unanswered command was even sent under wine (the browser's job
// object alone adds a few tenths of a second to a start there), and under ASan beside a full CI
// run on 4 cores, where the fake browser had not yet been sent a command.
std::chrono::milliseconds limit_for(const Fault& fault) {
  if (!fault.waits_for_the_limit) return 8s;
  return 4000ms;
}

using driver::Transport;

const char* name_of(Transport transport) { return transport == Transport::kPipe ? "Pipe" : "Port"; }

struct Cell {
  const Command* command;
  const Fault* fault;
  Transport transport;
};

void PrintTo(const Cell& cell, std::ostream* os) {
  *os << cell.command->name << "/" << cell.fault->name << "/" << name_of(cell.transport);
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (const Transport transport : {Transport::kPort, Transport::kPipe}) {
    for (const Command& command : kCommands) {
      for (const Fault& fault : kFaults) {
        if (transport == Transport::kPipe && fault.websocket_only) continue;
        cells.push_back({&command, &fault, transport});
      }
    }
  }
  return cells;
}

// The pipe's first command, the launch's, is none of the run's.
std::vector<Json> run_commands(const FakeBrowser& fake) {
  std::vector<Json> commands;
  for (const auto& record : fake.received()) {
    if (record["msg"].value("method", "") != "Browser.getVersion") commands.push_back(record);
  }
  return commands;
}

// A run that does not return within `grace` of its limit hangs: the suite stops there, naming
// the cell, instead of waiting for the harness to kill it without a word.
class HangGuard {
 public:
  HangGuard(std::string cell, std::chrono::milliseconds grace)
      : watcher_([this, cell = std::move(cell), grace] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, grace, [this] { return done_; })) {
            std::fprintf(stderr, "the run of %s hangs\n", cell.c_str());
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::jthread watcher_;  // last: it uses the members above
};

class FaultMatrixTest : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrixTest, ResultNamesTheFaultAndTheBrowserIsGone) {
  const Command& command = *GetParam().command;
  const Fault& fault = *GetParam().fault;
  Json script = rules({{{"method", command.method},
                        {"on", command.on},
                        {"nth", command.nth},
                        {"actions", fault.actions}}});

  FakeBrowser fake(script);
  Outcome outcome;
  {
    std::ostringstream name;
    PrintTo(GetParam(), &name);
    HangGuard guard(name.str(), limit_for(fault) + 30s);
    // Checks the browser and its profile gone.
    outcome = run_against(fake, limit_for(fault), "http://127.0.0.1:9/start", GetParam().transport);
  }
  EXPECT_EQ(error_of(outcome), std::string("Error: ") + command.wrap + fault.result);

  // The fault hit the command it was meant for: nothing went out after it.
  const auto received = run_commands(fake);
  ASSERT_FALSE(received.empty());
  const Json& last = received.back()["msg"];
  EXPECT_EQ(last.value("method", ""), command.method);
  EXPECT_EQ(last.contains("sessionId"), std::string(command.on) == "tab");
  int seen = 0;
  for (const auto& record : received) {
    const Json& msg = record["msg"];
    seen += msg.value("method", "") == command.method &&
            msg.contains("sessionId") == (std::string(command.on) == "tab");
  }
  EXPECT_EQ(seen, command.nth);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, ::testing::ValuesIn(all_cells()),
                         [](const auto& info) {
                           return std::string(info.param.command->name) + "_" +
                                  info.param.fault->name + "_" + name_of(info.param.transport);
                         });

// The recordings hold a console message of 1.9 MB: one message has no size limit on either
// transport, in either direction (the navigation's address is as long).
class HugeMessageTest : public ::testing::TestWithParam<Transport> {};

TEST_P(HugeMessageTest, PassesWhole) {
  const std::string huge(2 << 20, 'x');
  const std::string start = "http://127.0.0.1:9/start?" + huge;
  FakeBrowser fake(Json{
      {"addresses", {start, "http://127.0.0.1:9/done"}},
      {"rules",
       {rule("Page.enable",
             {{{"event", "Runtime.consoleAPICalled"},
               {"params", {{"type", "log"}, {"args", {{{"type", "string"}, {"value", huge}}}}}}},
              {{"default", true}}})}}});
  Outcome outcome;
  {
    HangGuard guard(std::string("HugeMessage/") + name_of(GetParam()), 20s + 30s);
    outcome = run_against(fake, 20s, start, GetParam());
  }
  EXPECT_EQ(outcome.result, "http://127.0.0.1:9/done");
  EXPECT_THAT(fake.methods(), ::testing::Contains("Page.navigate"));
}

INSTANTIATE_TEST_SUITE_P(Transports, HugeMessageTest,
                         ::testing::Values(Transport::kPort, Transport::kPipe),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// DOM.getDocument is the one command the session sends by itself, when the document changes: its
// failure is a diagnostic, and only a lost connection decides the run.
class DocumentFetchFaultTest : public ::testing::TestWithParam<const Fault*> {};

TEST_P(DocumentFetchFaultTest, OnlyALostConnectionEndsTheRun) {
  const Fault& fault = *GetParam();
  FakeBrowser fake(
      Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done"}},
           {"rules",
            {rule("Page.navigate", {{{"default", true}}, {{"event", "DOM.documentUpdated"}}}),
             rule("DOM.getDocument", fault.actions)}}});
  const bool lost = std::string(fault.result) == "context canceled";
  Outcome outcome;
  {
    HangGuard guard(std::string("DOM.getDocument/") + fault.name, 8s + 30s);
    outcome = run_against(fake, 8s);
  }
  EXPECT_EQ(outcome.result, lost ? "Error: context canceled" : "http://127.0.0.1:9/done");
  EXPECT_THAT(fake.methods(), ::testing::Contains("DOM.getDocument"));
}

INSTANTIATE_TEST_SUITE_P(Faults, DocumentFetchFaultTest, ::testing::ValuesIn([] {
                           std::vector<const Fault*> faults;
                           for (const Fault& fault : kFaults) faults.push_back(&fault);
                           return faults;
                         }()),
                         [](const auto& info) { return std::string(info.param->name); });

// A success reply to DOM.getDocument whose result is not a reply record: a diagnostic, and the
// run goes on as if the document were never fetched.
struct OddResult {
  const char* name;
  Json result;
  const char* type;
};

class DocumentResultTypeTest : public ::testing::TestWithParam<OddResult> {};

TEST_P(DocumentResultTypeTest, IsADiagnosticAndTheRunGoesOn) {
  FakeBrowser fake(
      Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done"}},
           {"rules",
            {rule("Page.navigate", {{{"default", true}}, {{"event", "DOM.documentUpdated"}}}),
             rule("DOM.getDocument", {{{"reply", GetParam().result}}})}}});
  Outcome outcome;
  ::testing::internal::CaptureStderr();
  {
    HangGuard guard(std::string("DOM.getDocument/") + GetParam().name, 8s + 30s);
    outcome = run_against(fake, 8s);  // checks the browser and its profile gone
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.result, "http://127.0.0.1:9/done");
  EXPECT_THAT(
      diagnostics,
      ::testing::HasSubstr(std::string("result: type must be object, but is ") + GetParam().type));
  EXPECT_THAT(diagnostics, ::testing::HasSubstr("ERROR: could not retrieve document root for "));
}

INSTANTIATE_TEST_SUITE_P(Results, DocumentResultTypeTest,
                         ::testing::Values(OddResult{"String", "root", "string"},
                                           OddResult{"Number", 7, "number"},
                                           OddResult{"Null", nullptr, "null"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorrin::testkit
