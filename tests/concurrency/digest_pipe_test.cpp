// The digest computed beside a writer: pieces through a bounded queue, bytes held read back
// on the hashing thread, restarts, and every way out. Also built alone under
// ThreadSanitizer.
#include "edgeclient/digest_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using edgeclient::DigestPipe;
using edgeclient::ReadFunction;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 7);
  return s;
}

std::string straight(const std::string& s) {
  edgeclient::Sha256 h;
  h.update(s.data(), s.size());
  return h.hexDigest();
}

// Reads s from its start, as a file handle would; the counter shows when it is released.
ReadFunction reader(const std::string& s, std::shared_ptr<int> alive = nullptr) {
  auto at = std::make_shared<size_t>(0);
  return [&s, at, alive](char* buf, size_t n) -> base::Result<size_t> {
    size_t k = std::min(n, s.size() - *at);
    std::memcpy(buf, s.data() + *at, k);
    *at += k;
    return k;
  };
}

// A reader that stops before its first byte until let go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, entered = false;
  void pass() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(DigestPipe, HeldBytesAndPiecesGiveTheDigestOfTheWholeFile) {
  const std::string file = pattern(3 * DigestPipe::kPiece + 12345, 1);
  struct Case {
    size_t held;   // bytes already in the file, read back
    size_t piece;  // size of each add()
    size_t room;   // queue room
  } cases[] = {
      {0, 65536, DigestPipe::kDefaultRoom},
      {0, 1000, DigestPipe::kPiece},   // the writer waits on a queue full most of the time
      {0, 200000, DigestPipe::kPiece}, // pieces larger than a queued one are split
      {100001, 7777, DigestPipe::kPiece},
      {file.size(), 1, DigestPipe::kPiece},  // everything held: nothing added
  };
  for (const Case& c : cases) {
    DigestPipe pipe(c.room);
    pipe.restart(static_cast<int64_t>(c.held), reader(file));
    for (size_t at = c.held; at < file.size(); at += c.piece) {
      pipe.add(file.data() + at, std::min(c.piece, file.size() - at));
      EXPECT_LE(pipe.queued(), c.room);
    }
    auto d = pipe.finish();
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->hex, straight(file)) << c.held << "/" << c.piece;
    EXPECT_EQ(d->bytes, static_cast<int64_t>(file.size()));
    // finish() starts over from an empty file.
    pipe.add("abc", 3);
    auto again = pipe.finish();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hex, straight("abc"));
  }
}

TEST(DigestPipe, ARestartDropsWhatWasHashedQueuedOrBeingReadBack) {
  const std::string old = pattern(1 << 20, 2), fresh = pattern(300000, 3);
  for (bool duringReadBack : {false, true}) {
    DigestPipe pipe(DigestPipe::kPiece);
    Gate gate;
    auto held = std::make_shared<int>(0);
    auto oldReader = reader(old, held);
    pipe.restart(static_cast<int64_t>(old.size()), [&, oldReader](char* b, size_t n) {
      gate.pass();
      return oldReader(b, n);
    });
    if (duringReadBack) {
      gate.waitEntered();
      std::thread letGo([&] { gate.release(); });
      pipe.restart();
      letGo.join();
    } else {
      gate.release();
      pipe.add(old.data(), 100000);
      pipe.restart();
    }
    // The reader of the earlier file is released by the time restart() returns.
    EXPECT_EQ(held.use_count(), 2) << duringReadBack;  // held and oldReader's copy above
    pipe.add(fresh.data(), fresh.size());
    auto d = pipe.finish();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->hex, straight(fresh)) << duringReadBack;
    EXPECT_EQ(d->bytes, static_cast<int64_t>(fresh.size()));
  }
}

TEST(DigestPipe, AReadBackErrorIsWhatFinishReturns) {
  DigestPipe pipe;
  pipe.restart(10, [](char*, size_t) -> base::Result<size_t> { return base::fail("disk gone"); });
  pipe.add("more", 4);
  auto d = pipe.finish();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "disk gone");
  // The error belongs to that file only.
  pipe.add("abc", 3);
  auto again = pipe.finish();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hex, straight("abc"));
}

TEST(DigestPipe, TheWriterWaitsOnlyWhenTheQueueIsFull) {
  const std::string file = pattern(10 * DigestPipe::kPiece, 4);
  DigestPipe pipe(4 * DigestPipe::kPiece);
  Gate gate;
  // The hashing thread is held in a read-back while the writer fills the queue.
  pipe.restart(1, [&](char* b, size_t) -> base::Result<size_t> {
    gate.pass();
    b[0] = 'x';
    return size_t{1};
  });
  gate.waitEntered();
  std::atomic<int> added{0};
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      pipe.add(file.data() + i * DigestPipe::kPiece, DigestPipe::kPiece);
      ++added;
    }
  });
  while (added < 4) std::this_thread::yield();
  // Time for a writer that did not wait to run past the room.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(added.load(), 4);
  EXPECT_EQ(pipe.queued(), 4 * DigestPipe::kPiece);
  gate.release();
  writer.join();
  auto d = pipe.finish();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hex, straight("x" + file));
}

TEST(DigestPipe, LeavingWithAFullQueueAndAReadBackInProgressReturns) {
  const std::string file = pattern(8 * DigestPipe::kPiece, 5);
  auto held = std::make_shared<int>(0);
  Gate gate;
  std::thread letGo;
  {
    DigestPipe pipe(2 * DigestPipe::kPiece);
    auto r = reader(file, held);
    pipe.restart(static_cast<int64_t>(file.size()), [&, r](char* b, size_t n) {
      gate.pass();
      return r(b, n);
    });
    gate.waitEntered();
    pipe.add(file.data(), 2 * DigestPipe::kPiece);
    EXPECT_EQ(pipe.queued(), 2 * DigestPipe::kPiece);
    letGo = std::thread([&] { gate.release(); });
  }
  letGo.join();
  EXPECT_EQ(held.use_count(), 1);  // the reader went with the pipe
}

}  // namespace
