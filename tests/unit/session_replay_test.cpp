// The recorded sessions of a real Chromium, replayed through the real page session and the real
// steps over the in-memory transport, wired as the driver wires them: each run ends as the real
// browser's run ended, in the step that ended it there, and the session sends the recording's
// commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser/session/held_windows.h"
#include "browser/session/page_session.h"
#include "browser/steps/navigate_step.h"
#include "browser/steps/url_watcher.h"
#include "browser/watch/callback_watch.h"
#include "testing/recorded_session.h"
#include "testing/scripted_transport.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using support::ScopePtr;
using testkit::RecordedSession;
using testkit::ScriptedTransport;
using namespace std::chrono_literals;

const std::string kSessions = VORRIN_FIXTURES_DIR;

// The readings need not wait the run's interval: the recorded replies come in recorded order
// whatever the pace.
constexpr auto kReplayPolling = 5ms;
// A run that the real browser's time limit ended ends at this one here.
constexpr auto kReplayTimeLimit = 2s;

Json recorded_runs() {
  std::ifstream file(kSessions + "/recorded.json");
  return Json::parse(file);
}

// What recorded.json says of one recording.
struct RecordedRun {
  std::string url;
  std::string result;  // what the tool wrote into its result file
  std::optional<CallbackAddress> callback;
  bool browser_killed = false;  // by a signal, once the recording's last command was sent
  bool time_limit_ended = false;
};

RecordedRun recorded_run(const std::string& scenario) {
  const Json run = recorded_runs().at(scenario);
  RecordedRun r;
  r.url = run.at("url");
  r.result = run.at("result");
  if (run.contains("callback")) {
    r.callback = CallbackAddress::parse(run["callback"].get<std::string>()).value();
  }
  r.browser_killed = !run.at("signal").is_null();
  r.time_limit_ended = r.result == "Error: context deadline exceeded";
  return r;
}

// The session as the driver makes and starts it, on `transport`, with a run context of `limit`
// inside it; `watches_targets` for a run with a callback. The only place here that knows how a
// session is made and started.
struct OpenSession {
  std::unique_ptr<PageSession> session;
  ScopePtr ctx;
  support::Status started;
};

OpenSession open_session(const ScopePtr& parent, std::unique_ptr<cdp::Transport> transport,
                         std::chrono::nanoseconds limit, bool watches_targets) {
  OpenSession open;
  open.session = std::make_unique<PageSession>(parent);
  open.ctx = open.session->scope()->make_child_for(limit);
  open.started = open.session->start(open.ctx, std::move(transport),
                                     {.discover_targets_once = watches_targets});
  return open;
}

// The recording as the peer: every command goes through the shared matching, which also keeps
// the wire as the peer got it. A browser that a signal killed goes away once the recording's
// last command has been answered.
class ReplayPeer {
 public:
  ReplayPeer(const std::string& scenario, bool dies_at_end)
      : state_(
            std::make_shared<State>(RecordedSession::load(kSessions + "/" + scenario + ".jsonl"))),
        dies_at_end_(dies_at_end) {}

  std::unique_ptr<cdp::Transport> transport() {
    auto peer = std::make_unique<ScriptedTransport>();
    peer->otherwise(
        [state = state_, dies = dies_at_end_](const Json& command, ScriptedTransport& peer) {
          std::lock_guard lock(state->mu);
          state->wire.push_back(command);
          auto answer = state->recording.answer(command);
          for (auto& message : answer.messages) peer.say(std::move(message.text));
          if (answer.at_end && dies) peer.lose();
        });
    return peer;
  }

  std::vector<Json> wire() const {
    std::lock_guard lock(state_->mu);
    return state_->wire;
  }

 private:
  struct State {
    explicit State(std::vector<RecordedSession::Entry> entries) : recording(std::move(entries)) {}
    std::mutex mu;
    RecordedSession recording;
    std::vector<Json> wire;
  };
  std::shared_ptr<State> state_;
  bool dies_at_end_;
};

enum class Ended { kTakeover, kNavigation, kReadings, kCallbackEvents };

void PrintTo(Ended ended, std::ostream* os) {
  constexpr const char* kNames[] = {"the takeover", "the navigation", "the readings",
                                    "the callback's events"};
  *os << kNames[static_cast<int>(ended)];
}

struct ReplayOutcome {
  std::string result;  // as the result file would hold it
  Ended ended;
};

