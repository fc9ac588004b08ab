// Ctrl+C and Ctrl+Break while no line editor or menu is reading the console. (Those read
// raw key records with processed input off, so there Ctrl+C arrives as a key.)
//
// The first event cancels the run, so every step unwinds through its own cleanup; a
// second one ends the process at once for a run that does not stop. While a child
// program owns the console (Codex runs in it), the events are the child's: it receives
// them itself, and this process leaves them alone and keeps waiting for it.
#pragma once

#include <atomic>
#include <functional>

#include "base/result.h"

namespace platform {

enum class InterruptAction { kCancel, kExitNow, kLeftToChild };

// What happens on each event. Events arrive on a thread of the system's own, so the
// calls it makes must be safe from any thread.
class InterruptPolicy {
 public:
  InterruptPolicy(std::function<void()> cancel, std::function<void()> exit_now)
      : cancel_(std::move(cancel)), exit_now_(std::move(exit_now)) {}
  InterruptPolicy(const InterruptPolicy&) = delete;
  InterruptPolicy& operator=(const InterruptPolicy&) = delete;

  InterruptAction onEvent();
  void setChildOwnsConsole(bool owns) { child_.store(owns); }
  bool childOwnsConsole() const { return child_.load(); }

 private:
  std::function<void()> cancel_, exit_now_;
  std::atomic<int> events_{0};
  std::atomic<bool> child_{false};
};

// The policy installed as the process's console control handler until dropped. One at a
// time; the policy must outlive it.
class InterruptHandler {
 public:
  InterruptHandler() = default;
  InterruptHandler(InterruptHandler&& o) noexcept : policy_(std::exchange(o.policy_, nullptr)) {}
  InterruptHandler& operator=(InterruptHandler&&) = delete;
  InterruptHandler(const InterruptHandler&) = delete;
  ~InterruptHandler();

 private:
  friend base::Result<InterruptHandler> installInterruptHandler(InterruptPolicy& policy);
  explicit InterruptHandler(InterruptPolicy* p) : policy_(p) {}
  InterruptPolicy* policy_ = nullptr;
};

base::Result<InterruptHandler> installInterruptHandler(InterruptPolicy& policy);

// While alive, console events belong to a child program that shares the console (with
// whatever handler is installed, if any).
class ChildOwnsConsole {
 public:
  ChildOwnsConsole();
  ~ChildOwnsConsole();
  ChildOwnsConsole(const ChildOwnsConsole&) = delete;
  ChildOwnsConsole& operator=(const ChildOwnsConsole&) = delete;
};

// Ends the process at once with status, without unwinding or waiting for anything.
[[noreturn]] void exitNow(int status);

}  // namespace platform
