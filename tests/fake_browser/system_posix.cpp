/*
 * Carries the debugging pipe over two fixed descriptors that must already be open, and hides
 * interrupted calls and partial writes from the caller. prepare_stdio() has to run before writing,
 * or SIGPIPE ends the process before write() can return false.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "system.h"

namespace vorrin::testkit {

long current_pid() { return static_cast<long>(::getpid()); }

void prepare_stdio() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

class DescriptorPipe : public DebuggingPipe {
 public:
  ~DescriptorPipe() override {
    ::close(kRead);
    close_writing();
  }
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const auto count = ::read(kRead, buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return 0;
    }
  }
  bool write(const std::string& bytes) override {
    if (closed_) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto count = ::write(kWrite, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return false;
      // A pipe may take only part: with 4 of 10 bytes taken, the next round sends 6 from offset 4.
      done += static_cast<std::size_t>(count);
    }
    return true;
  }
  void close_writing() override {
    // The destructor calls this again, and by then the number could belong to another open file.
    if (!closed_) ::close(kWrite);
    closed_ = true;
  }

 private:
  bool closed_ = false;
  static constexpr int kRead = 3;
  static constexpr int kWrite = 4;
};

}  // namespace

std::unique_ptr<DebuggingPipe> debugging_pipe(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") == args.end()) return nullptr;
  return std::make_unique<DescriptorPipe>();
}

}  // namespace vorrin::testkit
