#include "browser/watch/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "browser/watch/texts.h"
#include "support/log.h"
#include "support/thread_guard.h"

namespace vorrin::browser {

using cdp::Json;
using support::ScopePtr;

namespace {

// How often a window state is asked for, how long it may take to hold, how often it is read.
constexpr int kStateAttempts = 3;
constexpr auto kStateSettles = std::chrono::milliseconds(1000);
constexpr auto kStatePoll = std::chrono::milliseconds(50);

// A new window's first document before anything is loaded into it: no page a person acts in.
constexpr std::string_view kEmptyDocument = "about:blank";

}  // namespace

// The minimized state alone is dropped by the browser, which activates a new window and so
// restores it; not focused (or in the background) it stays minimized. Both are asked for: an
// older browser knows only the one, a newer one may weigh the other.
// On X11 the browser maps the new window in the normal state and asks the window manager to
// iconify it right after the map (WM_CHANGE_STATE), rather than mapping it iconic: a window
// manager that frames windows shows the frame until it gets to the request, for under a
// millisecond on an idle machine and up to seconds on a loaded one. No form of the request here
// changes that order, which is the browser's own.
Json out_of_sight_window() {
  return {{"url", std::string(kEmptyDocument)},
          {"newWindow", true},
          {"windowState", "minimized"},
          {"background", true},
          {"focus", false}};
}

bool WindowRule::is_main_frame(const std::string& target_id, const Page& page,
                               std::string_view frame_id) const {
  // A page target's top-level frame has the target's id until a navigation names another.
  return frame_id == (page.main_frame.empty() ? target_id : page.main_frame);
}

void WindowRule::stays(Page& page, Clock::time_point now) const {
  if (page.shown_at || !page.loaded || page.address.empty() || page.address == kEmptyDocument ||
      is_callback_(page.address)) {
    return;
  }
  page.shown_at = now + kStayBeforeShown;
}

void WindowRule::see(const std::string& target_id, const cdp::Event& event, Clock::time_point now) {
  auto [it, added] = pages_.try_emplace(target_id);
  if (added) order_.push_back(target_id);
  Page& page = it->second;
  if (page.shown) return;

  if (event.method == "Page.javascriptDialogOpening") {
    // A question the page asks the person: nothing happens until someone answers it.
    page.shown_at = now;
    return;
  }
  if (const auto* navigated = std::get_if<cdp::FrameNavigated>(&event.record)) {
    if (!navigated->is_top_level()) return;
    page.main_frame = navigated->frame.id;
    page.address = navigated->frame.url;
    page.loaded = false;
    page.shown_at.reset();
    if (first_target_.empty() && page.address != kEmptyDocument) {
      first_target_ = target_id;
      latest_ = now + kShownAtTheLatest;
    }
    return;
  }
  if (std::holds_alternative<cdp::LoadEventFired>(event.record)) {
    page.loaded = true;
    stays(page, now);
    return;
  }
  if (const auto* within = std::get_if<cdp::NavigatedWithinDocument>(&event.record)) {
    if (!is_main_frame(target_id, page, within->frame_id)) return;
    // A new address of the same document: it stays there from now on.
    page.address = within->url;
    page.shown_at.reset();
    stays(page, now);
    return;
  }
  // A navigation asked for (a script, a meta refresh, a form) or started: the page is moving on.
  // If it stops loading without a new document (a download, a 204, a scheme nothing handles),
  // it stays where it was from then on.
  // A copy: the lenient reader hands back a string of its own.
  std::string frame_id;
  if (const auto* frame_event = std::get_if<cdp::FrameIdEvent>(&event.record)) {
    frame_id = frame_event->frame_id;
  } else if (event.method == "Page.frameRequestedNavigation" ||
             event.method == "Page.frameScheduledNavigation") {
    frame_id = cdp::lenient_text(event.params, "frameId");
  } else {
    return;
  }
  if (!is_main_frame(target_id, page, frame_id)) return;
  if (event.method == "Page.frameStoppedLoading") {
    stays(page, now);
  } else if (event.method != "Page.frameAttached" && event.method != "Page.frameDetached") {
    page.shown_at.reset();
  }
}

void WindowRule::forget(const std::string& target_id) {
  if (auto it = pages_.find(target_id); it != pages_.end()) {
    it->second.shown = true;  // never to be given
    it->second.shown_at.reset();
  }
}

std::vector<std::string> WindowRule::due(Clock::time_point now) {
  std::vector<std::string> targets;
  for (const auto& target_id : order_) {
    Page& page = pages_.at(target_id);
    if (!page.shown && page.shown_at && *page.shown_at <= now) {
      page.shown = true;
      page.shown_at.reset();
      targets.push_back(target_id);
    }
  }
  if (latest_ && *latest_ <= now) {
    latest_.reset();  // once, whatever it finds
    if (Page& first = pages_.at(first_target_); !any_shown_ && targets.empty() && !first.shown) {
      first.shown = true;
      first.shown_at.reset();
      targets.push_back(first_target_);
    }
  }
  if (!targets.empty()) any_shown_ = true;
  return targets;
}

std::optional<WindowRule::Clock::time_point> WindowRule::next_check() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
  for (const auto& [target_id, page] : pages_) {
    if (!page.shown && page.shown_at) consider(*page.shown_at);
  }
  if (latest_) consider(*latest_);
  return next;
}

