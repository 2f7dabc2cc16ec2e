// A profile with one entry that cannot be removed, on POSIX: a file in a read-only folder. Root
// may remove it anyway, so as root the removal runs in a child that has become an unprivileged
// user, the owner of the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// The removal's outcome text ("" for success), from a child running as `kNobody` when root.
std::string remove_unprivileged(const std::string& root) {
  const auto remove = [&] {
    const auto removed =
        remove_tree(root, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    return removed ? std::string() : removed.error().text();
  };
  if (::geteuid() != 0) return remove();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const std::string text = remove();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return text;
}

TEST(RemoveTreePosix, AFileInAReadOnlyFolderStaysAndEverythingElseGoes) {
  testkit::TempDir base;
  const std::string root = base.str() + "/profile";
  for (const auto& file : {"/Default/Network/Cookies", "/Default/History", "/Local State",
                           "/Default/Cache/Cache_Data/f_000001", "/Default/locked/Cookies"}) {
    fs::create_directories(fs::path(root + file).parent_path());
    ASSERT_TRUE(write_file(root + file, "x"));
  }
  ASSERT_TRUE(testkit::make_socket(root + "/SingletonSocket"));
  ASSERT_TRUE(testkit::make_symlink("host-4242", root + "/SingletonLock"));
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(base.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(::chown(base.str().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod((root + "/Default/locked").c_str(), 0555), 0);

  EXPECT_EQ(remove_unprivileged(root),
            "remove " + root + "/Default/locked/Cookies: Permission denied");
  EXPECT_TRUE(testkit::entry_exists(root + "/Default/locked/Cookies"));
  for (const auto& gone : {"/Default/Network", "/Default/History", "/Local State", "/Default/Cache",
                           "/SingletonSocket", "/SingletonLock"}) {
    EXPECT_FALSE(testkit::entry_exists(root + gone)) << gone;
  }
  ::chmod((root + "/Default/locked").c_str(), 0755);
}

}  // namespace
}  // namespace vorrin::platform
