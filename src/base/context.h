// Context carries cancellation and a deadline from an operation to the work it starts.
// Cancelling a context cancels its children; a child's deadline never outlives its
// parent's. Copies share one state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A root context that never ends by itself.
  static Context background();

  // A child that ends when the parent does or when cancel() is called on it.
  Context withCancel() const;
  // A child that also ends at the given time (or at the parent's earlier deadline).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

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

  // Errors used as reasons.
  static const Error& canceledError();
  static const Error& deadlineError();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
