#include "browser/steps/url_watcher.h"

#include <fmt/format.h>

#include <mutex>

#include "browser/steps/texts.h"
#include "support/cancel_on_exit.h"
#include "support/quote.h"

namespace vorrin::browser {

using cdp::Json;
using support::fail;
using support::Result;
using support::ScopePtr;

namespace {

// The address that failed to load, as the latest top-level Page.frameNavigated reported it while
// the browser shows its error page instead.
class UnreachableAddress {
 public:
  void deliver(const TabItem& item) {
    const auto* event = std::get_if<cdp::Event>(&item);
    if (!event) return;
    const auto* navigated = std::get_if<cdp::FrameNavigated>(&event->record);
    if (!navigated || !navigated->is_top_level()) return;
    std::lock_guard lock(mu_);
    address_ = navigated->frame.unreachable_url;
  }
  std::string get() {
    std::lock_guard lock(mu_);
    return address_;
  }

 private:
  std::mutex mu_;
  std::string address_;
};

}  // namespace

Result<std::string> wait_for_url_change(const ScopePtr& ctx, TabChannel& tab,
                                        const std::optional<CallbackAddress>& callback,
                                        std::string* last_reading,
                                        std::chrono::nanoseconds interval) {
  auto watch_scope = ctx->make_child();
  support::CancelOnExit end_watch(watch_scope);
  auto unreachable = std::make_shared<UnreachableAddress>();
  tab.add_tab_listener(watch_scope,
                       [unreachable](const TabItem& item) { unreachable->deliver(item); });

  // The browser's error page stands for the address that failed to load.
  auto mended = [&unreachable](std::string address) {
    if (address == kErrorPageAddress) {
      if (auto failed = unreachable->get(); !failed.empty()) return failed;
    }
    return address;
  };
  auto is_callback = [&callback](const std::string& address) { return callback->matches(address); };

  // A reading that the page's own move cut off reads nothing, and the watch reads again after
  // the interval: the move is what it waits for, and the next reading sees where the page went.
  // A tab that closed ends the run through the session's own rule, or fails the next query.
  auto read = [&ctx, &tab]() -> Result<std::optional<std::string>> {
    auto address = query_location(ctx, tab);
    if (address) return std::move(*address);
    const auto& reply = address.error().reply();
    if (reply && reply->code == texts::kQueryCutOffCode && reply->message == texts::kQueryCutOff) {
      return std::nullopt;
    }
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
