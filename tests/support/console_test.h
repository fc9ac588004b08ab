// Shared pieces of the terminal tests: scripted key records, and a fixture that clears
// the variables deciding colour (and puts them back afterwards).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "platform/env.h"
#include "platform/terminal.h"
#include "support/fake_terminal.h"
#include "ui/ui.h"

namespace testing_support {

inline platform::InputRecord keyDown(uint16_t vk, char16_t unit = 0, uint16_t repeat = 1) {
  platform::InputRecord r;
  r.type = platform::InputRecord::Type::kKey;
  r.key_down = true;
  r.repeat_count = repeat;
  r.virtual_key = vk;
  r.unit = unit;
  return r;
}

inline platform::InputRecord keyUp(uint16_t vk, char16_t unit = 0) {
  platform::InputRecord r = keyDown(vk, unit);
  r.key_down = false;
  return r;
}

inline const platform::InputRecord kDown = keyDown(40), kEnter = keyDown(13, u'\r'), kEsc = keyDown(27, 0x1b);

// One key-down event per UTF-16 unit, as the console delivers typed or pasted text.
inline std::vector<platform::InputRecord> typed(std::u16string_view text) {
  std::vector<platform::InputRecord> out;
  for (char16_t u : text) out.push_back(keyDown(0, u));
  return out;
}

inline platform::InputRecord mouseAt(int x, int y, uint32_t buttons, uint32_t flags = 0) {
  platform::InputRecord r;
  r.type = platform::InputRecord::Type::kMouse;
  r.mouse_x = x;
  r.mouse_y = y;
  r.mouse_buttons = buttons;
  r.mouse_flags = flags;
  return r;
}

inline platform::InputRecord withState(platform::InputRecord r, uint32_t state) {
  r.control_state = state;
  return r;
}

// The lines of a text as strings (a text ending in '\n' has an empty last line).
inline std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view l : base::splitLines(text)) out.emplace_back(l);
  return out;
}

// A UI whose input is a scripted console and whose output records what was written (a
// console of 80 columns when out_is_console, else a plain file reporting 80 columns).
struct Console {
  explicit Console(bool out_is_console = false)
      : out(std::make_shared<FakeTerminal>(out_is_console, 80)), ui(ui::makeUI(in, out)) {}

  void keys(std::initializer_list<platform::InputRecord> ks) { in->records.insert(in->records.end(), ks); }
  void keys(const std::vector<platform::InputRecord>& r) { in->records.insert(in->records.end(), r.begin(), r.end()); }
  void feed(std::initializer_list<std::vector<platform::InputRecord>> groups) {
    for (const auto& g : groups) keys(g);
  }

  std::shared_ptr<FakeTerminal> in = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<FakeTerminal> out;
  std::unique_ptr<ui::UI> ui;
};

// With NO_COLOR and TERM unset, output on a console is coloured.
class ColorEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_no_color_ = platform::getEnv("NO_COLOR");
    saved_term_ = platform::getEnv("TERM");
    (void)platform::unsetEnv("NO_COLOR");
    (void)platform::unsetEnv("TERM");
  }
  void TearDown() override {
    restore("NO_COLOR", saved_no_color_);
    restore("TERM", saved_term_);
  }

 private:
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      (void)platform::setEnv(name, *v);
    } else {
      (void)platform::unsetEnv(name);
    }
  }
  std::optional<std::string> saved_no_color_, saved_term_;
};

}  // namespace testing_support
