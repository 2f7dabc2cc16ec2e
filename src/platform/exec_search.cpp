#include "platform/exec_search.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/path.h"
#include "platform/texts.h"
#include "support/quote.h"

namespace vorrin::platform {
namespace {

using texts::kFileDoesNotExist;
using texts::kNotFoundPosix;
using texts::kNotFoundWindows;

support::Error exec_error(std::string_view name, std::string_view reason) {
  return support::Error(fmt::format(texts::kExecError, support::quote(name), reason));
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// PATH on Windows: a ";" inside double quotes does not split, and the quotes themselves are
// dropped wherever they stand ("C:\a;b"\bin is one entry, C:\a;b\bin).
std::vector<std::string> split_windows_path(std::string_view text) {
  std::vector<std::string> entries;
  if (text.empty()) return entries;
  std::string entry;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

std::vector<std::string> windows_extensions(const std::string& pathext) {
  if (pathext.empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::string lower = pathext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> extensions;
  for (auto& ext : split(lower, ';')) {
    if (ext.empty()) continue;
    // Not ext.insert(0, "."): GCC 12 at -O2 takes that for an overlapping copy (-Wrestrict).
    if (ext.front() != '.') ext = "." + ext;
    extensions.push_back(std::move(ext));
  }
  return extensions;
}

bool has_extension(std::string_view file) {
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto last_separator = file.find_last_of(":\\/");
  return last_separator == std::string_view::npos || last_separator < dot;
}

// A name that already ends in an extension is tried as it is first, and then still with each
// extension appended, so that "tool.v2" can resolve to "tool.v2.exe".
std::optional<std::string> find_windows_executable(const std::string& file,
                                                   const std::vector<std::string>& extensions,
                                                   const SearchEnv& env) {
  if ((extensions.empty() || has_extension(file)) && env.is_executable(file)) return file;
  for (const auto& ext : extensions) {
    auto candidate = file + ext;
    if (env.is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

support::Result<std::string> look_path_posix(std::string_view name, const SearchEnv& env) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (env.is_executable(file)) return file;
    return support::fail(exec_error(name, kNotFoundPosix));
  }
  if (!env.path.empty()) {
    for (const auto& dir : split(env.path, ':')) {
      // An empty entry means the current directory, which never counts, nor does any other
      // relative entry: what it finds depends on where the tool was started.
      if (dir.empty() || dir.front() != '/') continue;
      auto candidate = posix_join(dir, file);
      if (env.is_executable(candidate)) return candidate;
    }
  }
  return support::fail(exec_error(name, kNotFoundPosix));
}

support::Result<std::string> look_path_windows(std::string_view name, const SearchEnv& env) {
  const std::string file(name);
  const auto extensions = windows_extensions(env.pathext);
  if (file.find_first_of(":\\/") != std::string::npos) {
    if (auto found = find_windows_executable(file, extensions, env)) return *found;
    return support::fail(exec_error(
        name, extensions.empty() || has_extension(file) ? kFileDoesNotExist : kNotFoundWindows));
  }
  // The current directory is not searched at all (Windows itself would look there first).
  for (const auto& dir : split_windows_path(env.path)) {
    if (dir.empty()) continue;
    const auto base = windows_join(dir, file);
    if (!windows_is_abs(base)) continue;
    if (auto found = find_windows_executable(base, extensions, env)) return *found;
  }
  return support::fail(exec_error(name, kNotFoundWindows));
}

}  // namespace vorrin::platform
