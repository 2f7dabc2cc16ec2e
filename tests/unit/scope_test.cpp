#include "support/scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/queue.h"

namespace vorrin::support {
namespace {

using namespace std::chrono_literals;

TEST(Scope, CancelEndsOnceWithTheFirstCause) {
  auto root = Scope::make_root();
  const auto open = root->make_child_for(1h);
  EXPECT_FALSE(open->done());
  EXPECT_FALSE(open->error().has_value());
  // The deadline must not pass before the cancellation, even on a machine slowed down by a
  // sanitizer and other work beside it: generous, and the scope is cancelled right away.
  auto ctx = root->make_child_for(300ms);
  ctx->cancel();
  std::this_thread::sleep_for(400ms);  // the deadline passes after the cancellation
  ASSERT_TRUE(ctx->done());
  EXPECT_EQ(ctx->error()->text(), "context canceled");
  EXPECT_EQ(ctx->error()->kind(), ErrorKind::kCanceled);
  EXPECT_FALSE(root->done());
}

TEST(Scope, DeadlineEndsTheScopeAndItsChildrenWithTheDeadlineText) {
  auto root = Scope::make_root();
  auto ctx = root->make_child_for(20ms);
  auto step = ctx->make_child();
  step->wait();
  EXPECT_EQ(step->error()->text(), "context deadline exceeded");
  EXPECT_EQ(ctx->error()->text(), "context deadline exceeded");
  step->cancel();  // too late: the first cause stays
  EXPECT_EQ(step->error()->kind(), ErrorKind::kDeadlineExceeded);
}

TEST(Scope, ChildOfAnEndedScopeIsBornEndedAndCallbacksRunOnce) {
  auto root = Scope::make_root();
  auto parent = root->make_child();
  int calls = 0;
  std::stop_callback on_end(parent->token(), [&] { ++calls; });
  parent->cancel();
  parent->cancel();
  EXPECT_EQ(calls, 1);
  auto late = parent->make_child_for(1h);
  EXPECT_TRUE(late->done());
  EXPECT_EQ(late->error()->text(), "context canceled");
  EXPECT_FALSE(root->done());
}

// The timer of a timed scope may fire, or the parent end the scope, while the scope is still being
// made. Under TSan this shows any access that the making does not order.
TEST(Scope, TimedScopeMayEndWhileItIsBeingMade) {
  auto root = Scope::make_root();
  for (int i = 0; i < 200; ++i) {
    auto expired = root->make_child_for(0ms);
    expired->wait();
    ASSERT_EQ(expired->error()->text(), "context deadline exceeded");

    auto parent = root->make_child();
    std::jthread canceler([&] { parent->cancel(); });
    auto child = parent->make_child_for(1h);
    child->wait();
    ASSERT_EQ(child->error()->text(), "context canceled");
  }
  // A timed scope let go while open stops its timer rather than waiting out the hour.
  auto open = root->make_child_for(1h);
  open.reset();
  EXPECT_FALSE(root->done());
}

TEST(Queue, PopWaitsForAnItemTheScopeOrClose) {
  auto root = Scope::make_root();
  Queue<int> slot(1);
  EXPECT_TRUE(slot.push(1));
  EXPECT_FALSE(slot.push(2));  // one slot: the second item is dropped, the writer never waits
  EXPECT_EQ(slot.pop(*root).value(), 1);

  auto ctx = root->make_child_for(20ms);
  auto timed_out = slot.pop(*ctx);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().text(), "context deadline exceeded");

  std::jthread closer([&] {
    std::this_thread::sleep_for(10ms);
    slot.close();
  });
  EXPECT_FALSE(slot.pop().has_value());  // returns once closed
  EXPECT_FALSE(slot.push(3));
}

}  // namespace
}  // namespace vorrin::support
