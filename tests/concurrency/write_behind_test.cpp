// Flushing a file behind its writer: when a flush starts, that the writer never waits for
// one, that flushes falling behind merge, that stop() hands the file back whole, and that
// a failed flush is not lost.
#include "edgeclient/write_behind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using edgeclient::WriteBehind;

// Counts flushes; while closed, each flush waits inside until it opens.
struct FlushLog {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  bool open = true;

  base::Status flush() {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++finished;
    cv.notify_all();
    return {};
  }
  // Waits until n flushes have finished (a broken pipe fails here after a long while,
  // instead of hanging the run).
  bool waitFinished(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] { return finished >= n; });
  }
  bool waitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] { return started >= n; });
  }
  void setOpen(bool o) {
    std::lock_guard lock(mu);
    open = o;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mu);
    return started;
  }
};

TEST(WriteBehind, FlushesOnceAStepIsWrittenAndNotBefore) {
  {
    FlushLog log;
    WriteBehind behind([&] { return log.flush(); }, 100);
    behind.wrote(60);
    behind.wrote(39);
    ASSERT_TRUE(behind.stop());
    EXPECT_EQ(log.count(), 0) << "99 bytes of a 100-byte step";
  }
  {
    FlushLog log;
    WriteBehind behind([&] { return log.flush(); }, 100);
    behind.wrote(60);
    behind.wrote(40);
    ASSERT_TRUE(log.waitFinished(1));
    ASSERT_TRUE(behind.stop());
    EXPECT_EQ(log.count(), 1);
  }
}

TEST(WriteBehind, TheWriterNeverWaitsAndFlushesThatFallBehindMerge) {
  FlushLog log;
  log.setOpen(false);
  WriteBehind behind([&] { return log.flush(); }, 100);
  behind.wrote(100);
  ASSERT_TRUE(log.waitStarted(1));
  // The flush is stuck (a slow disk); writing goes on regardless.
  for (int i = 0; i < 50; ++i) behind.wrote(100);
  log.setOpen(true);
  // Everything written while the first flush ran goes in one more flush, not fifty.
  ASSERT_TRUE(log.waitFinished(2));
  ASSERT_TRUE(behind.stop());
  EXPECT_EQ(log.count(), 2);
}

TEST(WriteBehind, StopWaitsForTheFlushInProgressAndNothingRunsAfterIt) {
  FlushLog log;
  log.setOpen(false);
  WriteBehind behind([&] { return log.flush(); }, 100);
  behind.wrote(100);
  ASSERT_TRUE(log.waitStarted(1));
  std::thread letGo([&] {
    std::this_thread::sleep_for(50ms);
    log.setOpen(true);
  });
  ASSERT_TRUE(behind.stop());
  {
    std::lock_guard lock(log.mu);
    EXPECT_EQ(log.started, log.finished) << "stop() returned while a flush still used the file";
  }
  letGo.join();
  const int flushes = log.count();
  behind.wrote(1000);
  EXPECT_TRUE(behind.stop());  // a second stop does nothing
  EXPECT_EQ(log.count(), flushes);
}

TEST(WriteBehind, AFailedFlushIsWhatStopReturnsAndEndsTheFlushing) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  WriteBehind behind(
      [&]() -> base::Status {
        std::lock_guard lock(mu);
        ++calls;
        cv.notify_all();
        return base::fail("write error on the disk");
      },
      100);
  behind.wrote(100);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return calls == 1; }));
  }
  behind.wrote(1000);
  auto stopped = behind.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "write error on the disk");
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 1);
}

}  // namespace
