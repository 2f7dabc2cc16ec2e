#pragma once
// A fresh directory for one test, removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace vorrin::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or nothing if it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace vorrin::testkit
