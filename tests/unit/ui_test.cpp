#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/env.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/golden.h"
#include "ui/text.h"

namespace {

using testing_support::FakeTerminal;

class ColorEnv : public testing_support::ColorEnvTest {
 protected:
  // A handle writing to a fake console of the given column count.
  static std::pair<std::unique_ptr<ui::UI>, std::shared_ptr<FakeTerminal>> console(std::optional<int> columns) {
    auto out = std::make_shared<FakeTerminal>(true, columns);
    auto in = std::make_shared<FakeTerminal>(false);
    return {ui::makeUI(in, out), out};
  }
};

// Every fixed shape once, the way the wizard uses them.
void renderAll(const ui::UI& u) {
  u.welcome("Windows x64 · 当前用户 张三");
  u.step(3, "安装 Codex CLI", "从 Kestrune 下载经过签名验证的运行包，并安装到当前用户目录。");
  u.status("ok", "Codex CLI 0.158.0 已就绪");
  u.status("busy", "正在检查下载线路…");
  u.status("warn", "推荐版本暂不可用，改用内置安装包");
  u.status("error", "这一行不是红色");
  u.paragraph("第一行\n第二行：C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\codex-home\\config.toml", "0");
  u.paragraph("", "90");
  u.heading("选择模型");
  u.pair("启动入口", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\launchers\\Start-Kestrune-Codex.cmd");
  u.summary({"模型  gpt-5-codex", "权限  工作区可写 · 需要时询问",
             "配置  C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\codex-home\\config.toml"});
  u.summary({});
}

std::string rules(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "─";
  return r;
}

TEST_F(ColorEnv, GoldenOutputAtEveryWidth) {
  // Columns reported by the console → usable width W: 9 → 8, 43 → 42, 44 → 43, 79 → 78, 89 → 88.
  for (int columns : {9, 43, 44, 79, 89}) {
    for (bool color : {true, false}) {
      if (color) {
        (void)platform::unsetEnv("NO_COLOR");
      } else {
        (void)platform::setEnv("NO_COLOR", "1");
      }
      auto [u, out] = console(columns);
      renderAll(*u);
      std::string name = "ui-w" + std::to_string(columns - 1) + (color ? "-color" : "-plain") + ".txt";
      testing_support::expectGolden(name, out->written);
    }
  }
}

TEST_F(ColorEnv, OutputWidthFollowsTheConsoleWindow) {
  struct Case {
    std::optional<int> columns;
    int width;
  } cases[] = {{9, 8}, {8, 78}, {1, 78}, {43, 42}, {80, 79}, {89, 88}, {200, 88}, {std::nullopt, 78}};
  for (const auto& c : cases) {
    FakeTerminal t(true, c.columns);
    EXPECT_EQ(ui::outputWidth(&t), c.width) << (c.columns ? *c.columns : -1);
  }
  EXPECT_EQ(ui::outputWidth(nullptr), 78);
}

TEST_F(ColorEnv, ColourOnlyOnAConsoleWithoutNoColorOrDumbTerm) {
  {
    auto [u, out] = console(80);
    EXPECT_TRUE(u->color());
  }
  (void)platform::setEnv("NO_COLOR", "");  // present, even empty, turns colour off
  {
    auto [u, out] = console(80);
    EXPECT_FALSE(u->color());
    u->status("ok", "完成");
    EXPECT_EQ(out->written.find('\x1b'), std::string::npos);
  }
  (void)platform::unsetEnv("NO_COLOR");
  (void)platform::setEnv("TERM", "dumb");
  {
    auto [u, out] = console(50);
    EXPECT_FALSE(u->color());
    u->heading("标题");
    EXPECT_EQ(out->written.find('\x1b'), std::string::npos);
    EXPECT_NE(out->written.find("\n  " + rules(45) + "\n"), std::string::npos) << "width still comes from the console";
  }
  (void)platform::setEnv("TERM", "xterm-256color");
  {
    auto out = std::make_shared<FakeTerminal>(false, 120);  // redirected: not a console
    auto u = ui::makeUI(std::make_shared<FakeTerminal>(false), out);
    EXPECT_FALSE(u->color());
    EXPECT_FALSE(u->interactive);
  }
}

TEST_F(ColorEnv, WelcomeSplitsBelowWidth43) {
  (void)platform::setEnv("NO_COLOR", "1");
  auto [narrow, out42] = console(43);
  narrow->welcome("P");
  EXPECT_EQ(out42->written, "\n   Kestrune · Codex CLI 自动部署\n  v1.2.15 \n  P\n  几步完成安装，随后即可在终端使用\n  Codex。\n");
  auto [wide, out43] = console(44);
  wide->welcome("P");
  EXPECT_EQ(out43->written, "\n   Kestrune · Codex CLI 自动部署 v1.2.15 \n  P\n  几步完成安装，随后即可在终端使用\n  Codex。\n");
}

TEST_F(ColorEnv, StatusGlyphsAndStyles) {
  auto [u, out] = console(80);
  u->status("ok", "a");
  u->status("busy", "b");
  u->status("warn", "c");
  u->status("error", "d");
  EXPECT_EQ(out->written,
            "  \x1b[32m✓  a\x1b[0m\n"
            "  \x1b[36m…  b\x1b[0m\n"
            "  \x1b[33m!  c\x1b[0m\n"
            "  \x1b[90m·  d\x1b[0m\n");
}

TEST_F(ColorEnv, EmptyParagraphAndEmptySummary) {
  auto [u, out] = console(80);
  u->paragraph("", "0");
  EXPECT_EQ(out->written, "  \x1b[0m\x1b[0m\n");
  out->written.clear();
  (void)platform::setEnv("NO_COLOR", "1");
  u->summary({});
  std::string rule;
  for (int i = 0; i < 73; ++i) rule += "─";
  EXPECT_EQ(out->written, "\n  ╭" + rule + "╮\n  ╰" + rule + "╯\n");
}

TEST_F(ColorEnv, SummaryLinesAreAllTheSameWidth) {
  (void)platform::setEnv("NO_COLOR", "1");
  for (int columns : {20, 44, 79, 120}) {
    auto [u, out] = console(columns);
    u->summary({"短", "一行很长很长的中文说明文字，没有空格，需要在盒子里折行显示才可以", "mixed 中英 text / path-like-thing"});
    int w = ui::outputWidth(out.get());
    std::istringstream lines(out->written.substr(1));
    std::string line;
    while (std::getline(lines, line)) EXPECT_EQ(ui::textWidth(line), w - 2) << columns << ": " << line;
  }
}

TEST_F(ColorEnv, PathsStayWholeBesideOrUnderTheirLabel) {
  (void)platform::setEnv("NO_COLOR", "1");
  const std::string launcher = "C:\\users\\张 三 测试\\AppData\\Roaming\\KestruneCodexOrvik\\launchers\\Start-Kestrune-Codex.cmd";
  const std::string config = "C:\\users\\张 三 测试\\AppData\\Roaming\\KestruneCodexOrvik\\codex-home\\config.toml";
  const std::string shortPath = "C:\\a\\b-c.cmd";
  for (int columns : {41, 61, 121}) {
    auto [u, out] = console(columns);
    const int w = ui::outputWidth(out.get());
    u->pair("启动入口", launcher);
    u->pair("启动入口", shortPath);
    u->sayWhole("默认配置：", config);
    u->summaryRows({{"模型", "gpt-5.5"}, {"配置", config, true}, {"工作目录", shortPath, true}});
    std::vector<std::string> rows;
    std::istringstream in(out->written);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    auto rowWith = [&](const std::string& text) {
      for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return r;
      return std::string();
    };
    // Each path whole on one row; a short one beside its label.
    EXPECT_EQ(rowWith(launcher), "    " + launcher) << columns;
    EXPECT_EQ(rowWith(shortPath), "  启动入口  " + shortPath) << columns;
    // The unindented line: beside its caption while that fits the width (at 121 columns
    // exactly), else alone on the next row.
    if (ui::textWidth("默认配置：" + config) <= w) {
      EXPECT_EQ(rowWith("默认配置："), "默认配置：" + config) << columns;
    } else {
      EXPECT_EQ(rowWith("默认配置："), "默认配置：") << columns;
      EXPECT_EQ(rows[static_cast<size_t>(std::find(rows.begin(), rows.end(), "默认配置：") - rows.begin()) + 1],
                "  " + config)
          << columns;
    }
    // In the box: the path's row runs on past the border instead of breaking the path;
    // every other row keeps the box's width.
    const std::string boxed = rowWith("│    " + config);
    EXPECT_EQ(boxed, "  │    " + config) << columns;
    EXPECT_EQ(rowWith("│  工作目录  " + shortPath).size() > 0, true) << columns;
    for (const std::string& r : rows) {
      if (r.starts_with("  │") && r.find(config) == std::string::npos) {
        EXPECT_EQ(ui::textWidth(r), w - 2) << r;
      }
    }
  }
}

TEST_F(ColorEnv, LongChineseParagraphIsCutAtTheUsableWidth) {
  (void)platform::setEnv("NO_COLOR", "1");
  auto [u, out] = console(21);  // W = 20, text room 16 cells
  u->paragraph("一二三四五六七八九十一二三四五六七八九十", "0");
  EXPECT_EQ(out->written, "  一二三四五六七八\n  九十一二三四五六\n  七八九十\n");
}

}  // namespace
