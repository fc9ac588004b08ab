#include "ui/choice.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/canceled.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;

using testing_support::kDown;
using testing_support::kEnter;
using testing_support::kEsc;

TEST(Choice, TypedAnswersWithoutAConsole) {
  const std::string retry12 = "编号不正确，请输入 1、2。\n";
  struct Case {
    const char* name;
    std::string input;
    std::string def;
    std::vector<std::string> answers;
    std::string want;  // empty: errCanceled
    std::string written;
  } cases[] = {
      {"empty line takes the default", "\n", "1", {"1", "2"}, "1", "选择下一步 [回车启动]："},
      {"surrounding space is ignored", " 2 \r\n", "1", {"1", "2"}, "2", "选择下一步 [回车启动]："},
      {"a wrong number asks again", "3\n2\n", "1", {"1", "2"}, "2",
       "选择下一步 [回车启动]：" + retry12 + "选择下一步 [回车启动]："},
      {"answers must match exactly", "01\n1\n", "1", {"1", "2"}, "1",
       "选择下一步 [回车启动]：" + retry12 + "选择下一步 [回车启动]："},
      {"a default that is no answer makes the empty line wrong", "\n0\n", "", {"1", "0"}, "0",
       "选择下一步 [回车启动]：编号不正确，请输入 1、0。\n选择下一步 [回车启动]："},
      {"end of input cancels", "3\n", "1", {"1", "2"}, "", "选择下一步 [回车启动]：" + retry12 + "选择下一步 [回车启动]："},
  };
  for (const Case& c : cases) {
    auto in = std::make_shared<FakeTerminal>(false);
    in->input = c.input;
    auto out = std::make_shared<FakeTerminal>(false);
    auto u = ui::makeUI(in, out);
    auto got = ui::choice(*u, "选择下一步 [回车启动]：", c.def, c.answers);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().is(base::errCanceled())) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_EQ(out->written, c.written) << c.name;
  }
}

// A console whose output is not coloured, so the box can be read as text.
struct BoxConsole : testing_support::Console {

  // The box as first drawn, before any redraw.
  std::string firstFrame() const { return out->written.substr(0, out->written.find('\x1b')); }
  // The item names in the box, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::stringstream ss(firstFrame());
    for (std::string l; std::getline(ss, l);) {
      for (std::string_view mark : {"│   ", "│ › "}) {
        if (auto at = l.find(mark); at != std::string::npos) {
          std::string name = l.substr(at + mark.size());
          name = name.substr(0, name.find("  "));
          if (!name.empty() && name.back() != ' ') out.push_back(name);
          break;
        }
      }
    }
    return out;
  }
};

TEST(Menu, TitleAndLabelsFollowThePrompt) {
  struct Case {
    const char* prompt;
    std::vector<std::string> answers;
    std::string title;
    std::vector<std::string> names;
  } cases[] = {
      {"选择下一步 [回车启动]：", {"1", "2"}, "接下来", {"现在启动 Codex CLI", "在当前终端开始使用", "稍后启动", "保存启动脚本位置"}},
      {"1) 重试（回车）  0) 取消：", {"1", "0"}, "选择下一步", {"重新检测", "取消"}},
      {"请选择：", {"1", "2", "3"}, "请选择：", {"继续", "取消", "3"}},
      {"请选择：", {"0", "7"}, "请选择：", {"取消", "7"}},
      // The first rule that matches wins.
      {"重试后回车启动", {"1", "2"}, "接下来", {"现在启动 Codex CLI", "在当前终端开始使用", "稍后启动", "保存启动脚本位置"}},
  };
  for (const Case& c : cases) {
    BoxConsole con;
    con.in->records = {kEnter};
    auto got = ui::menu(*con.ui, c.prompt, c.answers.front(), c.answers);
    ASSERT_TRUE(got) << c.prompt << ": " << got.error().text();
    EXPECT_EQ(*got, c.answers.front());
    EXPECT_NE(con.firstFrame().find("╭─ " + c.title + " ─"), std::string::npos) << c.prompt << "\n" << con.firstFrame();
    EXPECT_EQ(con.names(), c.names) << c.prompt;
  }
}

TEST(Menu, TheClosingQuestionOnAConsole) {
  struct Case {
    std::vector<InputRecord> keys;
    std::string want;  // empty: errCanceled
    std::string confirmation;
  } cases[] = {
      {{kEnter}, "1", "  ✓ 接下来：\n  现在启动 Codex CLI · 在当前终端开始使用\n"},
      {{kDown, kEnter}, "2", "  ✓ 接下来：\n  稍后启动 · 保存启动脚本位置\n"},
      {{kEsc}, "", "  已取消\n"},
  };
  for (const Case& c : cases) {
    BoxConsole con;
    con.in->records.assign(c.keys.begin(), c.keys.end());
    auto got = ui::choice(*con.ui, "选择下一步 [回车启动]：", "1", {"1", "2"});
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().is(base::errCanceled()));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
    EXPECT_TRUE(con.out->written.ends_with("\x1b[J" + c.confirmation)) << con.out->written;
    EXPECT_EQ(con.out->written.find("选择下一步 [回车启动]："), std::string::npos) << "no typed prompt on a console";
  }
}

TEST(Catalogue, SignInMenuOffersTheScanOnlyOnATerminal) {
  ui::menuState with = ui::connectionMenu(true);
  ui::menuState without = ui::connectionMenu(false);
  EXPECT_EQ(with.values, (std::vector<std::string>{"1", "2", "3", "4", "0"}));
  EXPECT_EQ(without.values, (std::vector<std::string>{"1", "2", "3", "0"}));
  EXPECT_EQ(without.labels.size(), without.values.size());
  EXPECT_EQ(without.labels.back(), "取消");
  EXPECT_EQ(with.labels[3], "Kestrune App 扫码登录");
}

TEST(Catalogue, EveryFixedMenuIsValidAndStartsOnOne) {
  for (const ui::menuState& m : {ui::configuredMenu(), ui::connectionMenu(true), ui::upgradeMenu()}) {
    BoxConsole con;
    con.in->records = {kEnter};
    auto got = ui::selectLayout(*con.ui, "1", m);
    ASSERT_TRUE(got) << m.title << ": " << got.error().text();
    EXPECT_EQ(*got, "1") << m.title;
    EXPECT_FALSE(m.compact) << m.title;
    EXPECT_EQ(m.values.back(), "0") << m.title << ": cancel comes last";
  }
}

}  // namespace
