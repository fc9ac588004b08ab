// Small pieces for background work inside one operation: a queue a task can always put
// its result into without blocking (even after its reader has left), and a task that owns
// its thread, a child context and its result.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"

namespace base {

// A queue with a fixed room. put() never blocks: when the queue is full the value is
// refused (false), so a writer that was given room for everything it sends never waits.
// Copies share one queue.
template <class T>
class Queue {
 public:
  explicit Queue(size_t room = 1) : s_(std::make_shared<S>()) { s_->room = room == 0 ? 1 : room; }

  bool put(T v) const {
    {
      std::lock_guard lock(s_->mu);
      if (s_->items.size() >= s_->room) return false;
      s_->items.push_back(std::move(v));
    }
    s_->cv.notify_all();
    return true;
  }

  std::optional<T> tryTake() const {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  // Waits for a value; nothing when ctx ends first.
  std::optional<T> take(const Context& ctx) const {
    auto reg = ctx.onDone([s = s_] {
      { std::lock_guard lock(s->mu); }
      s->cv.notify_all();
    });
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || ctx.done(); });
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  // Waits at most d for a value.
  std::optional<T> takeFor(std::chrono::steady_clock::duration d) const {
    std::unique_lock lock(s_->mu);
    if (!s_->cv.wait_for(lock, d, [&] { return !s_->items.empty(); })) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }

 private:
  struct S {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    size_t room = 1;
  };
  std::shared_ptr<S> s_;
};

// Work on a thread of its own with a child context of the caller's. The result arrives in
// a one-element queue that always has room for it. Destroying the task cancels its context
// and waits for the thread: work must watch its context.
template <class T>
class Task {
 public:
  Task() = default;
  Task(const Context& parent, std::function<T(const Context&)> work)
      : ctx_(parent.withCancel()), result_(1) {
    thread_ = std::thread([ctx = *ctx_, result = result_, work = std::move(work)] {
      (void)result.put(work(ctx));
    });
  }
  // The task moved from is left empty: no context, no thread, nothing to stop.
  Task(Task&& o) noexcept
      : ctx_(std::exchange(o.ctx_, std::nullopt)), result_(std::move(o.result_)), thread_(std::move(o.thread_)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      stop();
      ctx_ = std::exchange(o.ctx_, std::nullopt);
      result_ = std::move(o.result_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }
  ~Task() { stop(); }

  const Context& context() const { return *ctx_; }
  void cancel() const {
    if (ctx_) ctx_->cancel();
  }
  // The queue the result arrives in (for waiting on several things at once).
  const Queue<T>& results() const { return result_; }

  // Waits for the work to finish and returns its result (nothing when it was already
  // taken from results()).
  std::optional<T> wait() {
    if (thread_.joinable()) thread_.join();
    return result_.tryTake();
  }

 private:
  void stop() {
    if (ctx_) ctx_->cancel();
    if (thread_.joinable()) thread_.join();
  }
  std::optional<Context> ctx_;
  Queue<T> result_{1};
  std::thread thread_;
};

}  // namespace base
