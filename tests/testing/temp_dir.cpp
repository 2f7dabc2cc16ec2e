#include "testing/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/fs.h"

namespace vorrin::testkit {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "vorrin-test-" << random() << '-' << counter++;
    std::error_code ec;
    if (std::filesystem::create_directory(base / name.str(), ec)) {
      path_ = base / name.str();
      return;
    }
  }
}

TempDir::~TempDir() {
  // Not std::filesystem::remove_all: in the Windows build under wine it never returns on a tree
  // holding a socket or a FIFO.
  const auto u8 = path_.u8string();
  (void)platform::remove_tree(std::string(u8.begin(), u8.end()),
                              std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace vorrin::testkit
