// Shared pieces of the terminal tests: scripted key records, and a fixture that clears
// the variables deciding colour (and puts them back afterwards).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/terminal.h"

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
