#include "browser/steps/url_watcher.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "browser/steps/texts.h"
#include "support/cancel_on_exit.h"
#include "support/quote.h"

namespace vorrin::browser {

using cdp::Json;
using support::fail;
using support::Result;
using support::ScopePtr;

namespace {

// The protocol's code for a command the browser could not carry out, whatever the reason: the
// query's document went away under it, and also "Not allowed" or "Cannot find context".
constexpr std::int64_t kServerErrorCode = -32000;
// The server error's own text for a query whose document went away while it ran: it names the
// move (or the tab's close), so it needs no event to tell it.
constexpr std::string_view kCutOffText = "Inspected target navigated or closed";

// What the tab's events tell the watcher: the address that failed to load, as the latest top-level
// Page.frameNavigated reported it while the browser shows its error page instead; and how many
// times a new document replaced the page's (a top-level Page.frameNavigated, or its execution
// contexts cleared).
class TabMoves {
 public:
  void deliver(const TabItem& item) {
    const auto* event = std::get_if<cdp::Event>(&item);
    if (!event) return;
    const auto* navigated = std::get_if<cdp::FrameNavigated>(&event->record);
    const bool top_level = navigated && navigated->is_top_level();
    if (!top_level && event->method != "Runtime.executionContextsCleared") return;
    {
      std::lock_guard lock(mu_);
      if (top_level) address_ = navigated->frame.unreachable_url;
      ++moves_;
    }
    moved_.notify_all();
  }
  std::string unreachable_address() {
    std::lock_guard lock(mu_);
    return address_;
  }
  std::uint64_t moves() {
    std::lock_guard lock(mu_);
    return moves_;
  }
  // Whether the page has moved since moves() was `before`, waiting until `until` for it.
  bool moved_since(std::uint64_t before, const ScopePtr& ctx,
                   std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    moved_.wait_until(lock, ctx->token(), until, [&] { return moves_ != before; });
    return moves_ != before;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any moved_;
  std::string address_;
  std::uint64_t moves_ = 0;
};

}  // namespace

Result<std::string> wait_for_url_change(const ScopePtr& ctx, TabChannel& tab,
                                        const std::optional<CallbackAddress>& callback,
                                        std::string* last_reading,
                                        std::chrono::nanoseconds interval) {
  auto watch_scope = ctx->make_child();
  support::CancelOnExit end_watch(watch_scope);
  auto moves = std::make_shared<TabMoves>();
  tab.add_tab_listener(watch_scope, [moves](const TabItem& item) { moves->deliver(item); });

  // The browser's error page stands for the address that failed to load.
  auto mended = [&moves](std::string address) {
    if (address == kErrorPageAddress) {
      if (auto failed = moves->unreachable_address(); !failed.empty()) return failed;
    }
    return address;
  };
  auto is_callback = [&callback](const std::string& address) { return callback->matches(address); };

  // A reading that the page's own move cut off reads nothing, and the watch reads again after
  // the interval: the move is what it waits for, and the next reading sees where the page went.
  // The browser answers such a reading with its server error, which other refusals share; what
  // tells it is the new document: the browser sends the reply once the move has started and
  // reports the commit (a top-level Page.frameNavigated, the contexts cleared) after it, or
  // before it for a move that came first. The error that says so itself is read again whether or
  // not the commit comes in time, as on a machine too loaded for it to come within the wait. A
  // tab that closed ends the run through the session's own rule, or fails the next query.
  auto read = [&ctx, &tab, &moves]() -> Result<std::optional<std::string>> {
    const auto before = moves->moves();
    auto address = query_location(ctx, tab);
    if (address) return std::move(*address);
    const auto& reply = address.error().reply();
    if (reply && reply->code == kServerErrorCode &&
        (reply->message == kCutOffText ||
         moves->moved_since(before, ctx, std::chrono::steady_clock::now() + kCutOffCommitWait))) {
      return std::nullopt;
    }
    if (ctx->done()) return fail(support::scope_error(*ctx));
    return fail(address.error());
  };

  std::optional<std::string> first;
  for (bool waits = false;; waits = true) {
    // A new interval starts once the previous query has returned: queries never overlap.
    if (waits && !ctx->sleep_for(interval)) return fail(support::scope_error(*ctx));
    auto reading = read();
    if (!reading) return fail(reading.error());
    if (!*reading) continue;
    if (last_reading) *last_reading = mended(**reading);
    if (!first) {
      first = std::move(**reading);
      // A sign-in that is already done (an earlier session of the identity provider) lands on
      // the callback before the first reading.
      if (callback && is_callback(mended(*first))) return mended(*first);
      continue;
    }
    if (!callback && **reading == *first) continue;
    auto address = mended(std::move(**reading));
    if (callback && !is_callback(address)) continue;
    return address;
  }
}

Result<std::string> query_location(const ScopePtr& ctx, TabChannel& tab) {
  auto reply = tab.execute(ctx, "Runtime.evaluate",
                           {{"expression", "document.location.toString()"},
                            {"objectGroup", "console"},
                            {"includeCommandLineAPI", true},
                            {"returnByValue", true}});
  if (!reply) return fail(reply.error());

  if (const auto details = reply->find("exceptionDetails");
      details != reply->end() && details->is_object()) {
    std::string text =
        fmt::format(texts::kQueryException, support::quote(cdp::lenient_text(*details, "text")),
                    cdp::lenient_integer(*details, "lineNumber").value_or(0),
                    cdp::lenient_integer(*details, "columnNumber").value_or(0));
    if (const auto exception = details->find("exception");
        exception != details->end() && exception->is_object()) {
      text = fmt::format(texts::kQueryExceptionDescribed, text,
                         cdp::lenient_text(*exception, "description"));
    }
    return fail(std::move(text));
  }

  const auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) {
    return fail(std::string(texts::kQueryNoResult));
  }
  const auto value = result->find("value");
  if (value == result->end() || value->is_null()) {
    if (cdp::lenient_text(*result, "type") == "undefined")
      return fail(std::string(texts::kQueryUndefined));
    return fail(std::string(texts::kQueryNull));
  }
  return cdp::read_reply_string(*result, "value", texts::kQueryNotString);
}

}  // namespace vorrin::browser
