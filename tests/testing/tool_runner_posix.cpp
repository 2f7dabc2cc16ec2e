#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gtest/gtest.h"
#include "testing/tool_runner.h"

extern char** environ;

namespace vorrin::testkit {
namespace {

std::vector<std::string> child_environment(const ToolOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = std::string(text.substr(0, text.find('=')));
    if (!options.env.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

RunningTool::RunningTool(const std::string& program, const std::vector<std::string>& args,
                         const ToolOptions& options)
    : deadline_(std::chrono::steady_clock::now() + options.limit) {
  start(program, args, options);
}

void RunningTool::start(const std::string& program, const std::vector<std::string>& args,
                        const ToolOptions& options) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto env_texts = child_environment(options);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  // O_CLOEXEC keeps our ends out of the child; dup2 clears the flag on its copies.
  int out_pipe[2];
  int err_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ASSERT_EQ(spawned, 0) << "cannot start " << program << ": " << std::strerror(spawned);
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd_, 0) << "pidfd_open: " << std::strerror(errno);
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

RunningTool::~RunningTool() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(pidfd_);
}

ToolResult RunningTool::wait() {
  ToolResult result;
  if (pid_ <= 0 || reaped_) return result;
  bool exited = false;
  // After the exit, output still buffered in the pipes is read; a pipe that some leftover
  // process keeps open must not hold the wait for longer than a moment.
  auto drain_until = deadline_;
  while (out_fd_ >= 0 || err_fd_ >= 0 || !exited) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = exited ? std::min(drain_until, deadline_) : deadline_;
    if (now >= until) break;
    pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {exited ? -1 : pidfd_, POLLIN, 0}};
    const auto wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (::poll(fds, 3, static_cast<int>(wait_ms)) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0 && !drain(out_fd_, result.out)) close_fd(out_fd_);
    if (fds[1].revents != 0 && !drain(err_fd_, result.err)) close_fd(err_fd_);
    if (!exited && fds[2].revents != 0) {
      exited = true;
      drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
  }
  if (!exited) {
    result.timed_out = true;
    ::kill(pid_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options) {
  RunningTool tool(program, args, options);
  return tool.wait();
}

}  // namespace vorrin::testkit
