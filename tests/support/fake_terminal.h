// A scripted terminal file: records what is written and plays back input.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/error.h"
#include "platform/terminal.h"

namespace testing_support {

class FakeTerminal final : public platform::TermFile {
 public:
  // console: whether the file behaves as a console (its mode can be read).
  // columns: the visible window width it reports (nothing: no size).
  explicit FakeTerminal(bool console = false, std::optional<int> columns = std::nullopt)
      : console_(console), columns_(columns) {}

  base::Result<uint32_t> consoleMode() const override {
    if (!console_) return base::fail(notConsole());
    if (get_mode_error) return base::fail(*get_mode_error);
    return mode_;
  }
  base::Status setConsoleMode(uint32_t mode) override {
    if (!console_) return base::fail(notConsole());
    if (set_mode_error) return base::fail(*set_mode_error);
    modes_set.push_back(mode);
    mode_ = mode;
    return {};
  }
  std::optional<platform::WindowSize> windowSize() const override {
    std::lock_guard lock(mu_);
    if (!columns_) return std::nullopt;
    return platform::WindowSize{*columns_, rows_};
  }
  // The window as the user drags it (nothing: no size any more).
  void resize(std::optional<int> columns, int rows = 30) {
    std::lock_guard lock(mu_);
    columns_ = columns;
    rows_ = rows;
  }
  base::Status write(std::string_view s) override {
    std::lock_guard lock(mu_);
    written += s;
    cv_.notify_all();
    return {};
  }
  base::Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, input.size());
    input.copy(buf, k);
    input.erase(0, k);
    return k;
  }
  base::Result<platform::InputRecord> readInputRecord() override {
    std::lock_guard lock(mu_);
    if (records.empty()) return base::fail("no more input records");
    return takeLocked();
  }
  // Plays the script: a pause due before the next record runs its action and times out; an
  // empty script times out while the terminal is live (after waiting for a push, up to
  // the timeout) and fails once it is not.
  base::Result<std::optional<platform::InputRecord>> waitInputRecord(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    ++waits;
    if (!pauses.empty() && pauses.front().at <= taken_) {
      auto action = std::move(pauses.front().action);
      pauses.pop_front();
      lock.unlock();
      if (action) action();
      return std::optional<platform::InputRecord>();
    }
    if (records.empty() && live) cv_.wait_for(lock, timeout, [&] { return !records.empty() || !live; });
    if (records.empty()) {
      if (live) return std::optional<platform::InputRecord>();
      return base::fail("no more input records");
    }
    return std::optional<platform::InputRecord>(takeLocked());
  }

  // Each call drops the records the script says were queued at that moment: the next
  // number of queued_at_discard (none once it is used up).
  base::Result<size_t> discardInput() override {
    std::lock_guard lock(mu_);
    ++discards;
    if (queued_at_discard.empty()) return size_t{0};
    size_t n = std::min(queued_at_discard.front(), records.size());
    queued_at_discard.pop_front();
    size_t keys = 0;
    for (size_t i = 0; i < n; ++i) {
      if (records.front().type == platform::InputRecord::Type::kKey && records.front().key_down) ++keys;
      records.pop_front();
    }
    return keys;
  }

  // For other threads: adds a record, or ends a live script.
  void push(const platform::InputRecord& r) {
    std::lock_guard lock(mu_);
    records.push_back(r);
    cv_.notify_all();
  }
  void endLive() {
    std::lock_guard lock(mu_);
    live = false;
    cv_.notify_all();
  }
  // For other threads: what has been written so far; waitWritten waits until pred holds.
  std::string writtenSoFar() const {
    std::lock_guard lock(mu_);
    return written;
  }
  bool waitWritten(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(written); });
  }

  // The system's error for a file that is not a console.
  static base::Error notConsole() { return base::Error::withCode("句柄无效。", 6, base::kWin32Error); }

  struct Pause {
    size_t at;  // due once this many records have been read
    std::function<void()> action;
  };

  std::string written;
  std::string input;
  std::deque<platform::InputRecord> records;
  std::deque<Pause> pauses;
  std::deque<size_t> queued_at_discard;
  size_t discards = 0;
  bool live = false;  // an empty script waits for pushes instead of failing
  size_t waits = 0;   // timed waits so far
  std::vector<uint32_t> modes_set;
  uint32_t mode_ = 0x01f7;
  std::optional<base::Error> get_mode_error, set_mode_error;

 private:
  platform::InputRecord takeLocked() {
    auto r = records.front();
    records.pop_front();
    ++taken_;
    return r;
  }

  bool console_;
  std::optional<int> columns_;
  int rows_ = 30;
  size_t taken_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace testing_support
