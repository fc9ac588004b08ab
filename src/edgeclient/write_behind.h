// Flushes a file to the disk behind the program writing it. The writer only counts what it
// wrote; once a step's worth waits, a thread of its own flushes the file while the writer
// carries on. A file written this way reaches the disk during the download instead of all
// at once after its last byte, so the flush that makes it safe before it is renamed into
// place finds little left to do. Flushes that fall behind merge into one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"

namespace edgeclient {

class WriteBehind {
 public:
  static constexpr int64_t kDefaultStep = 8 << 20;

  // flush runs on the thread. Its first failure ends the flushing and is kept for stop():
  // a system may report a lost write to one flush only, so the final flush could no
  // longer see it.
  explicit WriteBehind(std::function<base::Status()> flush, int64_t step = kDefaultStep);
  ~WriteBehind() { (void)stop(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // n more bytes were written. Never waits for a flush.
  void wrote(int64_t n);
  // Starts no further flush, and waits for one in progress: the file is the caller's
  // alone again. Returns the first flush's failure, if one failed.
  base::Status stop();

 private:
  void run();

  const std::function<base::Status()> flush_;
  const int64_t step_;
  std::mutex mu_;
  std::condition_variable work_;
  int64_t unflushed_ = 0;
  bool stop_ = false;
  std::optional<base::Error> error_;
  std::thread thread_;
};

}  // namespace edgeclient
