// The cases every system's process layer must pass alike (see process_contract.h).
#include "process_contract.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "testing/temp_dir.h"
#include "testing/wine_retry.h"

namespace vorrin::platform::contract {

using namespace std::chrono_literals;

// Turns a hang into a failure: the scope kills the child long after any healthy end.
constexpr auto kHangGuard = 60s;

std::string read_all(ChildProcess& child) {
  std::string all;
  char buffer[7];  // small, so that one write takes several reads
  for (;;) {
    auto count = child.read_output(buffer, {});
    EXPECT_TRUE(count.has_value()) << count.error().text();
    if (!count || *count == 0) return all;
    all.append(buffer, *count);
  }
}

void read_through(ChildProcess& child, const std::string& text) {
  std::string seen;
  char buffer[64];
  while (seen.find(text) == std::string::npos) {
    auto count = child.read_output(buffer, {});
    ASSERT_TRUE(count && *count > 0) << "output ended before " << text << ": " << seen;
    seen.append(buffer, *count);
  }
}

std::unique_ptr<ChildProcess> start(const Child& child, const support::ScopePtr& bind) {
  auto started = start_process(child.program, child.args, bind);
  if (!started && testkit::failed_in_wine(started.error().text())) {
    testkit::count_wine_retry(child.program, started.error().text());
    started = start_process(child.program, child.args, bind);
  }
  EXPECT_TRUE(started.has_value()) << child.program << ": " << started.error().text();
  return started ? std::move(*started) : nullptr;
}

namespace {

std::string with_pid(std::string text, long pid) {
  const std::string mark = "{pid}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(pid));
  }
  return text;
}

TEST_F(ProcessTest, OutputAndErrorArriveJoinedInWriteOrder) {
  const auto [what, output] = joined_output();
  auto child = start(what, bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), with_pid(output, child->pid()));
  child->wait_exit();
  expect_ended(*child, 0);
}

TEST_F(ProcessTest, StandardInputIsAtItsEnd) {
  const auto [what, output] = standard_input();
  auto child = start(what, bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), output);
  child->wait_exit();
}

TEST_F(ProcessTest, ChildSeesExactlyTheArgumentsGiven) {
  const auto args = awkward_arguments();
  auto child = start(reporting(args), bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(reported(read_all(*child)), expected_report(args));
  child->wait_exit();
}

TEST_F(ProcessTest, EndOfBindTerminatesAndWaitExitReturns) {
  auto child = start(silent(), bind_);
  ASSERT_TRUE(child);
  read_through(*child, greeting());
  bind_->cancel();
  child->wait_exit();
  expect_ended(*child, 1);
  EXPECT_EQ(read_all(*child), "");  // the killed child's output has ended
  child->terminate();               // after the end: must not touch anything
  child->wait_exit();
  EXPECT_FALSE(root_->done());
}

TEST_F(ProcessTest, ChildExitingOnItsOwnIsWaitedOnceAndNotKilledLater) {
  auto child = start(exiting(), bind_);
  ASSERT_TRUE(child);
  child->wait_exit();
  child->wait_exit();
  bind_->cancel();  // the binding's terminate() now meets an ended child
  child->wait_exit();
  expect_ended(*child, 7);
}

TEST_F(ProcessTest, ClosedOutputMakesTheChildsWritesFail) {
  // Only a child without a handle of its own on the read end sees its writes fail; one that
  // held it would write on until the guard's deadline kills it.
  auto guard = root_->make_child_for(kHangGuard);
  auto child = start(flooding(), guard);
  ASSERT_TRUE(child);
  char buffer[16];
  auto count = child->read_output(buffer, {});
  ASSERT_TRUE(count && *count > 0);
  child->close_output();
  child->wait_exit();
  EXPECT_FALSE(guard->done());
  expect_ended(*child, 3);
  expect_read_after_close(*child);
}

TEST_F(ProcessTest, StopRequestEndsAReadWhileTheChildIsSilent) {
  testkit::TempDir dir;
  const auto go = (dir.path() / "go").string();
  // Without a working wake-up the reads below would end only when the guard kills the child.
  auto guard = root_->make_child_for(kHangGuard);
  auto child = start(awaiting(go), guard);
  ASSERT_TRUE(child);
  read_through(*child, "ready\n");
  char buffer[8];

  std::stop_source before;
  before.request_stop();
  auto count = child->read_output(buffer, before.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);

  std::stop_source during;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    during.request_stop();
  });
  count = child->read_output(buffer, during.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  stopper.join();
  EXPECT_FALSE(guard->done());

  // The wake-ups left by the two stopped reads must not end a later read early, and the pipe
  // stays usable: the end of the output still arrives.
  ASSERT_TRUE(write_file(go, ""));
  read_through(*child, "late\n");
  EXPECT_FALSE(guard->done());
  guard->cancel();
  EXPECT_EQ(read_all(*child), "");
  child->wait_exit();
}

TEST(StartProcess, EndedBindStartsNothingAndReturnsItsError) {
  testkit::TempDir dir;
  const auto marker = (dir.path() / "started").string();
  auto root = support::Scope::make_root();
  auto canceled = root->make_child();
  canceled->cancel();
  auto expired = root->make_child_for(0ms);
  expired->wait();
  // A missing program would fail with "fork/exec": the scope's error shows that no start was
  // attempted at all.
  const std::vector<std::pair<support::ScopePtr, std::string>> cases = {
      {canceled, "context canceled"}, {expired, "context deadline exceeded"}};
  for (const auto& [bind, text] : cases) {
    for (const auto& child : {touching(marker), Child{missing_program(), {}}}) {
      auto started = start_process(child.program, child.args, bind);
      ASSERT_FALSE(started.has_value()) << text << " " << child.program;
      EXPECT_EQ(started.error().text(), text);
      EXPECT_TRUE(started.error().is_scope_end());
    }
  }
  // A child started in spite of the error would have had a whole start and exit of another
  // one to leave its marker.
  auto sentinel = start(exiting(), root);
  ASSERT_TRUE(sentinel);
  sentinel->wait_exit();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(StartProcess, RefusedStartsCarryTheirTexts) {
  testkit::TempDir dir;
  auto root = support::Scope::make_root();
  for (const auto& [program, text] : refused_starts(dir.str())) {
    auto child = start_process(program, {}, root);
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().text(), text);
  }
}

}  // namespace
}  // namespace vorrin::platform::contract
