// The questions of the phone sign-in: never asked without a console, the account trimmed,
// the password read unseen, and a password question left with Esc as a cancellation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "setup/signin.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;

using testing_support::kEnter;
using testing_support::kEsc;
using testing_support::typed;

// The questions are asked on a console of 80 columns.
struct PromptConsole : testing_support::Console {
  PromptConsole() : Console(true) {}
};

TEST(PhoneQuestions, WithoutAConsoleNoPasswordIsAskedFor) {
  auto in = std::make_shared<FakeTerminal>(false);
  // Both answers wait in the input, so code that read from a pipe would get an account and a
  // password and succeed. The refusal therefore has to come from the interactive check alone.
  in->input = "demo@kestrune.test\nkestrune-demo\n";
  auto out = std::make_shared<FakeTerminal>(false, 80);
  auto u = ui::makeUI(in, out);
  ASSERT_FALSE(u->interactive);
  auto r = setup::askCredentials(*u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "手机确认需要交互式终端以安全输入密码");
  // No prompt appears either: the call fails before it writes the first question.
  EXPECT_EQ(out->written, "");
  EXPECT_EQ(in->input, "demo@kestrune.test\nkestrune-demo\n");  // nothing read
}

TEST(PhoneQuestions, AccountTrimmedPasswordUnseen) {
  PromptConsole c;
  // Two spaces on each side of the account show the trimming. The password has none, so this test
  // says nothing about spaces in a password.
  c.keys(typed(u"  demo@kestrune.test  "));
  c.keys({kEnter});
  c.keys(typed(u"p4ss-秘密-word"));
  c.keys({kEnter});
  auto r = setup::askCredentials(*c.ui);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->account, "demo@kestrune.test");
  EXPECT_EQ(r->password, "p4ss-秘密-word");
  const std::string& w = c.out->written;
  EXPECT_NE(w.find("Kestrune 账号："), std::string::npos) << w;
  EXPECT_NE(w.find("demo@kestrune.test"), std::string::npos) << w;  // the account is echoed
  EXPECT_NE(w.find("密码（不会显示）："), std::string::npos) << w;
  EXPECT_NE(w.find("正在发起手机确认…"), std::string::npos) << w;
  // The ASCII and the Chinese part of the password are searched for separately, so an echo of just
  // one kind of character is caught too.
  EXPECT_EQ(w.find("p4ss"), std::string::npos) << w;
  EXPECT_EQ(w.find("秘密"), std::string::npos) << w;
}

TEST(PhoneQuestions, LeavingEitherQuestionCancels) {
  struct Case {
    const char* name;
    std::vector<InputRecord> keys;
  };
  // Enter closes the account question, so the Esc after it arrives at the password question.
  std::vector<InputRecord> accountThenEsc = typed(u"demo@kestrune.test");
  accountThenEsc.push_back(kEnter);
  accountThenEsc.push_back(kEsc);
  const Case cases[] = {{"Esc at the account", {kEsc}}, {"Esc at the password", accountThenEsc}};
  for (const auto& tc : cases) {
    // Each case gets a new console, so keys and output of one cannot reach the next.
    PromptConsole c;
    c.keys(tc.keys);
    auto r = setup::askCredentials(*c.ui);
    ASSERT_FALSE(r) << tc.name;
    EXPECT_TRUE(r.error().is(base::errCanceled())) << tc.name << ": " << r.error().text();
    // The progress line that follows two complete answers must not appear after a cancellation.
    EXPECT_EQ(c.out->written.find("正在发起手机确认…"), std::string::npos) << tc.name;
  }
}

}  // namespace
