/*
 * Puts the two start-up questions, sandbox mode first and approval second, to scripted consoles
 * and checks the pair of values that comes back. An empty value means the saved setting is kept,
 * and with a saved setup that choice comes first. The callback passed in tells whether automatic
 * approval is supported. Two tests also check that it is not called when the approval menu is
 * never reached.
 */
#include "setup/permissions.h"

#include <gtest/gtest.h>

#include "base/canceled.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;

using testing_support::Console;
using testing_support::kDown;
using testing_support::kEnter;
using testing_support::kEsc;

TEST(StartupPermissions, WithoutAConsoleNothingIsAsked) {
  for (bool saved : {false, true}) {
    auto in = std::make_shared<FakeTerminal>(false);
    auto out = std::make_shared<FakeTerminal>(false);
    auto u = ui::makeUI(in, out);
    bool asked = false;
    // The assignment is also the return value, so a call would both be noticed and report auto as
    // supported.
    auto p = setup::chooseStartupPermissions(*u, saved, [&] { return asked = true; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sandbox, saved ? "" : "workspace-write");
    EXPECT_EQ(p->approval, saved ? "" : "ask");
    EXPECT_FALSE(asked) << "the help text is not read when nothing is asked";
    EXPECT_EQ(out->written, "");
  }
}

TEST(StartupPermissions, MenusStartWhereTheyShouldAndOfferAutoOnlyWhenSupported) {
  struct Case {
    const char* name;
    bool saved, autoOK;
    std::initializer_list<InputRecord> keys;
    std::string sandbox, approval;
  } cases[] = {
      {"first setup: both defaults", false, false, {kEnter, kEnter}, "workspace-write", "ask"},
      {"first setup: second sandbox entry", false, false, {kDown, kEnter, kEnter}, "read-only", "ask"},
      {"one step down is auto when supported", false, true, {kEnter, kDown, kEnter}, "workspace-write", "auto"},
      {"one step down is never without auto", false, false, {kEnter, kDown, kEnter}, "workspace-write", "never"},
      {"saved setup: keep is first and yields nothing", true, true, {kEnter, kEnter}, "", ""},
      {"saved setup: below keep come the options", true, false, {kDown, kEnter, kDown, kEnter}, "workspace-write", "ask"},
  };
  // Enter accepts the entry the menu starts on. With a saved setup that is keep, so Down then
  // Enter picks the first real option: workspace-write in the first menu, ask in the second.
  for (const auto& c : cases) {
    Console con;
    con.keys(c.keys);
    auto p = setup::chooseStartupPermissions(*con.ui, c.saved, [&] { return c.autoOK; });
    ASSERT_TRUE(p) << c.name << ": " << p.error().text();
    EXPECT_EQ(p->sandbox, c.sandbox) << c.name;
    EXPECT_EQ(p->approval, c.approval) << c.name;
    EXPECT_NE(con.out->written.find("沙盒模式"), std::string::npos) << c.name;
    EXPECT_NE(con.out->written.find("审批方式"), std::string::npos) << c.name;
    // Compares two truth values, so the label must be on the screen with support and absent
    // without it.
    EXPECT_EQ(con.out->written.find("自动审批") != std::string::npos, c.autoOK) << c.name;
  }
}

TEST(StartupPermissions, CancellingTheFirstQuestionAsksNothingMore) {
  Console con;
  con.keys({kEsc});
  bool asked = false;
  auto p = setup::chooseStartupPermissions(*con.ui, false, [&] { return asked = true; });
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is(base::errCanceled()));
  // The support check must not run before the sandbox question has been answered.
  EXPECT_FALSE(asked);
}

TEST(StartupPermissions, SummaryLabelsFallBackToKeep) {
  using setup::permissionLabel;
  EXPECT_EQ(permissionLabel(setup::sandboxOptions(), "read-only"), "只读沙盒");
  EXPECT_EQ(permissionLabel(setup::approvalOptions(), "never"), "不请求审批");
  EXPECT_EQ(permissionLabel(setup::approvalOptions(), ""), "沿用已保存的设置");
  // ask belongs to the approval list, so the sandbox list does not know it and it is labelled like
  // an empty value.
  EXPECT_EQ(permissionLabel(setup::sandboxOptions(), "ask"), "沿用已保存的设置");
}

}  // namespace
