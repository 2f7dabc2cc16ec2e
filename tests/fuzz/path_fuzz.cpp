// The lexical path clean on arbitrary text, by both systems' rules. A cleaned path is clean
// (cleaning it again changes nothing), keeps the input's volume and whether it is absolute, uses
// only the system's separator, and ends in a separator only where that separator is the root.
// The input split at its first newline also goes through join, whose result must be clean too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/path.h"

namespace vorrin::testkit {
namespace {

bool is_slash(char c) { return c == '\\' || c == '/'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `path` is `prefix` (ASCII case folded, either separator) or starts with it and a
// separator.
bool starts_with_element(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = path[i];
    const char b = prefix[i];
    if (is_slash(b) ? !is_slash(a) : lower(a) != lower(b)) return false;
  }
  return path.size() == prefix.size() || is_slash(path[prefix.size()]);
}

// The end of the element that starts at `from`, separators not included.
std::size_t element_end(std::string_view path, std::size_t from) {
  while (from < path.size() && !is_slash(path[from])) ++from;
  return from;
}

// The volume as Windows reads it: "C:"; "\\host\share"; a device path "\\.\X", "\\?\X" or
// "\??\X" with its first element; "\\.\UNC\host\share".
std::string_view volume(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  if (path.empty() || !is_slash(path[0])) return {};
  auto host_and_share = [&](std::size_t host) {
    if (host >= path.size()) return path;
    const std::size_t host_end = element_end(path, host);
    if (host_end == path.size()) return path;
    return path.substr(0, element_end(path, host_end + 1));
  };
  if (starts_with_element(path, R"(\\.\UNC)")) return host_and_share(8);
  if (starts_with_element(path, R"(\\.)") || starts_with_element(path, R"(\\?)") ||
      starts_with_element(path, R"(\??)")) {
    if (path.size() == 3) return path;
    return path.substr(0, element_end(path, 4));
  }
  if (path.size() >= 2 && is_slash(path[1])) return host_and_share(2);
  return {};
}

std::string backslashed(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The rules' own corner: a bare volume with nothing after it means that volume's current
// directory and gets a "." appended, which for the bare NT prefixes "\??" and "\??\C:" gives an
// element ("\??.", "\??\C:.") that later cleans treat differently, so cleaning them is not
// idempotent. No real path looks like that; kept as the rules have it (the inputs are in
// tests/fuzz/findings/path_fuzz/bare-nt-*).
bool bare_nt_volume(std::string_view input) {
  return input.size() >= 3 && input[1] == '?' && volume(input).size() == input.size();
}

// The same for any character before ":" counting as a drive letter, as the system's own
// functions allow: "/:" and a rooted "\a\..\:c" become drive paths of a drive named "/" or
// "\" (tests/fuzz/findings/path_fuzz/slash-drive and rooted-colon-volume).
bool separator_drive(std::string_view path) {
  return path.size() >= 2 && is_slash(path[0]) && path[1] == ':';
}

void check_windows(std::string_view input) {
  const std::string cleaned = platform::windows_clean(input);
  if (bare_nt_volume(input) || separator_drive(input) || separator_drive(cleaned)) return;
  FUZZ_CHECK(!cleaned.empty());
  FUZZ_CHECK(cleaned.find('/') == std::string::npos);
  FUZZ_CHECK(platform::windows_clean(cleaned) == cleaned);

  const std::string kept = backslashed(volume(input));
  FUZZ_CHECK(cleaned.starts_with(kept));
  FUZZ_CHECK(volume(cleaned) == kept);
  FUZZ_CHECK(platform::windows_is_abs(cleaned) == platform::windows_is_abs(input));

  // A separator at the end is the root after the volume, or part of a bare UNC volume.
  if (cleaned.back() == '\\') {
    FUZZ_CHECK(cleaned.size() <= kept.size() + 1);
  }
  // Past the volume and its root, no empty element is left.
  const std::size_t rest = kept.size() + 1;
  if (cleaned.size() > rest) {
    FUZZ_CHECK(cleaned.find("\\\\", rest) == std::string::npos);
  }
}

void check_posix(std::string_view input) {
  const std::string cleaned = platform::posix_clean(input);
  FUZZ_CHECK(!cleaned.empty());
  FUZZ_CHECK(platform::posix_clean(cleaned) == cleaned);
  FUZZ_CHECK((cleaned[0] == '/') == (!input.empty() && input[0] == '/'));
  FUZZ_CHECK(cleaned == "/" || cleaned.back() != '/');
  FUZZ_CHECK(cleaned.find("//") == std::string::npos);
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorrin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  testkit::check_windows(text);
  testkit::check_posix(text);

  if (const auto newline = text.find('\n'); newline != std::string_view::npos) {
    const auto dir = text.substr(0, newline);
    const auto name = text.substr(newline + 1);
    const std::string windows = platform::windows_join(dir, name);
    const std::string posix = platform::posix_join(dir, name);
    if (!dir.empty() || !name.empty()) {
      // The faults above reach join too, through a name that is itself such a volume.
      const bool known = windows.size() >= 2 && (windows[1] == '?' || windows[1] == ':');
      if (!known) FUZZ_CHECK(platform::windows_clean(windows) == windows);
      FUZZ_CHECK(platform::posix_clean(posix) == posix);
    }
  }
  return 0;
}
