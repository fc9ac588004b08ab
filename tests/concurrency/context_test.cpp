// Cancellation callbacks, deadlines and tasks across threads. Also built alone under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/canceled.h"
#include "base/context.h"
#include "base/task.h"

namespace {

using namespace std::chrono_literals;
using base::Context;

TEST(ContextCallback, RunsOnceWhenAnotherThreadCancels) {
  auto ctx = Context::background().withCancel();
  std::atomic<int> calls{0};
  auto reg = ctx.onDone([&] { calls++; });
  // The thread cancels through its own copy of ctx, so this also shows that copies share one
  // state. The second cancel below must not run the callback again.
  std::thread t([ctx] { ctx.cancel(base::errCanceled()); });
  t.join();
  ctx.cancel();
  EXPECT_EQ(calls.load(), 1);
}

TEST(ContextCallback, RunsWhenTheDeadlinePassesWithNobodyAsking) {
  auto ctx = Context::background().withTimeout(30ms);
  std::atomic<bool> fired{false};
  // A plain variable is enough: the callback writes it before setting the atomic flag, and the
  // test reads it only after seeing that flag.
  Context::Clock::time_point at;
  auto started = Context::Clock::now();
  auto reg = ctx.onDone([&] {
    at = Context::Clock::now();
    fired = true;
  });
  // Polls the flag for about 3 s without touching ctx, so the deadline has to fire by itself.
  for (int i = 0; i < 300 && !fired; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fired.load());
  // The clock was read after the context was made, so slightly less than 30 ms may be measured; 5
  // ms are allowed for that.
  EXPECT_GE(at - started, 25ms);
  EXPECT_TRUE(ctx.err()->is(Context::deadlineError()));
}

TEST(ContextCallback, RunsAtOnceOnAnEndedContextAndNeverAfterUnregistering) {
  auto ended = Context::background().withCancel();
  ended.cancel();
  int now = 0;
  // The callback has to run inside onDone(), on this thread, as the count is checked right after.
  auto a = ended.onDone([&] { now++; });
  EXPECT_EQ(now, 1);

  auto live = Context::background().withCancel();
  int later = 0;
  {
    // The registration ends with this block, which unregisters the callback before the cancel.
    auto b = live.onDone([&] { later++; });
  }
  live.cancel();
  EXPECT_EQ(later, 0);
}

TEST(ContextCallback, ParentEndingReachesTheChildsCallback) {
  auto parent = Context::background().withCancel();
  // The hour rules out the child's own deadline as the cause. The count is read straight after the
  // parent's cancel, so the callback must have run before that call returned.
  auto child = parent.withTimeout(1h);
  std::atomic<int> calls{0};
  auto reg = child.onDone([&] { calls++; });
  parent.cancel(base::errCanceled());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(child.err()->is(base::errCanceled()));
}

TEST(ContextCallback, UnregisteringWaitsForARunningCallback) {
  auto ctx = Context::background().withCancel();
  std::atomic<bool> inside{false}, finished{false};
  // Held by pointer so that the test can choose the moment of unregistering. The callback uses
  // locals by reference, which is why a caller must be able to rely on that wait.
  auto reg = std::make_unique<Context::Registration>(ctx.onDone([&] {
    inside = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread t([ctx] { ctx.cancel(); });
  while (!inside) std::this_thread::yield();
  reg.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished.load());
  t.join();
}

TEST(ContextChildren, EndedChildrenAreNotKeptForEver) {
  auto root = Context::background();
  for (int i = 0; i < 10000; ++i) {
    auto c = root.withTimeout(1h);
    c.cancel();
  }
  // The bound leaves room for ended children being cleared in batches, but not for a list that
  // grows with all 10,000.
  EXPECT_LT(root.trackedChildren(), 64u);
}

TEST(ContextDeadline, HugeTimeoutsSaturateInsteadOfOverflowing) {
  // Adding the largest duration to the current time would overflow and could give a deadline in
  // the past, so the context would be over at once. wait() returning true means the time ran out
  // with the context still live.
  auto ctx = Context::background().withTimeout(Context::Clock::duration::max());
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.withTimeout(Context::Clock::duration::max() - 1ns).done());
  EXPECT_TRUE(ctx.wait(1ms));
  auto past = Context::background().withTimeout(-5s);
  EXPECT_TRUE(past.done());
}

TEST(Queue, PutNeverBlocksAfterTheReaderLeft) {
  // Everything runs on one thread, so a put() that waited for room would hang here.
  base::Queue<int> q(1);
  EXPECT_TRUE(q.put(1));
  EXPECT_FALSE(q.put(2));  // full: refused at once, not waited for
  EXPECT_EQ(*q.tryTake(), 1);
  EXPECT_FALSE(q.tryTake());
}

TEST(Queue, TakeEndsWhenTheContextEnds) {
  base::Queue<int> q(1);
  auto ctx = Context::background().withTimeout(30ms);
  EXPECT_FALSE(q.take(ctx));
  auto ctx2 = Context::background().withCancel();
  // The copy of q refers to the same queue. ctx2 is never cancelled and has no deadline, so the
  // take below can end only through this put.
  std::thread t([q] {
    std::this_thread::sleep_for(10ms);
    (void)q.put(7);
  });
  EXPECT_EQ(q.take(ctx2), 7);
  t.join();
}

TEST(Task, DestroyingTheTaskCancelsItsWork) {
  auto parent = Context::background();
  std::atomic<bool> saw_cancel{false};
  {
    base::Task<int> task(parent, [&](const Context& ctx) {
      // Returns early only through cancellation. The flag is checked right after the block, so the
      // destructor must both cancel the work and wait for it; the parent has to stay live.
      ctx.wait(1h);
      saw_cancel = ctx.done();
      return 1;
    });
  }
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_FALSE(parent.done());
}

// Tasks kept in containers get moved: the task moved from is left empty and ends
// without touching the work, which the task moved to still owns.
TEST(Task, AMovedTaskKeepsItsWorkAndTheOneMovedFromEndsQuietly) {
  std::atomic<bool> saw_cancel{false};
  auto work = [&](const Context& ctx) {
    ctx.wait(1h);
    saw_cancel = ctx.done();
    return 7;
  };
  // The work passes from first to moved, to assigned and back to moved, covering move construction
  // and move assignment.
  std::optional<base::Task<int>> moved;
  {
    base::Task<int> first(Context::background(), work);
    moved.emplace(std::move(first));
    base::Task<int> assigned;
    assigned = std::move(*moved);
    moved.emplace(std::move(assigned));
  }  // "first" and "assigned" end here, empty
  EXPECT_FALSE(saw_cancel.load()) << "ending an empty task reached the work";
  // The last owner must still reach the work: its cancel ends the hour's wait and the result, 7,
  // arrives.
  moved->cancel();
  EXPECT_EQ(moved->wait(), 7);
  EXPECT_TRUE(saw_cancel.load());
}

TEST(Task, ResultArrivesInItsQueue) {
  base::Task<std::string> task(Context::background(), [](const Context&) { return std::string("ok"); });
  // Bounds the wait, so a lost result fails the test instead of hanging it.
  auto ctx = Context::background().withTimeout(10s);
  EXPECT_EQ(task.results().take(ctx), "ok");
  // The queue and wait() hand out the same single result, so wait() comes back empty rather than
  // blocking.
  EXPECT_FALSE(task.wait());  // already taken
}

}  // namespace
