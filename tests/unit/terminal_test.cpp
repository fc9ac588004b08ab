// Console modes held by guards, and the terminal handle that owns the output's.
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include "support/fake_terminal.h"
#include "ui/ui.h"

namespace {

using testing_support::FakeTerminal;

TEST(ConsoleModeGuard, PutsBackWhatItFoundOnce) {
  auto con = std::make_shared<FakeTerminal>(true);
  con->mode_ = 0x0003;
  {
    auto outer = platform::ConsoleModeGuard::add(con, 0x0004);
    ASSERT_TRUE(outer);
    EXPECT_EQ(con->mode_, 0x0007u);
    {
      // Already on: nothing changes and nothing will be put back.
      auto same = platform::ConsoleModeGuard::add(con, 0x0004);
      ASSERT_TRUE(same);
      EXPECT_FALSE(same->active());
      auto inner = platform::ConsoleModeGuard::set(con, 0x0088);
      ASSERT_TRUE(inner);
      EXPECT_EQ(con->mode_, 0x0088u);
      // Moving hands the duty on; the moved-from guard does nothing any more.
      platform::ConsoleModeGuard moved = std::move(*inner);
      EXPECT_FALSE(inner->active());
      EXPECT_TRUE(moved.active());
    }
    EXPECT_EQ(con->mode_, 0x0007u) << "the inner guard put back what it found";
    outer->restore();
    EXPECT_EQ(con->mode_, 0x0003u);
    con->mode_ = 0x0001;
  }
  EXPECT_EQ(con->mode_, 0x0001u) << "restored once, not again when dropped";
  EXPECT_EQ(con->modes_set, (std::vector<uint32_t>{0x0007, 0x0088, 0x0007, 0x0003}));
}

TEST(ConsoleModeGuard, FailuresAreTheConsolesErrors) {
  auto pipe = std::make_shared<FakeTerminal>(false);
  auto got = platform::ConsoleModeGuard::add(pipe, 0x0004);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().codeOf(base::kWin32Error), 6);
  EXPECT_FALSE(platform::ConsoleModeGuard::set(nullptr, 0x0004));
  auto refusing = std::make_shared<FakeTerminal>(true);
  refusing->set_mode_error = base::Error::withCode("参数错误。", 87, base::kWin32Error);
  got = platform::ConsoleModeGuard::set(refusing, 0x0004);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().codeOf(base::kWin32Error), 87);
}

TEST(TerminalHandle, OwnsTheOutputModeItSwitched) {
  auto in = std::make_shared<FakeTerminal>(true);
  auto out = std::make_shared<FakeTerminal>(true, 80);
  out->mode_ = 0x0002;
  {
    auto u = ui::makeUI(in, out);
    ui::enableEscapes(*u);
    EXPECT_EQ(out->mode_, 0x0007u);
  }
  EXPECT_EQ(out->mode_, 0x0002u) << "the handle put the mode back when it went";

  // Restored early (before the outcome is written), and not again.
  {
    auto u = ui::makeUI(in, out);
    ui::enableEscapes(*u);
    u->restoreConsole();
    EXPECT_EQ(out->mode_, 0x0002u);
    out->mode_ = 0x0010;
  }
  EXPECT_EQ(out->mode_, 0x0010u);

  // A console that has them on already, and a pipe: nothing to switch.
  out->modes_set.clear();
  out->mode_ = 0x0007;
  auto u = ui::makeUI(in, out);
  ui::enableEscapes(*u);
  EXPECT_FALSE(u->outputMode.active());
  auto piped = ui::makeUI(in, std::make_shared<FakeTerminal>(false));
  ui::enableEscapes(*piped);
  EXPECT_FALSE(piped->outputMode.active());
  EXPECT_TRUE(out->modes_set.empty());
}

}  // namespace
