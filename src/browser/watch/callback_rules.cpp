#include "browser/watch/callback_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "browser/address/address_pieces.h"
#include "browser/watch/texts.h"
#include "support/quote.h"

namespace vorrin::browser {

using cdp::Json;

namespace {

constexpr std::string_view kDocumentRequest = "Document";
constexpr std::string_view kFormPostReason = "formSubmissionPost";
constexpr std::string_view kUrlencoded = "application/x-www-form-urlencoded";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Header names are case-insensitive, and the browser keeps the page's spelling.
std::string header(const Json& headers, std::string_view name) {
  for (const auto& [key, value] : headers.items()) {
    if (equal_ignoring_case(key, name) && value.is_string()) return value.get<std::string>();
  }
  return {};
}

}  // namespace

std::string requested_address(const Json& request) {
  return cdp::lenient_text(request, "url") + cdp::lenient_text(request, "urlFragment");
}

bool is_urlencoded(std::string_view content_type) {
  auto media_type = content_type.substr(0, content_type.find(';'));
  while (!media_type.empty() && std::isspace(static_cast<unsigned char>(media_type.back()))) {
    media_type.remove_suffix(1);
  }
  while (!media_type.empty() && std::isspace(static_cast<unsigned char>(media_type.front()))) {
    media_type.remove_prefix(1);
  }
  return equal_ignoring_case(media_type, kUrlencoded);
}

bool CallbackRules::is_main_frame(std::string_view target_id, std::string_view frame_id) const {
  // A page target's main frame carries the target's id; a frame that replaced it is recorded.
  return frame_id == target_id ||
         main_frames_.contains(std::pair<std::string, std::string>(target_id, frame_id));
}

std::optional<CallbackSighting> CallbackRules::see_page_event(std::string_view target_id,
                                                              const cdp::Event& event) {
  const Json& params = event.params;
  const std::string frame_id = cdp::lenient_text(params, "frameId");
  std::string url = cdp::lenient_text(params, "url");

  if (const auto* navigated = std::get_if<cdp::FrameNavigated>(&event.record)) {
    if (navigated->is_top_level()) {
      main_frames_.emplace(target_id, navigated->frame.id);
    }
    return std::nullopt;
  }
  if (event.method == "Network.requestWillBeSent") {
    return see_request(target_id, params, "type", "requestId");
  }
  if (event.method == "Fetch.requestPaused") {
    return see_request(target_id, params, "resourceType", "networkId");
  }
  if (!is_main_frame(target_id, frame_id) || !is_callback(url)) return std::nullopt;

  if (event.method == "Page.frameRequestedNavigation") {
    // Only a form's post has more to it than the address; every other reason is a plain GET.
    if (cdp::lenient_text(params, "reason") == kFormPostReason)
      return navigation_to(std::move(url));
    return CallbackSighting{.address = std::move(url)};
  }
  // Its reason may have gone unseen (a window attached to late): it may be a post.
  if (event.method == "Page.frameStartedNavigating") return navigation_to(std::move(url));
  if (event.method == "Page.navigatedWithinDocument") {
    return CallbackSighting{.address = std::move(url)};
  }
  return std::nullopt;
}

CallbackSighting CallbackRules::navigation_to(std::string url) {
  return CallbackSighting{.address = std::move(url), .awaits_request = true};
}

std::optional<CallbackSighting> CallbackRules::see_request(std::string_view target_id,
                                                           const Json& params,
                                                           std::string_view type_key,
                                                           std::string_view network_id_key) {
  const Json* request = cdp::lenient_object(params, "request");
  if (request == nullptr) return std::nullopt;
  std::string url = requested_address(*request);
  if (cdp::lenient_text(params, type_key) != kDocumentRequest ||
      !is_main_frame(target_id, cdp::lenient_text(params, "frameId")) || !is_callback(url)) {
    return std::nullopt;
  }
  // A redirect's request carries the method of the request that follows it: a 303 after a post
  // goes on as a GET, a 307 keeps the post and its body.
  if (cdp::lenient_text(*request, "method") != "POST") return CallbackSighting{.address = url};

  const Json* headers = cdp::lenient_object(*request, "headers");
  const std::string content_type = headers != nullptr ? header(*headers, "Content-Type") : "";
  const auto* body = cdp::lenient_string(*request, "postData");
  const auto flag = request->find("hasPostData");
  const bool sent_body =
      body != nullptr || (flag != request->end() && flag->is_boolean() && flag->get<bool>());
  if (!sent_body) return CallbackSighting{.address = url};
  if (!is_urlencoded(content_type)) {
    return CallbackSighting{
        .address = url,
        .diagnostic = fmt::format(texts::kFormBodyNotUrlencoded, support::quote(content_type))};
  }
  if (body != nullptr) return CallbackSighting{.address = with_form_body(std::move(url), *body)};
  return CallbackSighting{.address = url,
                          .body_request_id = cdp::lenient_text(params, network_id_key)};
}

std::optional<CallbackSighting> CallbackRules::see_target_event(std::string_view first_tab,
                                                                const cdp::Event& event) const {
  const auto* info = std::get_if<cdp::TargetInfoEvent>(&event.record);
  if (info == nullptr || !info->target_info.is_page() || info->target_info.target_id == first_tab ||
      !is_callback(info->target_info.url)) {
    return std::nullopt;
  }
  // For a window that shows the browser's error page, the target's address is the one that
  // failed to load. A window's address is its navigation's, before its request.
  return navigation_to(info->target_info.url);
}

}  // namespace vorrin::browser
