#include "ui/text.h"

#include <gtest/gtest.h>

namespace {

struct WidthCase {
  const char* text;
  int width;
};

TEST(TextWidth, CountsTerminalCells) {
  const WidthCase cases[] = {
      {"", 0},
      {"abc", 3},
      {" Kestrune · Codex CLI 自动部署", 30},
      {"中文", 4},
      {"，：（）", 8},              // fullwidth punctuation
      {"…─│╭↑›✓·", 8},          // ambiguous and neutral: one cell each
      {"e\u0301", 1},             // combining acute joins its base
      {"a\u200bb", 2},            // zero-width space
      {"\x1b[1;36m标题\x1b[0m", 4},  // escape sequences take no room
      {"\x1b]0;title\x07x", 1},     // OSC sequence
      {"\u00a0", 1},
      {"😀", 2},
      {"👍🏽", 2},                  // emoji with skin-tone modifier is one cluster
  };
  for (const auto& c : cases) EXPECT_EQ(ui::textWidth(c.text), c.width) << c.text;
}

struct WrapCase {
  const char* text;
  int limit;
  const char* want;
};

TEST(WrapText, BreaksAtSpacesHyphensAndSlashes) {
  const WrapCase cases[] = {
      {"hello world", 5, "hello\nworld"},
      {"hello world", 11, "hello world"},
      {"aaa   bbb", 4, "aaa\nbbb"},                       // the spaces at the break go
      {"a b c d", 3, "a b\nc d"},
      {"foo-bar", 5, "foo-\nbar"},                         // "-" stays on the first line
      {"a/b/c", 3, "a/\nb/c"},
      {"https://x.test/a", 9, "https://\nx.test/a"},
      {"aa\u00a0bb cc", 5, "aa\u00a0bb\ncc"},              // no break at a no-break space
      {"ab\ncd ef", 4, "ab\ncd\nef"},                      // existing breaks stay
      {"ab\n\ncd", 4, "ab\n\ncd"},
      {"  indented text", 10, "  indented\ntext"},
      {"\x1b[32mhello world\x1b[0m", 5, "\x1b[32mhello\nworld\x1b[0m"},
      {"anything at all", 0, "anything at all"},          // limit below 1: unchanged
      {"x", -3, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::wrapText(c.text, c.limit), c.want) << c.text << " @" << c.limit;
}

TEST(WrapText, CutsWordsWiderThanTheLimit) {
  const WrapCase cases[] = {
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"一二三四五六七八九十", 7, "一二三\n四五六\n七八九\n十"},  // a wide piece may end a cell short
      {"一二三四五六七八九十", 8, "一二三四\n五六七八\n九十"},
      {"a一二三", 4, "a一\n二三"},
      {"ab 一二三四五", 6, "ab\n一二三\n四五"},                  // the word moves down, then is cut
      {"安装完成，请在终端运行 codex 开始使用", 10, "安装完成，\n请在终端运\n行 codex\n开始使用"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\ne\u0301"},  // clusters are never split
      {"──────", 4, "────\n──"},
      {"……………", 2, "……\n……\n…"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::wrapText(c.text, c.limit), c.want) << c.text << " @" << c.limit;
}

TEST(WrapText, NoLineIsWiderThanTheLimit) {
  const std::string text =
      "Codex CLI 已安装到 C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\runtimes，"
      "下一步连接 Kestrune 账号并选择 API Key。https://www.kestrune.test/tool-connect?request=abc-def";
  for (int limit = 1; limit <= 90; ++limit) {
    std::string wrapped = ui::wrapText(text, limit);
    size_t start = 0;
    for (;;) {
      size_t nl = wrapped.find('\n', start);
      std::string line = wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      EXPECT_LE(ui::textWidth(line), std::max(limit, 2)) << "limit " << limit << ": " << line;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
}

struct TruncCase {
  const char* text;
  int n;
  const char* want;
};

TEST(TruncateText, CutsToTheWidthWithTheTail) {
  const TruncCase cases[] = {
      {"abc", 3, "abc"},
      {"hello world", 8, "hello w…"},
      {"中文中文", 8, "中文中文"},
      {"中文中文", 5, "中文…"},
      {"中文中文", 4, "中…"},  // the wide character straddling the cut is dropped
      {"e\u0301xyz", 3, "e\u0301x…"},
  };
  for (const auto& c : cases) {
    std::string got = ui::truncateText(c.text, c.n, "…");
    EXPECT_EQ(got, c.want) << c.text << " @" << c.n;
    EXPECT_LE(ui::textWidth(got), c.n);
  }
}

}  // namespace

namespace {

struct WholeCase {
  const char* label;
  const char* sep;
  const char* value;
  int limit;
  const char* want;
};

TEST(LayoutWhole, KeepsTheValueUnbrokenBesideOrBelowItsLabel) {
  const char* path = "C:\\users\\张 三 测试\\AppData\\Roaming\\KestruneCodexOrvik\\launchers\\Start-Kestrune-Codex.cmd";
  const WholeCase cases[] = {
      // fits beside the label
      {"启动入口", "  ", "C:\\a-b\\c.cmd", 40, "启动入口  C:\\a-b\\c.cmd"},
      {"默认配置：", "", "C:\\a\\config.toml", 40, "默认配置：C:\\a\\config.toml"},
      // exactly at the limit: 8 + 2 + 10 = 20
      {"启动入口", "  ", "C:\\abcdefg", 20, "启动入口  C:\\abcdefg"},
      // one cell more: the value goes below, indented
      {"启动入口", "  ", "C:\\abcdefgh", 20, "启动入口\n  C:\\abcdefgh"},
      // wider than the limit: still one piece, never cut at "-", "\\", spaces or mid-word
      {"启动入口", "  ", path, 40, nullptr},
      {"默认配置：", "", path, 60, nullptr},
  };
  for (const auto& c : cases) {
    std::string got = ui::layoutWhole(c.label, c.sep, c.value, c.limit, 2);
    if (c.want != nullptr) {
      EXPECT_EQ(got, c.want) << c.value;
    } else {
      EXPECT_EQ(got, std::string(c.label) + "\n  " + c.value) << c.value;
    }
  }
  EXPECT_EQ(ui::layoutWhole("模型", "  ", "", 4, 2), "模型  ");
}

}  // namespace
