#include "platform/command_line.h"

#include <cstddef>
#include <string_view>

namespace vorrin::platform::internal {
namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
}

void append_argument(std::string& out, std::string_view arg) {
  if (!needs_quotes(arg)) {
    // Backslashes are literal unless a double quote follows them, and none does here.
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes and \" read back as n backslashes and a literal quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by the argument's own trailing backslashes.
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  // The first token is split by simpler rules: inside quotes it runs to the next quote, with no
  // backslash escapes at all. A path cannot hold a double quote, so plain quotes are enough.
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    out += '"';
    out += program;
    out += '"';
  } else {
    out += program;
  }
  for (const auto& arg : args) {
    out += ' ';
    append_argument(out, arg);
  }
  return out;
}

}  // namespace vorrin::platform::internal
