#include "browser/callback_watch.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "browser/texts.h"
#include "support/log.h"
#include "support/queue.h"
#include "support/thread_guard.h"

namespace vorrin::browser {

using cdp::Json;
using support::ScopePtr;

namespace {

// A page target to attach to, or, with a request id, a form post's body to read there.
struct Job {
  std::string target_id = {};
  std::string request_id = {};
};

}  // namespace

struct CallbackWatch::State {
  State(std::string callback, ScopePtr steps, std::string tab_target_id)
      : steps(std::move(steps)),
        tab_target_id(std::move(tab_target_id)),
        rules(std::move(callback)) {}

  // An event of the page target `target_id`, from its own session.
  void see_page_event(const std::string& target_id, const cdp::Event& event) {
    std::unique_lock lock(mu);
    auto sighting = rules.see_page_event(target_id, event);
    const auto listener = target_id == tab_target_id ? nullptr : other_page_listener;
    const auto session = sessions.find(target_id);
    const std::string session_id = session == sessions.end() ? "" : session->second;
    lock.unlock();
    if (listener) listener(target_id, session_id, event);
    see(std::move(sighting), target_id);
  }

  // A browser-level event: a new page target is attached to, unless the callback is seen.
  void see_target_event(const cdp::Event& event) {
    std::unique_lock lock(mu);
    auto sighting = rules.see_target_event(tab_target_id, event);
    const auto* info = std::get_if<cdp::TargetInfoEvent>(&event.record);
    if (!sighting && !seen && info && info->target_info.type == "page" &&
        info->target_info.target_id != tab_target_id &&
        targets.insert(info->target_info.target_id).second) {
      jobs.push({.target_id = info->target_info.target_id});
    }
    lock.unlock();
    see(std::move(sighting), "");  // a target's address is complete: no body to read
  }

  void see(std::optional<CallbackSighting> sighting, const std::string& target_id) {
    if (!sighting) return;
    {
      std::lock_guard lock(mu);
      if (seen) return;
      seen = *sighting;
    }
    if (!sighting->diagnostic.empty()) support::log_error(sighting->diagnostic);
    if (sighting->body_request_id.empty()) {
      complete(std::move(sighting->address));
    } else {
      jobs.push({.target_id = target_id, .request_id = sighting->body_request_id});
    }
  }

  void complete(std::string address) {
    // The steps end first: whoever has the address knows they are ending.
    steps->cancel();
    {
      std::lock_guard lock(mu);
      complete_address = std::move(address);
    }
    done_cv.notify_all();
  }

  void end_work() {
    {
      std::lock_guard lock(mu);
      worker_ended = true;
    }
    done_cv.notify_all();
  }

  const ScopePtr steps;
  const std::string tab_target_id;

  std::mutex mu;
  std::condition_variable done_cv;
  CallbackRules rules;
  std::optional<CallbackSighting> seen;         // the first sighting; later ones change nothing
  std::optional<std::string> complete_address;  // its address, body included
  bool worker_ended = false;
  std::set<std::string, std::less<>> targets;   // page targets attached to or being attached
  std::map<std::string, std::string> sessions;  // their session ids, by target id
  OtherPageListener other_page_listener;

  support::Queue<Job> jobs;
};

CallbackWatch::CallbackWatch(std::string callback, const ScopePtr& run_ctx, TabChannel& tab,
                             BrowserChannel& browser)
    : listening_(run_ctx->make_child()),
      steps_(run_ctx->make_child()),
      tab_(tab),
      browser_(browser),
      state_(std::make_shared<State>(std::move(callback), steps_, browser.tab_target_id())) {
  tab_.add_tab_listener(listening_, [state = state_](const TabItem& item) {
    if (const auto* event = std::get_if<cdp::Event>(&item)) {
      state->see_page_event(state->tab_target_id, *event);
    }
  });
  browser_.add_browser_listener(
      listening_, [state = state_](const cdp::Event& event) { state->see_target_event(event); });
  worker_ = std::jthread(support::guarded([this] { work(); },
                                          [state = state_](std::string_view text) {
                                            support::log_error(text);
                                            state->end_work();
                                          }));
}

CallbackWatch::~CallbackWatch() {
  listening_->cancel();
  worker_ = {};
}

void CallbackWatch::add_other_page_listener(OtherPageListener listener) {
  std::lock_guard lock(state_->mu);
  state_->other_page_listener = std::move(listener);
}

std::optional<std::string> CallbackWatch::address() {
  std::unique_lock lock(state_->mu);
  state_->done_cv.wait(
      lock, [this] { return !state_->seen || state_->complete_address || state_->worker_ended; });
  if (state_->complete_address) return state_->complete_address;
  // The body could not be read any more: the address is still the callback's.
  if (state_->seen) return state_->seen->address;
  return std::nullopt;
}

void CallbackWatch::work() {
  while (auto job = state_->jobs.pop(*listening_)) {
    if (job->request_id.empty()) {
      attach(job->target_id);
    } else {
      read_body(job->target_id, job->request_id);
    }
  }
  state_->end_work();
}

void CallbackWatch::attach(const std::string& target_id) {
  // Once the watch ends, its commands fail with the scope's error: nothing to report then.
  auto not_watched = [this, &target_id](const support::Error& error) {
    if (!listening_->done()) {
      support::log_error(fmt::format(texts::kWindowNotWatched, target_id, error.text()));
    }
  };
  auto session_id = browser_.attach_to_target(listening_, target_id, listening_,
                                              [state = state_, target_id](const cdp::Event& event) {
                                                state->see_page_event(target_id, event);
                                              });
  if (!session_id) return not_watched(session_id.error());
  {
    // Before the enabling: the session's Network and Page events follow it.
    std::lock_guard lock(state_->mu);
    state_->sessions.emplace(target_id, *session_id);
  }
  if (auto enabled = browser_.execute_in(listening_, *session_id, "Network.enable", Json::object());
      !enabled) {
    return not_watched(enabled.error());
  }
  if (auto enabled = browser_.execute_in(listening_, *session_id, "Page.enable", nullptr);
      !enabled) {
    return not_watched(enabled.error());
  }
}

void CallbackWatch::read_body(const std::string& target_id, const std::string& request_id) {
  const Json params = {{"requestId", request_id}};
  std::string address;
  std::string session_id;
  {
    std::lock_guard lock(state_->mu);
    address = state_->seen->address;
    if (const auto it = state_->sessions.find(target_id); it != state_->sessions.end()) {
      session_id = it->second;
    }
  }
  auto reply =
      target_id == state_->tab_target_id
          ? tab_.execute(listening_, "Network.getRequestPostData", params)
          : browser_.execute_in(listening_, session_id, "Network.getRequestPostData", params);
  const std::string* body = reply ? cdp::lenient_string(*reply, "postData") : nullptr;
  if (body == nullptr) {
    support::log_error(fmt::format(texts::kFormBodyUnread,
                                   reply ? texts::kFormBodyMissing : reply.error().text()));
    state_->complete(std::move(address));
    return;
  }
  state_->complete(with_form_body(std::move(address), *body));
}

}  // namespace vorrin::browser
