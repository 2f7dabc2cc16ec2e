#include "browser/callback_watch.h"

#include <fmt/format.h>

#include "browser/texts.h"
#include "support/log.h"
#include "support/thread_guard.h"

namespace vorrin::browser {

using cdp::Json;
using support::ScopePtr;

CallbackWatch::CallbackWatch(std::string callback, const ScopePtr& run_ctx, TabChannel& tab,
                             BrowserChannel& browser)
    : listening_(run_ctx->make_child()),
      steps_(run_ctx->make_child()),
      tab_(tab),
      browser_(browser),
      tab_target_id_(browser.tab_target_id()),
      rules_(std::move(callback)) {
  tab_.add_tab_listener(listening_, [this](const TabItem& item) {
    if (const auto* event = std::get_if<cdp::Event>(&item)) {
      std::unique_lock lock(mu_);
      auto sighting = rules_.see_page_event(tab_target_id_, *event);
      lock.unlock();
      see(std::move(sighting), tab_target_id_);
    }
  });
  browser_.add_browser_listener(listening_, [this](const cdp::Event& event) { see_target(event); });
  worker_ = std::jthread(support::guarded([this] { work(); },
                                          [this](std::string_view text) {
                                            support::log_error(text);
                                            std::lock_guard lock(mu_);
                                            worker_ended_ = true;
                                            done_cv_.notify_all();
                                          }));
}

CallbackWatch::~CallbackWatch() {
  listening_->cancel();
  worker_ = {};
}

std::optional<std::string> CallbackWatch::address() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return !seen_ || address_ || worker_ended_; });
  if (address_) return address_;
  // The body could not be read any more: the address is still the callback's.
  if (seen_) return seen_->address;
  return std::nullopt;
}

void CallbackWatch::see_target(const cdp::Event& event) {
  std::unique_lock lock(mu_);
  auto sighting = rules_.see_target_event(tab_target_id_, event);
  const auto* info = std::get_if<cdp::TargetInfoEvent>(&event.record);
  if (!sighting && !seen_ && info && info->target_info.type == "page" &&
      info->target_info.target_id != tab_target_id_ &&
      targets_.insert(info->target_info.target_id).second) {
    jobs_.push({.target_id = info->target_info.target_id});
  }
  lock.unlock();
  see(std::move(sighting), "");  // the target's address is complete: no body to read
}

void CallbackWatch::see(std::optional<CallbackSighting> sighting, const std::string& target_id) {
  if (!sighting) return;
  {
    std::lock_guard lock(mu_);
    if (seen_) return;
    seen_ = *sighting;
  }
  if (!sighting->diagnostic.empty()) support::log_error(sighting->diagnostic);
  if (sighting->body_request_id.empty()) {
    complete(std::move(sighting->address));
  } else {
    jobs_.push({.target_id = target_id, .request_id = sighting->body_request_id});
  }
}

void CallbackWatch::complete(std::string address) {
  {
    std::lock_guard lock(mu_);
    address_ = std::move(address);
  }
  done_cv_.notify_all();
  steps_->cancel();
}

void CallbackWatch::work() {
  while (auto job = jobs_.pop(*listening_)) {
    if (job->request_id.empty()) {
      attach(job->target_id);
    } else {
      read_body(*job);
    }
  }
  std::lock_guard lock(mu_);
  worker_ended_ = true;
  done_cv_.notify_all();
}

void CallbackWatch::attach(const std::string& target_id) {
  auto session_id = browser_.attach_to_target(
      listening_, target_id, listening_, [this, target_id](const cdp::Event& event) {
        std::unique_lock lock(mu_);
        auto sighting = rules_.see_page_event(target_id, event);
        lock.unlock();
        see(std::move(sighting), target_id);
      });
  if (session_id) {
    // Before the enabling: the session's Network and Page events follow it.
    std::lock_guard lock(mu_);
    sessions_.emplace(target_id, *session_id);
  }
  auto enabled =
      session_id ? browser_.execute_in(listening_, *session_id, "Network.enable", Json::object())
                 : support::Result<Json>(support::fail(session_id.error()));
  if (enabled) enabled = browser_.execute_in(listening_, *session_id, "Page.enable", nullptr);
  if (!enabled && !listening_->done()) {
    support::log_error(fmt::format(texts::kWindowNotWatched, target_id, enabled.error().text()));
  }
}

void CallbackWatch::read_body(const Job& job) {
  const Json params = {{"requestId", job.request_id}};
  std::string address;
  std::string session_id;
  {
    std::lock_guard lock(mu_);
    address = seen_->address;
    if (const auto it = sessions_.find(job.target_id); it != sessions_.end()) {
      session_id = it->second;
    }
  }
  auto reply =
      job.target_id == tab_target_id_
          ? tab_.execute(listening_, "Network.getRequestPostData", params)
          : browser_.execute_in(listening_, session_id, "Network.getRequestPostData", params);
  const std::string* body = reply ? cdp::lenient_string(*reply, "postData") : nullptr;
  if (body == nullptr) {
    support::log_error(fmt::format(texts::kFormBodyUnread,
                                   reply ? texts::kFormBodyMissing : reply.error().text()));
    complete(std::move(address));
    return;
  }
  complete(with_form_body(std::move(address), *body));
}

}  // namespace vorrin::browser
