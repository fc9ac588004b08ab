/*
 * Implements contexts as a tree of shared states, where a parent holds weak links to its children
 * and a child keeps no link back. A state ends once: end() records the reason under the lock,
 * wakes waiters, runs the registered callbacks, then ends the children the same way. Deadlines are
 * noticed when done(), err(), onDone() or wait() looks at them, but a context with both a deadline
 * and a callback is also handed to one background thread. The state's lock is released before
 * callbacks run, so a callback may query the context it is registered on.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

// The Registration owns the entry and the state holds it weakly, so a dropped registration leaves
// only an expired pointer behind.
struct Context::Registration::Entry {
  std::mutex mu;  // held while the callback runs, so unregistering waits for it
  std::function<void()> fn;
  bool active = true;
  std::atomic<std::thread::id> running_on{};
};

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> reason;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  size_t prune_at = 16;
  std::vector<std::weak_ptr<Registration::Entry>> callbacks;
  bool watched = false;  // handed to the deadline watcher

  void end(const Error& why);
  bool check();

  // The caller holds mu.
  void addChild(const std::shared_ptr<State>& child) {
    // Children that are gone are dropped whenever the list has doubled, so a context
    // that serves many short requests does not grow with each one.
    if (children.size() >= prune_at) {
      std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      // With 16 entries of which 10 are live, the next sweep comes at 20; with 3 live, at 16
      // again.
      prune_at = std::max<size_t>(16, children.size() * 2);
    }
    children.push_back(child);
  }
};

// One thread for the whole process that ends contexts whose deadline passes while a
// callback waits on them; contexts without callbacks notice their deadline when asked.
struct DeadlineWatcher {
  std::mutex mu;
  std::condition_variable cv;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> due;
  bool started = false;

  static DeadlineWatcher& get() {
    static auto* w = new DeadlineWatcher;  // never destroyed: the thread outlives main
    return *w;
  }

  void watch(Context::Clock::time_point when, const std::shared_ptr<Context::State>& s) {
    std::lock_guard lock(mu);
    due.emplace(when, s);
    if (!started) {
      started = true;
      std::thread([this] { loop(); }).detach();
    }
    // The new deadline may be earlier than the one the thread sleeps towards, so it must look at
    // the first entry again.
    cv.notify_one();
  }

  void loop() {
    std::unique_lock lock(mu);
    for (;;) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = due.begin();
      if (Context::Clock::now() < first->first) {
        cv.wait_until(lock, first->first);
        continue;
      }
      auto state = first->second.lock();
      due.erase(first);
      if (!state) continue;
      // check() may run callbacks, and one that registers on another context with a deadline
      // enters watch(), which needs this lock.
      lock.unlock();
      state->check();
      lock.lock();
    }
  }
};

void Context::State::end(const Error& why) {
  // Strong references taken under the lock keep children and entries alive for the work done after
  // its release.
  std::vector<std::shared_ptr<State>> kids;
  std::vector<std::shared_ptr<Registration::Entry>> calls;
  {
    std::lock_guard lock(mu);
    if (reason) return;
    reason = why;
    for (auto& w : children)
      if (auto k = w.lock()) kids.push_back(std::move(k));
    children.clear();
    for (auto& w : callbacks)
      if (auto c = w.lock()) calls.push_back(std::move(c));
    callbacks.clear();
  }
  cv.notify_all();
  for (auto& c : calls) {
    std::lock_guard lock(c->mu);
    if (!c->active) continue;
    c->active = false;
    c->running_on.store(std::this_thread::get_id());
    if (c->fn) c->fn();
    c->fn = nullptr;
  }
  for (auto& k : kids) k->end(why);
}

// Marks the context ended when its deadline has passed; returns whether it has ended.
bool Context::State::check() {
  std::unique_lock lock(mu);
  if (reason) return true;
  if (deadline && Clock::now() >= *deadline) {
    // end() takes the same non-recursive mutex. If another thread ends the state in between, its
    // reason stands and the answer is still true.
    lock.unlock();
    end(deadlineError());
    return true;
  }
  return false;
}

Context::Registration::Registration(Registration&& o) noexcept : entry_(std::move(o.entry_)) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    entry_ = std::move(o.entry_);
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (!entry_) return;
  // A callback that unregisters itself from inside must not wait for itself.
  if (entry_->running_on.load() != std::this_thread::get_id()) {
    // Waits out a callback running on another thread, so the caller must not hold a lock which
    // that callback needs.
    std::lock_guard lock(entry_->mu);
    entry_->active = false;
    entry_->fn = nullptr;
  } else {
    // This thread is inside the callback or has finished it. end() drops fn after the call;
    // dropping it here could destroy the function while it runs.
    entry_->active = false;
  }
  entry_.reset();
}

Context::Registration Context::onDone(std::function<void()> callback) const {
  Registration r;
  r.entry_ = std::make_shared<Registration::Entry>();
  r.entry_->fn = std::move(callback);
  bool ended = s_->check();
  if (!ended) {
    std::unique_lock lock(s_->mu);
    // The context may have ended since check(). end() collects entries under this same lock, so
    // the new entry is either seen there or run below.
    if (!s_->reason) {
      std::erase_if(s_->callbacks, [](const auto& w) { return w.expired(); });
      s_->callbacks.push_back(r.entry_);
      // One hand-over per context is enough: the watcher ends the whole state, which also runs
      // callbacks registered later.
      bool watch = s_->deadline && !s_->watched;
      s_->watched = s_->watched || watch;
      auto when = s_->deadline;
      lock.unlock();
      if (watch) DeadlineWatcher::get().watch(*when, s_);
      return r;
    }
  }
  // Already over: run it now, once.
  std::lock_guard lock(r.entry_->mu);
  r.entry_->active = false;
  auto fn = std::move(r.entry_->fn);
  r.entry_->fn = nullptr;
  if (fn) fn();
  return r;
}

const Error& Context::canceledError() {
  static const Error e = Error::make("操作已取消");
  return e;
}

const Error& Context::deadlineError() {
  static const Error e = Error::make("操作超时");
  return e;
}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  std::optional<Error> parent_reason;
  {
    std::lock_guard lock(s_->mu);
    // Copied, so the child notices the inherited deadline by itself, even when the parent is never
    // asked or is gone.
    child->deadline = s_->deadline;
    parent_reason = s_->reason;
    if (!parent_reason) s_->addChild(child);
  }
  if (parent_reason) child->end(*parent_reason);
  return Context(child);
}

Context Context::withDeadline(Clock::time_point d) const {
  Context c = withCancel();
  std::lock_guard lock(c.s_->mu);
  // A deadline can only move earlier: 10 s asked under a parent with 4 s left keeps the 4 s.
  if (!c.s_->deadline || d < *c.s_->deadline) c.s_->deadline = d;
  return c;
}

Context Context::withTimeout(Clock::duration timeout) const {
  auto now = Clock::now();
  // Compared by subtraction, because now + timeout could overflow. The child still inherits the
  // parent's deadline.
  if (timeout > Clock::time_point::max() - now) return withCancel();
  if (timeout < Clock::duration::zero()) timeout = Clock::duration::zero();
  return withDeadline(now + timeout);
}

void Context::cancel() const { s_->end(canceledError()); }
void Context::cancel(const Error& reason) const { s_->end(reason); }

bool Context::done() const { return s_->check(); }

std::optional<Error> Context::err() const {
  // Records a deadline that has passed but that nobody has noticed yet; otherwise the reason would
  // still be empty.
  s_->check();
  std::lock_guard lock(s_->mu);
  return s_->reason;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

size_t Context::trackedChildren() const {
  std::lock_guard lock(s_->mu);
  return s_->children.size();
}

bool Context::wait(Clock::duration d) const {
  auto now = Clock::now();
  auto until = d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  std::unique_lock lock(s_->mu);
  while (!s_->reason) {
    auto limit = until;
    if (s_->deadline && *s_->deadline < limit) limit = *s_->deadline;
    if (Clock::now() >= limit) {
      // The deadline is tested before success is reported: waiting 5 s with 2 s left returns false
      // after 2 s, and so does a wait that ends exactly at the deadline.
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
