#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/canceled.h"

namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  auto root = base::Context::background();
  auto child = root.withCancel();
  auto grandchild = child.withTimeout(1h);
  child.cancel(base::errCanceled());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  ASSERT_TRUE(grandchild.err());
  EXPECT_TRUE(grandchild.err()->is(base::errCanceled()));
  EXPECT_FALSE(root.done());
}

TEST(Context, ChildOfAnEndedContextStartsEnded) {
  auto root = base::Context::background().withCancel();
  root.cancel();
  EXPECT_TRUE(root.withCancel().done());
}

TEST(Context, DeadlineEndsTheContextAndChildrenKeepTheEarlierOne) {
  auto ctx = base::Context::background().withTimeout(30ms);
  auto child = ctx.withTimeout(1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *ctx.deadline());
  EXPECT_FALSE(ctx.wait(10s));  // ends early at the deadline
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err()->is(base::Context::deadlineError()));
}

TEST(Context, WaitReturnsWhenCancelledFromAnotherThread) {
  auto ctx = base::Context::background().withCancel();
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  EXPECT_FALSE(ctx.wait(30s));
  t.join();
  EXPECT_TRUE(base::Context::background().wait(1ms));
}

}  // namespace
