// The debugging pipe against a /bin/sh child on descriptors 3 and 4: which thread its handlers
// run on, and in what order, when the writing fails and when a handler throws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cdp/pipe.h"
#include "platform/process.h"
#include "support/scope.h"

namespace vorrin::cdp {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Ne;

constexpr auto kHangGuard = 20s;

// Every handler call, with the thread it came on. Declared before the pipe, whose destructor
// may still call on_lost.
class Calls {
 public:
  struct Call {
    std::string what;  // "message TEXT", "write error TEXT", "lost"
    std::thread::id thread;
    friend void PrintTo(const Call& call, std::ostream* os) {
      *os << call.what << " (thread " << call.thread << ")";
    }
  };

  TransportHandlers handlers(bool throw_on_message = false) {
    return {
        .on_message =
            [this, throw_on_message](std::string_view text) {
              add("message " + std::string(text));
              if (throw_on_message) throw std::runtime_error("handler failed");
              return true;
            },
        .on_lost = [this] { add("lost"); },
        .on_write_error = [this](const std::string& text) { add("write error " + text); },
        .log = nullptr,
    };
  }

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHangGuard, [&] { return calls_.size() >= count; });
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> what() {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.what);
    return out;
  }

 private:
  void add(std::string what) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::move(what), std::this_thread::get_id()});
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

class PipeTest : public ::testing::Test {
 protected:
  // Starts `script` as the browser's stand-in, with the pipe's child ends as its 3 and 4.
  std::unique_ptr<Pipe> start_pipe(const std::string& script) {
    auto pipes = platform::make_child_pipes();
    EXPECT_TRUE(pipes) << pipes.error().text();
    if (!pipes) return nullptr;
    auto child = platform::start_process("/bin/sh", {"-c", script}, bind_, pipes->get());
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return nullptr;
    child_ = std::move(*child);
    return std::make_unique<Pipe>(std::move(*pipes));
  }

  void TearDown() override {
    bind_->cancel();
    if (child_) child_->wait_exit();
  }

  // Every call came on one thread, and not the test's.
  static void expect_one_reading_thread(const std::vector<Calls::Call>& calls) {
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.front().thread, std::this_thread::get_id());
    EXPECT_THAT(calls, Each(Field(&Calls::Call::thread, calls.front().thread)));
  }

  support::ScopePtr root_ = support::Scope::make_root();
  support::ScopePtr bind_ = root_->make_child();
  std::unique_ptr<platform::ChildProcess> child_;
};

// The stand-in stops reading but keeps its end of our reading pipe open, so that only the write
// can fail: the writer's failure comes on the reading thread, once, just before the loss.
TEST_F(PipeTest, AWriteFailureIsReportedOnTheReadingThreadBeforeTheLoss) {
  Calls calls;
  auto pipe = start_pipe(R"(exec 3<&-; printf '{"id":1}\000' >&4; exec sleep 1000)");
  ASSERT_TRUE(pipe);
  pipe->start(calls.handlers());
  // The message comes after the stand-in closed its reading end.
  ASSERT_TRUE(calls.wait_for(1));
  pipe->send(R"({"id":1,"method":"Browser.getVersion"})");
  ASSERT_TRUE(calls.wait_for(3)) << ::testing::PrintToString(calls.what());

  const auto what = calls.what();
  ASSERT_EQ(what.size(), 3u);
  EXPECT_EQ(what[0], R"(message {"id":1})");
  EXPECT_THAT(what[1], HasSubstr("write error "));
  EXPECT_THAT(what[1], Ne("write error "));  // the system's text
  EXPECT_EQ(what[2], "lost");
  expect_one_reading_thread(calls.calls());

  // Closed with the failure: what is sent now goes nowhere and is not reported.
  pipe->send(R"({"id":2,"method":"Browser.getVersion"})");
  pipe.reset();
  EXPECT_EQ(calls.what().size(), 3u);
}

// What escapes a handler ends the reading as a lost pipe, on the reading thread, rather than the
// process.
TEST_F(PipeTest, AHandlerThatThrowsEndsTheReadingAsALoss) {
  Calls calls;
  auto pipe = start_pipe(R"(printf '{"id":1}\000{"id":2}\000' >&4; exec sleep 1000)");
  ASSERT_TRUE(pipe);
  pipe->start(calls.handlers(/*throw_on_message=*/true));
  ASSERT_TRUE(calls.wait_for(2));
  pipe.reset();
  EXPECT_THAT(calls.what(), ElementsAre(R"(message {"id":1})", "lost"));
  expect_one_reading_thread(calls.calls());
}

}  // namespace
}  // namespace vorrin::cdp
