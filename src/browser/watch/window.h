#pragma once
// The browser's window kept out of the person's sight until the person is needed in it: a run
// that a remembered sign-in carries straight to the callback ends without the person ever seeing
// a window; a login form, a question of the provider ("Stay signed in?") or a dialog brings the
// window up, maximized and in front, with the keyboard in the page.
//
// The rule (WindowRule) is pure: it is fed the pages' events with the time they came, and says
// which page's window is due. The keeper (WindowKeeper) feeds it from the pages the session
// holds, waits for its deadlines on a thread of its own, and shows the windows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/session/held_windows.h"
#include "cdp/events.h"
#include "cdp/json.h"
#include "support/scope.h"

namespace vorrin::browser {

// How long a loaded page must stay at an address that is not the callback before its window is
// shown: a provider that remembers the person moves on well within it.
inline constexpr std::chrono::milliseconds kStayBeforeShown{1500};
// The window is shown this long after the first page arrived, whatever the pages did meanwhile.
inline constexpr std::chrono::seconds kShownAtTheLatest{10};

// Target.createTarget's parameters for the first window of a browser started without one
// (Window::kAuto in its launch record): minimized and not activated.
cdp::Json out_of_sight_window();

class WindowRule {
 public:
  using Clock = std::chrono::steady_clock;
  using IsCallback = std::function<bool(std::string_view address)>;

  explicit WindowRule(IsCallback is_callback) : is_callback_(std::move(is_callback)) {}

  // One event of the page target `target_id`, from its own session, seen at `now`.
  void see(const std::string& target_id, const cdp::Event& event, Clock::time_point now);
  // The page target is gone: nothing of it is shown any more.
  void forget(const std::string& target_id);

  // The page targets whose window is due at `now`, each given once, in the order they became
  // known. Once a window was shown the 10 s limit no longer applies.
  std::vector<std::string> due(Clock::time_point now);
  // When due() may next give a target; nothing while no page waits for its time.
  std::optional<Clock::time_point> next_check() const;

 private:
  struct Page {
    std::string main_frame;
    std::string address;
    bool loaded = false;  // the main frame's current document has fired its load event
    std::optional<Clock::time_point> shown_at;  // the page stays: shown at this moment
    bool shown = false;
  };

  bool is_main_frame(const std::string& target_id, const Page& page,
                     std::string_view frame_id) const;
  // The page stays where it is from `now` on, unless it is at the callback or at the empty
  // document a new window starts with.
  void stays(Page& page, Clock::time_point now) const;

  IsCallback is_callback_;
  std::map<std::string, Page, std::less<>> pages_;
  std::vector<std::string> order_;  // the targets in the order they became known
  std::string first_target_;        // the first page that committed a document
  std::optional<Clock::time_point> latest_;
  bool any_shown_ = false;
};

// Watches the pages of `windows` (the first tab and every window held) from its creation until
// its destruction or the end of `ctx`, and shows a window when the rule says so: back to the
// normal state (a minimized window cannot be maximized at once), maximized, and its page brought
// to the front, which gives it the keyboard.
class WindowKeeper {
 public:
  WindowKeeper(const support::ScopePtr& ctx, HeldWindows& windows,
               WindowRule::IsCallback is_callback);
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

 private:
  // What the listeners share with the keeper: a listener may still be inside a delivery when the
  // keeper goes, so it holds this, never the keeper.
  struct State;

  void work();
  void show(const std::string& target_id);
  support::Status set_window_state(std::int64_t window_id, const char* state);

  const support::ScopePtr watching_;
  HeldWindows& windows_;
  const std::shared_ptr<State> state_;
  std::set<long long> shown_windows_;  // by the browser's window id; the worker's alone
  std::jthread worker_;
};

}  // namespace vorrin::browser
