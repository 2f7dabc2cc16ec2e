// When the window kept out of sight is shown: event timelines as Chromium sends them for a
// provider that moves on by itself, a login form, a dialog, a popup, fed to the rule with the
// times they came, and the moments at which the rule gives each page's window.

#include "browser/watch/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vorrin::browser {
namespace {

using cdp::Json;
using Clock = WindowRule::Clock;

constexpr std::string_view kCallback = "http://127.0.0.1:8765/cb";

struct Step {
  int ms;
  std::string target;
  std::string method;
  Json params = Json::object();
};

// A new document in the page's main frame, or, with `subframe`, in that frame of the page.
Step commit(int ms, std::string target, std::string url, std::string subframe = "") {
  Json frame = {{"id", subframe.empty() ? target : subframe}, {"loaderId", "L"}, {"url", url}};
  if (!subframe.empty()) frame["parentId"] = target;
  return {ms, std::move(target), "Page.frameNavigated", {{"frame", std::move(frame)}}};
}
Step load(int ms, std::string target) { return {ms, std::move(target), "Page.loadEventFired"}; }
Step frame_event(int ms, std::string target, std::string method, std::string frame = "") {
  if (frame.empty()) frame = target;
  return {ms, std::move(target), std::move(method), {{"frameId", frame}}};
}
Step dialog(int ms, std::string target) {
  return {ms,
          std::move(target),
          "Page.javascriptDialogOpening",
          {{"url", "http://p/"}, {"message", "m"}, {"type", "alert"}}};
}
Step within(int ms, std::string target, std::string url) {
  return {ms, target, "Page.navigatedWithinDocument", {{"frameId", target}, {"url", url}}};
}
// Not an event: the target is gone at `ms`.
Step gone(int ms, std::string target) { return {ms, std::move(target), ""}; }

struct Shown {
  std::string target;
  int ms;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend void PrintTo(const Shown& s, std::ostream* os) { *os << s.target << "@" << s.ms; }
};

struct TimelineCase {
  const char* name;
  std::vector<Step> steps;  // in time order
  int until;                // the run's end, in ms
  std::vector<Shown> shown;
  friend void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }
};

// Plays the steps at their times and asks the rule at every moment it names, as the keeper's
// thread does; a deadline that falls on an event's moment is asked for first.
std::vector<Shown> play(const TimelineCase& c) {
  WindowRule rule([](std::string_view address) { return address.starts_with(kCallback); });
  const Clock::time_point start{};
  auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  std::vector<Shown> shown;
  std::size_t next_step = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    const int step_ms = next_step < c.steps.size() ? c.steps[next_step].ms : c.until;
    const auto check = rule.next_check();
    const int check_ms =
        check ? static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*check - start).count())
              : std::numeric_limits<int>::max();
    if (check_ms <= step_ms && check_ms <= c.until) {
      const auto due = rule.due(at(check_ms));
      for (const auto& target : due) shown.push_back({target, check_ms});
      continue;
    }
    if (next_step == c.steps.size()) return shown;
    const Step& step = c.steps[next_step++];
    if (step.method.empty()) {
      rule.forget(step.target);
      continue;
    }
    auto event = cdp::decode_event(step.method, step.params);
    EXPECT_TRUE(event) << step.method;
    rule.see(step.target, *event, at(step.ms));
  }
  ADD_FAILURE() << "the rule keeps asking to be asked again";
  return shown;
}

class WindowTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(WindowTimeline, ShowsTheWindowsAtTheirMoments) {
  EXPECT_EQ(play(GetParam()), GetParam().shown);
}

const std::string kCb = std::string(kCallback) + "?code=1";

