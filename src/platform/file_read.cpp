#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fs.h"

namespace vorrin::platform {

std::optional<std::string> read_small_file(const std::string& path, std::size_t most) {
  // Paths are UTF-8 on both systems; the char8_t form keeps Windows from reading them in the
  // ANSI code page.
  const std::u8string utf8(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(utf8), std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  std::istreambuf_iterator<char> it(in);
  for (const std::istreambuf_iterator<char> end; it != end && content.size() < most; ++it) {
    content.push_back(*it);
  }
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace vorrin::platform
