// Context carries cancellation and a deadline from an operation to the work it starts.
// Cancelling a context cancels its children; a child's deadline never outlives its
// parent's. Copies share one state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A root context that never ends by itself.
  static Context background();

  // A child that ends when the parent does or when cancel() is called on it.
  [[nodiscard]] Context withCancel() const;
  // A child that also ends at the given time (or at the parent's earlier deadline).
  [[nodiscard]] Context withDeadline(Clock::time_point deadline) const;
  // A timeout too large to add to the clock means no deadline of its own.
  [[nodiscard]] Context withTimeout(Clock::duration timeout) const;

  // Ends this context and its children with the given reason (errCanceled-like value
  // chosen by the caller; a plain "context canceled" when omitted). Later calls do nothing.
  void cancel() const;
  void cancel(const Error& reason) const;

  // True once cancelled or past the deadline.
  bool done() const;
  // Why the context ended, when it has.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Sleeps for at most d; returns false early (and at once) when the context ends.
  bool wait(Clock::duration d) const;

  // A callback that runs once when the context ends (cancelled, parent ended, or its
  // deadline passed), on whichever thread ends it; at once, on this thread, when the
  // context has already ended. Dropping the registration unregisters the callback; once
  // the destructor has returned the callback is not running and will not run.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

   private:
    friend class Context;
    struct Entry;
    std::shared_ptr<Entry> entry_;
  };
  [[nodiscard]] Registration onDone(std::function<void()> callback) const;

  // Children this context still tracks (live ones; dead ones are dropped as new ones come).
  size_t trackedChildren() const;

  // Errors used as reasons.
  static const Error& canceledError();
  static const Error& deadlineError();

 private:
  struct State;
  friend struct DeadlineWatcher;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
