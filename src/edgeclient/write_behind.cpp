/*
 * One worker thread sleeps on a condition variable until the byte count under mu_ reaches the step
 * or a stop is asked for, and calls the flush itself.
 */
#include "edgeclient/write_behind.h"

#include <algorithm>

namespace edgeclient {

WriteBehind::WriteBehind(std::function<base::Status()> flush, int64_t step)
    : flush_(std::move(flush)), step_(std::max<int64_t>(step, 1)) {
  thread_ = std::thread([this] { run(); });
}

base::Status WriteBehind::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read without the lock: the join has ended the only thread that sets error_.
  if (error_) return base::fail(*error_);
  return {};
}

void WriteBehind::wrote(int64_t n) {
  bool due;
  {
    std::lock_guard lock(mu_);
    unflushed_ += n;
    due = unflushed_ >= step_;
  }
  if (due) work_.notify_one();
}

void WriteBehind::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || unflushed_ >= step_; });
    if (stop_) return;
    // Everything written so far is in this flush; what arrives meanwhile waits for the next.
    unflushed_ = 0;
    // Released during the flush so that wrote() can keep counting without waiting.
    lock.unlock();
    auto flushed = flush_();
    lock.lock();
    if (!flushed) {
      error_ = flushed.error();
      return;
    }
  }
}

}  // namespace edgeclient