struct WindowKeeper::State {
  explicit State(WindowRule::IsCallback is_callback) : rule(std::move(is_callback)) {}

  void see(const std::string& target_id, const cdp::Event& event) {
    {
      std::lock_guard lock(mu);
      rule.see(target_id, event, WindowRule::Clock::now());
      changed = true;
    }
    changed_cv.notify_one();
  }

  std::mutex mu;
  std::condition_variable_any changed_cv;
  bool changed = false;
  WindowRule rule;
};

WindowKeeper::WindowKeeper(const ScopePtr& ctx, HeldWindows& windows,
                           WindowRule::IsCallback is_callback)
    : watching_(ctx->make_child()),
      windows_(windows),
      state_(std::make_shared<State>(std::move(is_callback))) {
  windows_.add_page_listener(
      watching_, [state = state_](const std::string& target_id, const cdp::Event& event) {
        state->see(target_id, event);
      });
  windows_.add_browser_listener(watching_, [state = state_](const cdp::Event& event) {
    if (event.method != "Target.targetDestroyed") return;
    {
      std::lock_guard lock(state->mu);
      state->rule.forget(cdp::lenient_text(event.params, "targetId"));
    }
  });
  worker_ = std::jthread(support::guarded(
      [this] { work(); },
      [](std::string_view text) {
        support::log_error(std::string(texts::kWindowKeeperStopped) + std::string(text));
      }));
}

WindowKeeper::~WindowKeeper() {
  watching_->cancel();
  worker_ = {};
}

void WindowKeeper::work() {
  const auto stop = watching_->token();
  std::unique_lock lock(state_->mu);
  while (!watching_->done()) {
    const auto targets = state_->rule.due(WindowRule::Clock::now());
    if (!targets.empty()) {
      lock.unlock();
      for (const auto& target_id : targets) show(target_id);
      lock.lock();
      continue;
    }
    auto changed = [this] { return std::exchange(state_->changed, false); };
    if (const auto next = state_->rule.next_check()) {
      state_->changed_cv.wait_until(lock, stop, *next, changed);
    } else {
      state_->changed_cv.wait(lock, stop, changed);
    }
  }
}

// The browser answers at once, but on X11 the window manager carries a state change out later, and
// drops a maximize that comes while it is still mapping the restored window: so the state is
// read back until it holds, and asked for again if it does not.
support::Status WindowKeeper::set_window_state(std::int64_t window_id, const char* state) {
  for (int attempt = 0; attempt < kStateAttempts; ++attempt) {
    auto set = windows_.execute_on_browser(
        watching_, "Browser.setWindowBounds",
        {{"windowId", window_id}, {"bounds", {{"windowState", state}}}});
    if (!set) return support::fail(set.error());
    for (auto until = std::chrono::steady_clock::now() + kStateSettles;
         std::chrono::steady_clock::now() < until;) {
      auto bounds = windows_.execute_on_browser(watching_, "Browser.getWindowBounds",
                                                {{"windowId", window_id}});
      if (!bounds) return support::fail(bounds.error());
      const Json* read = cdp::lenient_object(*bounds, "bounds");
      if (read && cdp::lenient_text(*read, "windowState") == state) return {};
      if (!watching_->sleep_for(kStatePoll)) return support::fail(support::scope_error(*watching_));
    }
  }
  // As far as the browser knows the window is in another state; the page is still brought up.
  return {};
}

void WindowKeeper::show(const std::string& target_id) {
  auto not_shown = [this, &target_id](const support::Error& error) {
    if (!watching_->done()) {
      support::log_error(fmt::format(texts::kWindowNotShown, target_id, error.text()));
    }
  };
  auto window = windows_.execute_on_browser(watching_, "Browser.getWindowForTarget",
                                            {{"targetId", target_id}});
  if (!window) return not_shown(window.error());
  const auto window_id = cdp::lenient_integer(*window, "windowId");
  if (!window_id) return not_shown(support::Error(std::string(texts::kNoWindowId)));
  if (shown_windows_.insert(*window_id).second) {
    // A minimized window must be restored before it can be maximized.
    for (const char* state : {"normal", "maximized"}) {
      if (auto set = set_window_state(*window_id, state); !set) return not_shown(set.error());
    }
  }
  // In front, with the keyboard in the page rather than in the address bar.
  auto front = windows_.execute_on_page(watching_, target_id, "Page.bringToFront", nullptr);
  if (!front) return not_shown(front.error());
}

}  // namespace vorrin::browser
