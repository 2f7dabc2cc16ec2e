#include "browser/steps/navigate_step.h"

#include <fmt/format.h>

#include <mutex>

#include "browser/steps/navigation_listener.h"
#include "browser/steps/texts.h"
#include "support/cancel_on_exit.h"
#include "support/log.h"

namespace vorrin::browser {

using support::fail;
using support::ScopePtr;
using support::Status;

namespace {

// Shared with the listener, which may still be inside a delivery when the step returns.
struct Watch {
  explicit Watch(std::string frame_id) : listener(std::move(frame_id)) {}
  std::mutex mu;  // held over each delivery and over the step's final read
  NavigationListener listener;
};

Status send_navigate(const ScopePtr& ctx, TabChannel& tab, const std::string& url) {
  auto reply = tab.execute(ctx, "Page.navigate", {{"url", url}});
  if (!reply) return fail(reply.error());
  // Only errorText is read: frameId and loaderId are learnt from the events instead.
  auto error_text = cdp::read_reply_string(*reply, "errorText");
  if (!error_text) return fail(error_text.error());
  if (!error_text->empty()) return fail(page_load_error(*error_text));
  return {};
}

}  // namespace

Status navigate_and_wait(const ScopePtr& ctx, TabChannel& tab, const std::string& url,
                         bool to_front) {
  auto step_scope = ctx->make_child();
  // No event reaches the listener after the step returns.
  support::CancelOnExit end_step(step_scope);

  auto watch = std::make_shared<Watch>(tab.top_frame_id());
  tab.add_tab_listener(step_scope, [watch, step_scope](const TabItem& item) {
    std::lock_guard lock(watch->mu);
    if (watch->listener.deliver(item)) step_scope->cancel();
  });

  // A reply with errorText wins over whatever the listener decided meanwhile.
  if (auto sent = send_navigate(ctx, tab, url); !sent) return sent;

  step_scope->wait();
  {
    std::lock_guard lock(watch->mu);
    // Unfinished, the step scope ended with the run context, whose error then stands even over a
    // recorded load error: that load never completed. Finished, a recorded load error wins.
    if (!watch->listener.finished()) return fail(support::scope_error(*ctx));
    if (const auto& error = watch->listener.load_error()) return fail(*error);
  }
  if (to_front) bring_to_front(ctx, tab);
  return {};
}

namespace {

constexpr std::string_view kBringToFront = "Page.bringToFront";

void report_front(const ScopePtr& ctx, const support::Result<cdp::Json>& brought) {
  if (!brought && !ctx->done()) {
    support::log_error(fmt::format(texts::kNoKeyboard, brought.error().text()));
  }
}

}  // namespace

void bring_to_front(const ScopePtr& ctx, TabChannel& tab) {
  report_front(ctx, tab.execute(ctx, kBringToFront, nullptr));
}

}  // namespace vorrin::browser
