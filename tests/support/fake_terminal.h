// A scripted terminal file: records what is written and plays back input.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "base/canceled.h"
#include "platform/terminal.h"

namespace testing_support {

class FakeTerminal final : public platform::TermFile {
 public:
  // console: whether the file behaves as a console (its mode can be read).
  // columns: the visible window width it reports (nothing: no size).
  explicit FakeTerminal(bool console = false, std::optional<int> columns = std::nullopt)
      : console_(console), columns_(columns) {}

  std::optional<uint32_t> consoleMode() const override {
    if (!console_) return std::nullopt;
    return mode_;
  }
  bool setConsoleMode(uint32_t mode) override {
    if (!console_) return false;
    modes_set.push_back(mode);
    mode_ = mode;
    return true;
  }
  std::optional<platform::WindowSize> windowSize() const override {
    if (!columns_) return std::nullopt;
    return platform::WindowSize{*columns_, 30};
  }
  base::Status write(std::string_view s) override {
    written += s;
    return {};
  }
  base::Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, input.size());
    input.copy(buf, k);
    input.erase(0, k);
    return k;
  }
  base::Result<platform::InputRecord> readInputRecord() override {
    if (records.empty()) return base::fail("no more input records");
    auto r = records.front();
    records.pop_front();
    return r;
  }

  std::string written;
  std::string input;
  std::deque<platform::InputRecord> records;
  std::vector<uint32_t> modes_set;
  uint32_t mode_ = 0x01f7;

 private:
  bool console_;
  std::optional<int> columns_;
};

}  // namespace testing_support
