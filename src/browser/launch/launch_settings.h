#pragma once
// Launch settings: an ordered list of entries, each setting one or more browser switch names
// (without the leading hyphens) to a boolean or a text. Applied in order, a later entry replaces
// an earlier value of the same name.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorrin::browser {

using SettingValue = std::variant<bool, std::string>;

struct LaunchSetting {
  std::vector<std::string> names;
  SettingValue value;
};

using LaunchSettings = std::vector<LaunchSetting>;

// The 25 default entries: a headless browser with its background services off.
LaunchSettings default_launch_settings();

// The settings applied in order: each name once, with its last value. The order is that of each
// name's first appearance (the browser does not care; a fixed order keeps command lines readable).
class SettingsTable {
 public:
  explicit SettingsTable(const LaunchSettings& settings);

  const SettingValue* find(const std::string& name) const;
  // One switch per name: "--NAME=VALUE" for a text, "--NAME" for true, none for false.
  std::vector<std::string> switches() const;

 private:
  std::vector<std::pair<std::string, SettingValue>> entries_;
};

}  // namespace vorrin::browser
