#include "base/context.h"

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> reason;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  void end(const Error& why) {
    std::vector<std::shared_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (reason) return;
      reason = why;
      for (auto& w : children)
        if (auto k = w.lock()) kids.push_back(std::move(k));
      children.clear();
    }
    cv.notify_all();
    for (auto& k : kids) k->end(why);
  }

  // Marks the context ended when its deadline has passed; returns whether it has ended.
  bool check() {
    std::unique_lock lock(mu);
    if (reason) return true;
    if (deadline && Clock::now() >= *deadline) {
      lock.unlock();
      end(deadlineError());
      return true;
    }
    return false;
  }
};

const Error& Context::canceledError() {
  static const Error e = Error::make("context canceled");
  return e;
}

const Error& Context::deadlineError() {
  static const Error e = Error::make("context deadline exceeded");
  return e;
}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  std::optional<Error> parent_reason;
  {
    std::lock_guard lock(s_->mu);
    child->deadline = s_->deadline;
    parent_reason = s_->reason;
    if (!parent_reason) s_->children.push_back(child);
  }
  if (parent_reason) child->end(*parent_reason);
  return Context(child);
}

Context Context::withDeadline(Clock::time_point d) const {
  Context c = withCancel();
  std::lock_guard lock(c.s_->mu);
  if (!c.s_->deadline || d < *c.s_->deadline) c.s_->deadline = d;
  return c;
}

void Context::cancel() const { s_->end(canceledError()); }
void Context::cancel(const Error& reason) const { s_->end(reason); }

bool Context::done() const { return s_->check(); }

std::optional<Error> Context::err() const {
  s_->check();
  std::lock_guard lock(s_->mu);
  return s_->reason;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::wait(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(s_->mu);
  while (!s_->reason) {
    auto limit = until;
    if (s_->deadline && *s_->deadline < limit) limit = *s_->deadline;
    if (Clock::now() >= limit) {
      if (s_->deadline && Clock::now() >= *s_->deadline) {
        lock.unlock();
        s_->end(deadlineError());
        return false;
      }
      return true;
    }
    s_->cv.wait_until(lock, limit);
  }
  return false;
}

}  // namespace base
