/*
 * Turns environment variables into one checked Settings value, and separately picks out variables
 * that carry the prefix but match no setting. Reading goes through the caller's lookup and stops
 * at the first bad value, so a run reports one error at a time and never gets a half-filled
 * record. The search for unknown names takes its list from the platform instead; it only logs, and
 * cannot fail a run.
 */
#include "driver/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "browser/address/callback_address.h"
#include "driver/texts.h"
#include "platform/host.h"
#include "platform/system.h"
#include "support/log.h"
#include "support/quote.h"

namespace vorrin::driver {
namespace {

// Digits only: no sign, no blanks, no unit, no fraction.
std::optional<std::chrono::seconds> parse_whole_seconds(const std::string& text) {
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  // An empty text passes the digit check above, but from_chars rejects it with invalid_argument. A
  // number too large for 64 bits comes back as result_out_of_range, not wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Both ends are allowed: 1 and 86400 pass, 0 and 86401 do not. Comparing before the cast keeps
  // the signed conversion below in range.
  if (count < 1 || count > static_cast<std::uint64_t>(kLongestTimeLimit.count())) {
    return std::nullopt;
  }
  return std::chrono::seconds(static_cast<std::int64_t>(count));
}

bool same_name(std::string_view a, std::string_view b) {
  // On Windows "vorrincode_window" is the same name as "VORRINCODE_WINDOW"; elsewhere it fails
  // even the prefix test and goes unreported.
  if (!platform::kWindows) return a == b;
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

}  // namespace

std::vector<std::string> unknown_settings(const std::vector<std::string>& names) {
  std::vector<std::string> unknown;
  for (const auto& name : names) {
    if (name.size() < kSettingPrefix.size() ||
        !same_name(std::string_view(name).substr(0, kSettingPrefix.size()), kSettingPrefix)) {
      continue;
    }
    const bool known = std::ranges::any_of(
        kSettingVariables, [&name](std::string_view setting) { return same_name(name, setting); });
    if (!known) unknown.push_back(name);
  }
  // Sorting makes the order of the diagnostics independent of the order of the environment.
  std::ranges::sort(unknown);
  return unknown;
}

void report_unknown_settings() {
  for (const auto& name : unknown_settings(platform::environment_names())) {
    support::log_error(fmt::format(texts::kUnknownVariable, name));
  }
}

support::Result<Settings> read_settings(const EnvLookup& env) {
  auto value = [&env](const char* name) -> std::optional<std::string> {
    auto text = env(name);
    if (!text || text->empty()) return std::nullopt;
    return text;
  };

  Settings settings;
  if (const auto callback = value(kCallbackVariable)) {
    auto parsed = browser::CallbackAddress::parse(*callback);
    if (!parsed) {
      return support::fail(fmt::format(texts::kBadCallback, kCallbackVariable,
                                       support::quote(*callback), parsed.error().text()));
    }
    settings.callback = std::move(*parsed);
  }
  settings.protocol_log = value(kProtocolLogVariable);

  if (const auto limit = value(kTimeLimitVariable)) {
    const auto seconds = parse_whole_seconds(*limit);
    if (!seconds) {
      return support::fail(fmt::format(texts::kBadTimeLimit, kTimeLimitVariable,
                                       support::quote(*limit), kLongestTimeLimit.count()));
    }
    // The seconds widen to nanoseconds here; the longest limit, 86400 s, is 8.64e13 ns and fits
    // easily in 64 bits.
    settings.time_limit = *seconds;
  }

  if (const auto transport = value(kTransportVariable)) {
    if (*transport == "pipe") {
      settings.transport = Transport::kPipe;
    } else if (*transport != "port") {
      // "port" falls through both tests and keeps the default, so only other texts get here.
      return support::fail(
          fmt::format(texts::kBadTransport, kTransportVariable, support::quote(*transport)));
    }
  }

  if (const auto window = value(kWindowVariable)) {
    if (*window == "auto") {
      settings.window = Window::kAuto;
    } else if (*window != "shown") {
      return support::fail(
          fmt::format(texts::kBadWindow, kWindowVariable, support::quote(*window)));
    }
  }
  // Checked on the finished fields, so the callback must be read before this point.
  if (settings.window == Window::kAuto && !settings.callback) {
    return support::fail(
        fmt::format(texts::kAutoWindowNeedsCallback, kWindowVariable, kCallbackVariable));
  }

  settings.browser = value(kBrowserVariable);
  settings.profile = value(kProfileVariable);

  if (const auto extensions = value(kExtensionsVariable)) {
    if (*extensions != "on") {
      return support::fail(
          fmt::format(texts::kBadExtensions, kExtensionsVariable, support::quote(*extensions)));
    }
    // Relies on the profile having been read just above; an empty profile variable counts as none
    // and fails here too.
    if (!settings.profile) {
      return support::fail(
          fmt::format(texts::kExtensionsNeedProfile, kExtensionsVariable, kProfileVariable));
    }
    settings.extensions = true;
  }
  return settings;
}

}  // namespace vorrin::driver
