/*
 * Supplies the built-in browser switches and folds an ordered list of settings into a table that
 * yields command-line arguments. The folding happens once, in the constructor; lookups and
 * rendering afterwards only read the table. Names are found by linear search, which preserves
 * their order.
 */
#include "browser/launch/launch_settings.h"

#include <algorithm>

namespace vorrin::browser {

// Texts are spelled as std::string because, under older variant rules, a bare literal could
// convert to bool instead.
LaunchSettings default_launch_settings() {
  return {
      {{"no-first-run"}, true},
      {{"no-default-browser-check"}, true},
      {{"headless", "hide-scrollbars", "mute-audio"}, true},
      {{"disable-background-networking"}, true},
      {{"enable-features"}, std::string("NetworkService,NetworkServiceInProcess")},
      {{"disable-background-timer-throttling"}, true},
      {{"disable-backgrounding-occluded-windows"}, true},
      {{"disable-breakpad"}, true},
      {{"disable-client-side-phishing-detection"}, true},
      {{"disable-default-apps"}, true},
      {{"disable-dev-shm-usage"}, true},
      {{"disable-extensions"}, true},
      {{"disable-features"}, std::string("site-per-process,Translate,BlinkGenPropertyTrees")},
      {{"disable-hang-monitor"}, true},
      {{"disable-ipc-flooding-protection"}, true},
      {{"disable-popup-blocking"}, true},
      {{"disable-prompt-on-repost"}, true},
      {{"disable-renderer-backgrounding"}, true},
      {{"disable-sync"}, true},
      {{"force-color-profile"}, std::string("srgb")},
      {{"metrics-recording-only"}, true},
      {{"safebrowsing-disable-auto-update"}, true},
      {{"enable-automation"}, true},
      {{"password-store"}, std::string("basic")},
      {{"use-mock-keychain"}, true},
  };
}

SettingsTable::SettingsTable(const LaunchSettings& settings) {
  for (const auto& setting : settings) {
    for (const auto& name : setting.names) {
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == entries_.end()) {
        entries_.emplace_back(name, setting.value);
      } else {
        // Overwriting in place keeps the name's first position: a=true, b=true, a=false leaves a
        // before b, with a false.
        it->second = setting.value;
      }
    }
  }
}

const SettingValue* SettingsTable::find(const std::string& name) const {
  for (const auto& [entry_name, value] : entries_) {
    // The pointer refers into the table, so it must not outlive it.
    if (entry_name == name) return &value;
  }
  return nullptr;
}

std::vector<std::string> SettingsTable::switches() const {
  std::vector<std::string> result;
  for (const auto& [name, value] : entries_) {
    // An empty text still yields a switch, ending in "=".
    if (const auto* text = std::get_if<std::string>(&value)) {
      result.push_back("--" + name + "=" + *text);
    } else if (std::get<bool>(value)) {
      // A false value emits nothing, yet find() still returns it, unlike an absent name.
      result.push_back("--" + name);
    }
  }
  return result;
}

}  // namespace vorrin::browser
