#include "own_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorrin::testkit {

OwnDisplay::OwnDisplay() { start(); }

void OwnDisplay::start() {
  // Xvfb writes the number it chose to -displayfd once it accepts clients. It never resets
  // (-noreset), as the shared display does not: a client that connects during a reset is refused.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end under a fixed number, without close-on-exec; nothing else of ours is inherited.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"Xvfb",         "-displayfd", "3",         "-screen", "0",
                                "1280x1024x24", "-noreset",   "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(ready[0]);
    FAIL() << "Xvfb could not start: " << spawned;
  }
  std::string number;
  pollfd waiting{ready[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&waiting, 1, 30000) == 1) {
    char buffer[16];
    const auto got = ::read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(ready[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb named no display";
  name_ = ":" + number.substr(0, number.find('\n'));
}

OwnDisplay::~OwnDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

ToolResult OwnDisplay::xdotool(const std::vector<std::string>& args) const {
  ToolOptions options;
  options.env["DISPLAY"] = name_;
  options.limit = std::chrono::seconds(30);
  return run_tool("/usr/bin/xdotool", args, options);
}

}  // namespace vorrin::testkit
