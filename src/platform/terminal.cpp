/*
 * Switches a terminal's mode for a while and puts the old one back. Both factories read the
 * present mode before changing it and hand it to a guard with the terminal. A non-null f_ marks a
 * mode still owed, so moving or restoring empties it.
 */
#include "platform/terminal.h"

#include <utility>

namespace platform {

ConsoleModeGuard::ConsoleModeGuard(ConsoleModeGuard&& o) noexcept
    : f_(std::exchange(o.f_, nullptr)), saved_(o.saved_) {}

ConsoleModeGuard& ConsoleModeGuard::operator=(ConsoleModeGuard&& o) noexcept {
  if (this != &o) {
    // The mode this guard still owes goes back first; overwriting f_ would lose it.
    restore();
    f_ = std::exchange(o.f_, nullptr);
    saved_ = o.saved_;
  }
  return *this;
}

base::Result<ConsoleModeGuard> ConsoleModeGuard::set(std::shared_ptr<TermFile> f, uint32_t mode) {
  if (f == nullptr) return base::fail(missingConsoleError());
  uint32_t saved = TRY(f->consoleMode());
  TRY(f->setConsoleMode(mode));
  return ConsoleModeGuard(std::move(f), saved);
}

base::Result<ConsoleModeGuard> ConsoleModeGuard::add(std::shared_ptr<TermFile> f, uint32_t flags) {
  if (f == nullptr) return base::fail(missingConsoleError());
  uint32_t saved = TRY(f->consoleMode());
  if ((saved & flags) == flags) return ConsoleModeGuard();
  TRY(f->setConsoleMode(saved | flags));
  return ConsoleModeGuard(std::move(f), saved);
}

void ConsoleModeGuard::restore() noexcept {
  if (auto f = std::exchange(f_, nullptr)) (void)f->setConsoleMode(saved_);
}

}  // namespace platform