// The steps on the taken-over tab, and with a callback the watch of the browser's events around
// them, as the driver runs them.
ReplayOutcome take_steps(const ScopePtr& ctx, PageSession& session, const RecordedRun& r) {
  const auto failed = [](const support::Error& error, Ended ended) {
    return ReplayOutcome{"Error: " + error.text(), ended};
  };
  const auto steps = [&](const ScopePtr& steps_ctx) {
    if (auto loaded = navigate_and_wait(steps_ctx, session, r.url); !loaded) {
      return failed(loaded.error(), Ended::kNavigation);
    }
    auto address = wait_for_url_change(steps_ctx, session, r.callback, nullptr, kReplayPolling);
    return address ? ReplayOutcome{*address, Ended::kReadings}
                   : failed(address.error(), Ended::kReadings);
  };
  if (!r.callback) return steps(ctx);
  HeldWindows windows(ctx, session);
  CallbackWatch watch(*r.callback, ctx, windows);
  auto outcome = steps(watch.steps_scope());
  if (auto caught = watch.wait_for_address()) return {std::move(*caught), Ended::kCallbackEvents};
  return outcome;
}

struct ReplayedRun {
  ReplayOutcome outcome;
  std::vector<Json> wire;  // every command the session sent, in order
};

// The tracking thread asks for the document as the document's events come, beside the steps and
// the watch: its requests interleave with theirs in either order.
constexpr std::string_view kDocumentRequest = "DOM.getDocument";

std::size_t document_requests_in(const std::vector<Json>& sent) {
  return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const Json& command) {
    return command.value("method", "") == kDocumentRequest;
  }));
}

// How long the replay gives the tracking, once the steps have ended, to ask for the document as
// often as the recording did.
constexpr auto kTrackingCatchUp = 5s;

ReplayedRun replay_run(const std::string& scenario, const RecordedRun& r,
                       std::size_t recorded_document_requests) {
  ReplayPeer peer(scenario, r.browser_killed);
  const auto root = support::Scope::make_root();
  auto open = open_session(root, peer.transport(), r.time_limit_ended ? kReplayTimeLimit : 30s,
                           r.callback.has_value());
  ReplayedRun out;
  if (!open.started) {
    out.outcome = {"Error: " + open.started.error().text(), Ended::kTakeover};
  } else {
    out.outcome = take_steps(open.ctx, *open.session, r);
  }
  // The tracking's thread answers the document's updates on its own: with the readings 5 ms
  // apart, a run whose page updated its document twice within its last interval ("u") ends while
  // a loaded machine's tracking has not yet asked for either. The session tracks on until it is
  // released, so it gets the time to catch up (none is needed on an idle machine); a run context
  // that has ended (the time limit, the browser gone) asks nothing more.
  const auto catch_up_until = std::chrono::steady_clock::now() + kTrackingCatchUp;
  while (!open.ctx->done() && document_requests_in(peer.wire()) < recorded_document_requests &&
         std::chrono::steady_clock::now() < catch_up_until) {
    std::this_thread::sleep_for(1ms);
  }
  open.session->release();
  out.wire = peer.wire();
  return out;
}

// The commands as the wire check compares them: method, session and parameters, in order, and
// apart from them the tracking's document requests.
struct Wire {
  std::vector<std::string> commands;
  std::vector<std::string> document_requests;
};

Wire wire_of(const std::vector<Json>& sent) {
  Wire wire;
  for (const Json& command : sent) {
    const std::string method = command.value("method", "");
    (method == kDocumentRequest ? wire.document_requests : wire.commands)
        .push_back(method + "@" + command.value("sessionId", "") + " " +
                   command.value("params", Json()).dump());
  }
  return wire;
}

Wire recorded_wire(const std::string& scenario) {
  std::vector<Json> sent;
  for (const auto& entry : RecordedSession::load(kSessions + "/" + scenario + ".jsonl")) {
    if (entry.out) sent.push_back(entry.msg);
  }
  return wire_of(sent);
}

struct Replay {
  const char* scenario;
  Ended ended;
};

void PrintTo(const Replay& r, std::ostream* os) { *os << r.scenario; }

class SessionReplay : public ::testing::TestWithParam<Replay> {};

