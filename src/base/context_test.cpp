/*
 * Checks when and with which error a context ends, using the real clock and threads. The cases
 * build small trees, end them by cancel or by deadline, and compare errors by identity or by text.
 * Short deadlines sit beside much longer waits, so an ending that never arrives shows up as a
 * failure or a hang.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

TEST(Context, CancelEndsContextAndChildrenWithCanceled) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithTimeout(parent, Seconds(60));
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(child.Err());
  cancel();
  EXPECT_EQ(parent.Err().message(), "context canceled");
  EXPECT_TRUE(child.Err().Is(Canceled()));
  // A second cancel keeps the first error.
  child_cancel();
  EXPECT_TRUE(child.Err().Is(Canceled()));
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), Milliseconds(30));
  auto start = MonoNow();
  EXPECT_TRUE(ctx.Wait(Seconds(10)));
  // The deadline should wake the wait after about 30 ms; 5 s allows for a slow machine yet stays
  // well under the full 10 s.
  EXPECT_LT(MonoNow() - start, std::chrono::seconds(5));
  EXPECT_EQ(ctx.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  cancel();
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = WithTimeout(Context::Background(), Milliseconds(20));
  // The 100 s request is later than the parent's 20 ms, so WithDeadline leaves the inherited time
  // in place.
  auto [child, c2] = WithTimeout(parent, Seconds(100));
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  child.WaitDone();
  EXPECT_TRUE(child.Err().Is(DeadlineExceeded()));
}

TEST(Context, OnDoneRunsOnceWhenEndedAndAtOnceWhenAlreadyEnded) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs{0};
  DoneHook h = ctx.OnDone([&] { ++runs; });
  std::thread t([c = cancel] { c(); });
  t.join();
  // State::Cancel returns early once an error is set, so this call must not run the hook again.
  cancel();
  EXPECT_EQ(runs.load(), 1);
  int late = 0;
  DoneHook h2 = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, ReleasedHookDoesNotRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  {
    // h leaves scope before the cancel, and its destructor unregisters the hook.
    DoneHook h = ctx.OnDone([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.Wait(Milliseconds(1)));
}

TEST(Context, ManyShortLivedChildrenOfOneParent) {
  // Children that end first must unregister from their parent.
  auto [parent, cancel] = WithCancel(Context::Background());
  for (int i = 0; i < 10000; ++i) {
    auto [c, cc] = WithTimeout(parent, Seconds(30));
    cc();
  }
  cancel();
  EXPECT_TRUE(parent.Err());
}

TEST(Context, ExpiredDeadlineIsDoneImmediately) {
  // A negative timeout puts the deadline in the past, so WithDeadline cancels at once without
  // queueing it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), Duration(-1));
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  ASSERT_TRUE(ctx.Remaining());
  EXPECT_LE(ctx.Remaining()->count(), 0);
}

}  // namespace
}  // namespace kestrovan::base