INSTANTIATE_TEST_SUITE_P(
    Rule, WindowTimeline,
    ::testing::Values(
        // A provider that remembers the person: two quick hops, each a script's move after the
        // load, then the callback, where the run ends.
        TimelineCase{"SignedInProviderHopsToTheCallback",
                     {commit(0, "T", "http://id/authorize"), load(80, "T"),
                      frame_event(300, "T", "Page.frameRequestedNavigation"),
                      frame_event(300, "T", "Page.frameStartedLoading"),
                      commit(350, "T", "http://id/consent"), load(400, "T"),
                      frame_event(400, "T", "Page.frameStoppedLoading"),
                      frame_event(900, "T", "Page.frameStartedLoading"), commit(950, "T", kCb),
                      load(990, "T")},
                     9000,
                     {}},
        TimelineCase{"LoginFormStays",
                     {commit(0, "T", "http://id/login"), load(200, "T"),
                      frame_event(200, "T", "Page.frameStoppedLoading")},
                     5000,
                     {{"T", 1700}}},
        // Each new document starts the count again.
        TimelineCase{"PageThatMovesOnBeforeItsTimeIsNotShownThere",
                     {commit(0, "T", "http://id/a"), load(100, "T"),
                      frame_event(1000, "T", "Page.frameStartedLoading"),
                      commit(1200, "T", "http://id/login"), load(1300, "T")},
                     5000,
                     {{"T", 2800}}},
        // A download, a 204, a scheme nothing handles: no new document, the page stays.
        TimelineCase{"NavigationThatStopsWithoutADocumentLeavesThePageWhereItWas",
                     {commit(0, "T", "http://id/a"), load(100, "T"),
                      frame_event(1000, "T", "Page.frameStartedLoading"),
                      frame_event(1100, "T", "Page.frameStoppedLoading")},
                     5000,
                     {{"T", 2600}}},
        TimelineCase{"NewAddressInTheSameDocumentCountsFromThen",
                     {commit(0, "T", "http://id/app"), load(100, "T"),
                      within(1000, "T", "http://id/app#login")},
                     5000,
                     {{"T", 2500}}},
        TimelineCase{"InDocumentMoveToTheCallbackIsNotShown",
                     {commit(0, "T", "http://id/app"), load(100, "T"), within(1000, "T", kCb)},
                     5000,
                     {}},
        // An iframe's loading is not the page moving on.
        TimelineCase{"SubframeEventsDoNotCount",
                     {commit(0, "T", "http://id/login"), load(100, "T"),
                      frame_event(1000, "T", "Page.frameStartedLoading", "F"),
                      commit(1050, "T", "http://other/", "F")},
                     5000,
                     {{"T", 1600}}},
        // Before the load nothing counts, but for the 10 s counted from the first document.
        TimelineCase{"PageThatNeverLoadsIsShownTenSecondsAfterItArrived",
                     {commit(500, "T", "http://id/slow")},
                     20000,
                     {{"T", 10500}}},
        TimelineCase{
            "ChainThatNeverStaysIsShownAfterTenSeconds",
            {commit(0, "T", "http://id/1"), load(100, "T"),
             frame_event(1000, "T", "Page.frameStartedLoading"), commit(1100, "T", "http://id/2"),
             load(1200, "T"), frame_event(2000, "T", "Page.frameStartedLoading"),
             commit(2100, "T", "http://id/3"), load(2200, "T"),
             frame_event(3000, "T", "Page.frameStartedLoading")},
            20000,
            {{"T", 10000}}},
        TimelineCase{"DialogIsShownAtOnce",
                     {commit(0, "T", "http://id/a"), load(100, "T"), dialog(300, "T")},
                     5000,
                     {{"T", 300}}},
        TimelineCase{"DialogBeforeTheLoad",
                     {commit(0, "T", "http://id/a"), dialog(50, "T")},
                     5000,
                     {{"T", 50}}},
        // Once shown a page is not shown again, and the 10 s limit is gone.
        TimelineCase{"ShownOnce",
                     {commit(0, "T", "http://id/a"), dialog(50, "T"), load(2000, "T"),
                      commit(3000, "T", "http://id/b"), load(3100, "T")},
                     15000,
                     {{"T", 50}}},
        // The first window stays at its button page; the popup it opens starts at the empty
        // document, then loads its login form.
        TimelineCase{
            "PopupWithALoginForm",
            {commit(0, "T", "http://app/start"), load(100, "T"), commit(2000, "P", "about:blank"),
             load(2000, "P"), commit(2100, "P", "http://id/login"), load(2200, "P")},
            15000,
            {{"T", 1600}, {"P", 3700}}},
        TimelineCase{"PopupThatGoesStraightToTheCallback",
                     {commit(0, "T", "http://app/start"), dialog(10, "T"),
                      commit(2000, "P", "http://id/authorize"), load(2050, "P"),
                      frame_event(2100, "P", "Page.frameStartedLoading"), commit(2200, "P", kCb),
                      load(2210, "P")},
                     15000,
                     {{"T", 10}}},
        TimelineCase{
            "EmptyDocumentIsNoPage", {commit(0, "P", "about:blank"), load(0, "P")}, 15000, {}},
        // A window closed while its time ran is not shown, nor the first page at 10 s.
        TimelineCase{"WindowGoneBeforeItsTime",
                     {commit(0, "P", "http://id/login"), load(100, "P"), gone(1000, "P")},
                     15000,
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorrin::browser
