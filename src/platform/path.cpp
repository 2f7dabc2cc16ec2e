#include "platform/path.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace vorrin::platform {
namespace {

bool is_windows_slash(char c) { return c == '\\' || c == '/'; }
bool is_posix_slash(char c) { return c == '/'; }

std::string from_slash(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Whether `path` starts with `prefix`, ignoring ASCII case and treating both separators alike;
// a longer path must have a separator right after the prefix.
bool has_prefix_fold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (is_windows_slash(prefix[i])) {
      if (!is_windows_slash(path[i])) return false;
    } else if (std::toupper(static_cast<unsigned char>(prefix[i])) !=
               std::toupper(static_cast<unsigned char>(path[i]))) {
      return false;
    }
  }
  return path.size() == prefix.size() || is_windows_slash(path[prefix.size()]);
}

// The length of "\\host\share" when the host starts at `host_start`: up to, not including, the
// second separator after it.
std::size_t unc_length(std::string_view path, std::size_t host_start) {
  int separators = 0;
  for (std::size_t i = host_start; i < path.size(); ++i) {
    if (is_windows_slash(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The length of the leading volume: "C:", "\\host\share", or a device path ("\\.\X", "\\?\X",
// "\??\X", "\\.\UNC\host\share"), whose first element after the prefix belongs to the volume so
// that cleaning never strips it (\\?\C:\ keeps its "C:").
std::size_t windows_volume_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !is_windows_slash(path[0])) return 0;
  if (has_prefix_fold(path, R"(\\.\UNC)")) return unc_length(path, 8);
  if (has_prefix_fold(path, R"(\\.)") || has_prefix_fold(path, R"(\\?)") ||
      has_prefix_fold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    const auto rest = path.substr(4);
    const auto cut = std::find_if(rest.begin(), rest.end(), is_windows_slash);
    if (cut == rest.end()) return path.size();
    return 4 + static_cast<std::size_t>(cut - rest.begin());
  }
  if (path.size() >= 2 && is_windows_slash(path[1])) return unc_length(path, 2);
  return 0;
}

// The output of the cleaning loop. It remembers whether it still equals a prefix of its input,
// because a path that cleaning left untouched is never given the ".\" guard below.
class CleanBuffer {
 public:
  explicit CleanBuffer(std::string_view input) : input_(input) {}

  void append(char c) {
    if (!changed_ && (out_.size() >= input_.size() || input_[out_.size()] != c)) changed_ = true;
    out_.push_back(c);
  }
  std::size_t size() const { return out_.size(); }
  char at(std::size_t i) const { return out_[i]; }
  void truncate(std::size_t size) { out_.resize(size); }
  bool changed() const { return changed_; }
  std::string& text() { return out_; }

 private:
  std::string_view input_;
  std::string out_;
  bool changed_ = false;
};

// The lexical clean shared by both rule sets, applied to the part after the volume: separators
// are recognised by `is_slash` and written as `separator`.
void clean_elements(std::string_view path, bool (*is_slash)(char), char separator,
                    CleanBuffer& out) {
  const std::size_t n = path.size();
  const bool rooted = is_slash(path[0]);
  std::size_t r = 0;
  // Where a ".." must stop backtracking: after the root, or after leading ".." elements.
  std::size_t dotdot = 0;
  if (rooted) {
    out.append(separator);
    r = dotdot = 1;
  }
  while (r < n) {
    if (is_slash(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || is_slash(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || is_slash(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !is_slash(out.at(w))) --w;
        out.truncate(w);
      } else if (!rooted) {
        if (out.size() > 0) out.append(separator);
        out.append('.');
        out.append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && out.size() != 0)) out.append(separator);
      for (; r < n && !is_slash(path[r]); ++r) out.append(path[r]);
    }
  }
  if (out.size() == 0) out.append('.');
}

}  // namespace

std::string windows_clean(std::string_view path) {
  const auto volume_length = windows_volume_length(path);
  const auto volume = path.substr(0, volume_length);
  const auto rest = path.substr(volume_length);
  if (rest.empty()) {
    // A bare UNC volume stays as it is; a bare drive means its current directory.
    if (volume_length > 1 && is_windows_slash(path[0]) && is_windows_slash(path[1])) {
      return from_slash(std::string(path));
    }
    return std::string(path) + ".";
  }
  CleanBuffer out(rest);
  clean_elements(rest, is_windows_slash, '\\', out);
  if (volume_length == 0 && out.changed()) {
    auto& text = out.text();
    // Cleaning must not turn a relative path into a drive path ("a\..\c:" into "c:") ...
    const auto first_colon = text.find(':');
    if (first_colon != std::string::npos &&
        std::none_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first_colon),
                     is_windows_slash)) {
      text.insert(0, ".\\");
    } else if (text.size() >= 3 && is_windows_slash(text[0]) && text[1] == '?' && text[2] == '?') {
      // ... nor a rooted one into an NT object path ("\a\..\??\c:\x" into "\??\c:\x").
      text.insert(0, "\\.");
    }
  }
  return from_slash(std::string(volume) + out.text());
}

std::string windows_join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : windows_clean(name);
  std::string joined(dir);
  const char last = dir.back();
  if (is_windows_slash(last)) {
    // Leading separators of the name would otherwise make a UNC path of two non-UNC parts.
    while (!name.empty() && is_windows_slash(name.front())) name.remove_prefix(1);
    if (joined.size() == 1 && name.starts_with("??") &&
        (name.size() == 2 || is_windows_slash(name[2]))) {
      joined += ".\\";
    }
  } else if (last != ':') {
    // After a bare drive the name stays relative to that drive's current directory.
    joined += '\\';
  }
  joined += name;
  return windows_clean(joined);
}

bool windows_is_abs(std::string_view path) {
  const auto volume = windows_volume_length(path);
  if (volume == 0) return false;
  // A UNC or device volume is absolute by itself; a drive needs a root after it ("C:x" is not).
  if (is_windows_slash(path[0]) && is_windows_slash(path[1])) return true;
  return path.size() > volume && is_windows_slash(path[volume]);
}

std::string posix_clean(std::string_view path) {
  if (path.empty()) return ".";
  CleanBuffer out(path);
  clean_elements(path, is_posix_slash, '/', out);
  return std::move(out.text());
}

std::string posix_join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : posix_clean(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return posix_clean(joined);
}

std::string native_join(std::string_view dir, std::string_view name) {
#ifdef _WIN32
  return windows_join(dir, name);
#else
  return posix_join(dir, name);
#endif
}

}  // namespace vorrin::platform