TEST_P(SessionReplay, EndsAsTheRealBrowsersRunDidOnTheRecordedWire) {
  const std::string scenario = GetParam().scenario;
  const RecordedRun r = recorded_run(scenario);

  const Wire recorded = recorded_wire(scenario);
  const ReplayedRun replayed = replay_run(scenario, r, recorded.document_requests.size());

  EXPECT_EQ(replayed.outcome.result, r.result);
  EXPECT_EQ(replayed.outcome.ended, GetParam().ended);

  // The same commands in the same order. The address is read until the run ends, so a replay
  // may read it again past the recording's end: a run that the time limit ended polls on, and on
  // a busy machine a run that another window's callback ended can read it once more before that
  // window's sighting. Whatever comes past the recorded commands must be that reading.
  Wire wire = wire_of(replayed.wire);
  const auto last_reading =
      std::find_if(recorded.commands.rbegin(), recorded.commands.rend(), [](const auto& command) {
        return command.starts_with("Runtime.evaluate@") &&
               command.find("document.location") != std::string::npos;
      });
  if (wire.commands.size() > recorded.commands.size() && last_reading != recorded.commands.rend()) {
    for (std::size_t i = recorded.commands.size(); i < wire.commands.size(); ++i) {
      EXPECT_EQ(wire.commands[i], *last_reading) << "command " << i;
    }
    wire.commands.resize(recorded.commands.size());
  }
  EXPECT_THAT(wire.commands, ::testing::ElementsAreArray(recorded.commands));
  // Every id once, from 1 up (the threads may hand their commands over in another order).
  std::set<std::int64_t> ids;
  for (const Json& command : replayed.wire) ids.insert(command.value("id", std::int64_t{0}));
  EXPECT_EQ(ids.size(), replayed.wire.size());
  EXPECT_EQ(ids.empty() ? 0 : *ids.begin(), 1);
  EXPECT_EQ(ids.empty() ? 0 : *ids.rbegin(), static_cast<std::int64_t>(replayed.wire.size()));
  // The tracking's document requests, all alike: as many as recorded, give or take the last one,
  // which raced with the run's end in the recording.
  const std::set<std::string> asked(wire.document_requests.begin(), wire.document_requests.end());
  const std::set<std::string> recorded_asked(recorded.document_requests.begin(),
                                             recorded.document_requests.end());
  if (!asked.empty() && !recorded_asked.empty()) {
    EXPECT_EQ(asked, recorded_asked);
  }
  EXPECT_LE(std::max(asked.size(), recorded_asked.size()), 1u);
  const auto count = static_cast<long>(wire.document_requests.size());
  const auto recorded_count = static_cast<long>(recorded.document_requests.size());
  EXPECT_LE(std::abs(count - recorded_count), 1) << "document requests";
}

const Replay kReplays[] = {
    {"a", Ended::kReadings},
    {"b", Ended::kReadings},
    {"c", Ended::kReadings},
    {"d", Ended::kReadings},
    {"e", Ended::kNavigation},
    {"f1", Ended::kNavigation},
    {"f2", Ended::kNavigation},
    {"f3", Ended::kNavigation},
    // The load event never came: the time limit ends the wait for it.
    {"g", Ended::kNavigation},
    {"h", Ended::kReadings},
    {"i1", Ended::kNavigation},
    {"i2", Ended::kNavigation},
    // Loaded; the time limit ends the readings.
    {"k", Ended::kReadings},
    {"l1", Ended::kReadings},
    {"l3", Ended::kReadings},
    {"m", Ended::kNavigation},
    // The navigation stayed inside the document, which ended its wait; the readings saw no move.
    {"n", Ended::kReadings},
    {"p1", Ended::kCallbackEvents},
    {"p2", Ended::kCallbackEvents},
    {"q1", Ended::kCallbackEvents},
    {"q2", Ended::kCallbackEvents},
    {"r", Ended::kCallbackEvents},
    {"u", Ended::kReadings},
    {"w", Ended::kReadings},
};

INSTANTIATE_TEST_SUITE_P(Recorded, SessionReplay, ::testing::ValuesIn(kReplays),
                         [](const auto& info) { return std::string(info.param.scenario); });

TEST(SessionReplayTable, HoldsEveryRecording) {
  std::set<std::string> replayed;
  for (const auto& r : kReplays) replayed.insert(r.scenario);
  std::set<std::string> recordings;
  const Json runs = recorded_runs();
  for (const auto& [scenario, run] : runs.items()) recordings.insert(scenario);
  EXPECT_EQ(replayed, recordings);
}

}  // namespace
}  // namespace vorrin::browser
