#include "platform/interrupt.h"

#include <mutex>
#include <thread>

namespace platform {
namespace {

// The installed policy, read by the system's handler threads, and how many of them are
// inside it right now (removing the policy waits for them).
std::atomic<InterruptPolicy*> g_installed{nullptr};
std::atomic<int> g_delivering{0};
// Children that own the console right now; a policy installed meanwhile learns of them.
std::mutex g_child_mu;
int g_children = 0;

}  // namespace

namespace detail {
// Installs or removes the system's handler; each platform has its own.
base::Status setSystemHandler(bool on);

bool deliverEvent() {
  g_delivering.fetch_add(1);
  InterruptPolicy* policy = g_installed.load();
  if (policy != nullptr) (void)policy->onEvent();
  g_delivering.fetch_sub(1);
  return policy != nullptr;
}
}  // namespace detail

InterruptAction InterruptPolicy::onEvent() {
  if (child_.load()) return InterruptAction::kLeftToChild;
  if (events_.fetch_add(1) == 0) {
    if (cancel_) cancel_();
    return InterruptAction::kCancel;
  }
  if (exit_now_) exit_now_();
  return InterruptAction::kExitNow;
}

base::Result<InterruptHandler> installInterruptHandler(InterruptPolicy& policy) {
  {
    std::lock_guard lock(g_child_mu);
    policy.setChildOwnsConsole(g_children > 0);
    InterruptPolicy* none = nullptr;
    if (!g_installed.compare_exchange_strong(none, &policy)) return base::fail("控制台中断处理已安装");
  }
  if (auto on = detail::setSystemHandler(true); !on) {
    g_installed.store(nullptr);
    return base::fail(on.error());
  }
  return InterruptHandler(&policy);
}

InterruptHandler::~InterruptHandler() {
  if (policy_ == nullptr) return;
  g_installed.store(nullptr);
  (void)detail::setSystemHandler(false);
  // An event that found the policy just before may still be using it; the policy goes
  // with the caller once this returns.
  while (g_delivering.load() != 0) std::this_thread::yield();
}

ChildOwnsConsole::ChildOwnsConsole() {
  std::lock_guard lock(g_child_mu);
  ++g_children;
  if (auto* p = g_installed.load()) p->setChildOwnsConsole(true);
}

ChildOwnsConsole::~ChildOwnsConsole() {
  std::lock_guard lock(g_child_mu);
  --g_children;
  if (auto* p = g_installed.load()) p->setChildOwnsConsole(g_children > 0);
}

}  // namespace platform
