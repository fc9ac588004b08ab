/*
 * Checks the item menu in three layers: a state that turns key and window messages into a new
 * state, a view that turns a state into text, and a loop that reads console records and rewrites
 * the screen. The first two need no terminal: a menuState is filled, sent messages, and its
 * returned fields or text compared. The loop runs on a fake input and on outputs that keep what
 * was written, so a test can compare whole frames, the sequences that move back over the old one,
 * and the console modes set at the start and put back at the end.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/canceled.h"
#include "platform/env.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/golden.h"
#include "ui/text.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using testing_support::keyUp;
using ui::menuState;

// The size disagrees with what the consoles here report, so a layout taken from the record instead
// of from the console would show up in the text.
InputRecord windowEvent() {
  InputRecord r;
  r.type = InputRecord::Type::kWindowSize;
  r.size = {999, 999};  // the buffer size: the menu must ask the console for the window
  return r;
}
// Windows virtual-key codes. Keys such as the arrows produce no character, so a record for them
// can be told apart by this code alone.
constexpr uint16_t kVkUp = 38, kVkDown = 40, kVkHome = 36, kVkEnd = 35, kVkPgUp = 33, kVkPgDown = 34, kVkEsc = 27, kVkEnter = 13;

// A label holds the name and, after a line break, an optional description. Labels and values run
// in parallel: the value at the chosen index is the answer, so both lists must grow together.
menuState items(int n, bool described = false) {
  menuState m;
  m.title = "选择模型";
  for (int i = 0; i < n; ++i) {
    m.labels.push_back("item " + std::to_string(i) + (described ? "\n说明 " + std::to_string(i) : ""));
    m.values.push_back(std::to_string(i));
  }
  return m;
}

// Works on its own copy and drops the command, so it suits tests that follow the state alone;
// whether a key quits has to be checked through Update itself.
menuState press(menuState m, std::string_view key) { return m.Update(ui::KeyMsg{std::string(key)}).first; }

// The lines of text; a last empty one (after a closing line break) left out.
std::vector<std::string> fullLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Matches the start of a line, not the whole line, so callers can leave out trailing colour codes
// or padding.
bool hasLine(const std::string& text, std::string_view prefix) {
  for (const std::string& l : fullLines(text)) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

// Up and down wrap around the ends, while the page keys stop there. A page is the number of
// visible rows: with ten items and 30 rows that is 7, so pgdown goes 1 to 8, then 8 to 9, and pgup
// goes 9 to 2, then 2 to 0. With 14 rows one item fits, so pgup goes 5 to 4. Letters count in
// lower case: "k" moves, "K" is ignored.
TEST(MenuUpdate, MovesWrapsConfirmsAndCancels) {
  struct Case {
    int items, height, start;
    const char* key;
    int want;
    bool done = false, aborted = false;
  } cases[] = {
      {4, 0, 0, "up", 3},          {4, 0, 3, "down", 0},        {4, 0, 1, "down", 2},   {4, 0, 2, "up", 1},
      {4, 0, 0, "k", 3},           {4, 0, 3, "j", 0},           {4, 0, 2, "home", 0},   {4, 0, 0, "home", 0},
      {4, 0, 1, "end", 3},         {4, 0, 3, "end", 3},         {10, 30, 1, "pgdown", 8}, {10, 30, 8, "pgdown", 9},
      {10, 30, 9, "pgup", 2},      {10, 30, 2, "pgup", 0},      {10, 14, 5, "pgup", 4}, {4, 0, 1, "J", 1},
      {4, 0, 1, "K", 1},           {4, 0, 1, "Q", 1},           {4, 0, 1, "2", 1},      {4, 0, 1, "", 1},
      {4, 0, 1, "tab", 1},         {4, 0, 2, "enter", 2, true}, {4, 0, 2, "esc", 2, false, true},
      {4, 0, 2, "q", 2, false, true}, {4, 0, 2, "ctrl+c", 2, false, true},
  };
  for (const Case& c : cases) {
    menuState m = items(c.items);
    m.height = c.height;
    // The start index is set directly, so a case does not depend on other keys working first.
    m.index = c.start;
    auto [next, cmd] = m.Update(ui::KeyMsg{c.key});
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.start));
    EXPECT_EQ(next.index, c.want);
    EXPECT_EQ(next.done, c.done);
    EXPECT_EQ(next.aborted, c.aborted);
    // The quit command and the two end flags must agree: a flag without the command would leave
    // the loop waiting, a command without a flag would end it with no outcome.
    EXPECT_EQ(cmd.quits(), c.done || c.aborted);
    EXPECT_FALSE(cmd.work());
    EXPECT_EQ(m.index, c.start) << "the caller's copy is left alone";
  }
}

// With no items there is no index to confirm, so enter must neither finish the menu nor produce a
// command, and the view is empty text rather than an empty box.
TEST(MenuUpdate, KeysDoNothingWithoutItems) {
  menuState empty;
  auto [next, cmd] = empty.Update(ui::KeyMsg{"enter"});
  EXPECT_FALSE(next.done);
  EXPECT_TRUE(cmd.empty());
  EXPECT_EQ(next.View(), "");
}

// The layout is one cell narrower than the window and never below 16: 100 columns give 99, while
// 17 and 10 both give 16. A zero or negative dimension counts as unknown and keeps the old value,
// each dimension by itself: {0, 40} keeps width 50 but takes height 40.
TEST(MenuUpdate, WindowSizeSetsTheLayout) {
  struct Case {
    int columns, rows, width, height;
  } cases[] = {{100, 30, 99, 30}, {10, 0, 16, 7}, {17, 12, 16, 12}, {0, 40, 50, 40}, {-3, -3, 50, 7}};
  for (const Case& c : cases) {
    menuState m = items(3);
    // Known values from before the message, so a dimension that was kept can be told from one that
    // was set.
    m.width = 50;
    m.height = 7;
    auto [next, cmd] = m.Update(ui::WindowSizeMsg{c.columns, c.rows});
    EXPECT_EQ(next.width, c.width) << c.columns;
    EXPECT_EQ(next.height, c.height) << c.rows;
    EXPECT_TRUE(cmd.empty());
  }
}

// A plain item takes two lines and a described one three. Below 58 cells a described item takes
// four, the limit lying between 57 and 58. Width 0 means not yet known and is treated as wide.
// Compact overrides all of this with one line, described or not.
TEST(MenuLayout, ItemHeight) {
  struct Case {
    bool described, compact;
    int width, want;
  } cases[] = {
      {false, false, 0, 2}, {false, false, 40, 2}, {true, false, 0, 3},  {true, false, 1, 4},
      {true, false, 57, 4}, {true, false, 58, 3},  {true, false, 88, 3}, {true, true, 40, 1},
      {false, true, 0, 1},
  };
  for (const Case& c : cases) {
    menuState m = items(3, c.described);
    m.compact = c.compact;
    m.width = c.width;
    EXPECT_EQ(m.itemHeight(), c.want) << c.described << c.compact << " width " << c.width;
  }
  // One described item is enough.
  menuState mixed = items(3);
  // The height is shared by the whole list, so a single description raises it for the two plain
  // items as well.
  mixed.labels[1] += "\n说明";
  mixed.width = 57;
  EXPECT_EQ(mixed.itemHeight(), 4);
}

// The rows left after a fixed reserve are divided by the item height, then kept between 1 and the
// number of items. Normal menus reserve 11 rows and show at most 7 items: described at width 80,
// 19 / 3 gives 6. Compact menus fit a reserve of 8 and have no cap of 7: 12 rows give 4, and the
// assumed 26 give 18. Very low windows still show one item.
TEST(MenuLayout, VisibleRows) {
  struct Case {
    int items, height;
    bool described, compact;
    int width, want;
  } cases[] = {
      {10, 30, false, false, 80, 7},  // (30 - 11) / 2 = 9, at most 7
      {10, 0, false, false, 80, 7},   // 26 rows assumed
      {10, 20, false, false, 80, 4},  {10, 12, false, false, 80, 1}, {10, 5, false, false, 80, 1},
      {3, 30, false, false, 80, 3},   {10, 30, true, false, 40, 4},  // item height 4: 19 / 4
      {10, 30, true, false, 80, 6},   {10, 30, false, true, 80, 10}, {10, 12, false, true, 80, 4},
      {10, 5, false, true, 80, 1},    {30, 0, true, true, 80, 18},
  };
  for (const Case& c : cases) {
    menuState m = items(c.items, c.described);
    m.height = c.height;
    m.compact = c.compact;
    m.width = c.width;
    EXPECT_EQ(m.visibleRows(), c.want) << c.items << " items, " << c.height << " rows";
  }
}

// Seven of ten items fit, and the window keeps the current one in the middle where it can: the
// first shown item is the index minus 3, held between 0 and 3. Index 5 starts at 2; index 8 would
// start at 5 but is held at 3, so that no row stays empty.
TEST(MenuView, ShowsTheWindowAroundTheCurrentItem) {
  struct Case {
    int index, first;
  } cases[] = {{9, 3}, {0, 0}, {3, 0}, {5, 2}, {8, 3}};
  for (const Case& c : cases) {
    menuState m = items(10);
    m.width = 60;
    m.height = 30;
    m.index = c.index;
    std::string v = m.View();
    for (int i = 0; i < 10; ++i) {
      bool shown = v.find("item " + std::to_string(i) + " ") != std::string::npos;
      EXPECT_EQ(shown, i >= c.first && i < c.first + 7) << "index " << c.index << ", item " << i;
    }
    EXPECT_NE(v.find(" › item " + std::to_string(c.index) + " "), std::string::npos);
  }
}

// If one box line were wider or narrower than the others, the right border would be ragged or the
// console would wrap it, and the redraw, which counts line breaks, would go up too few lines. The
// widths include both sides of the layout changes at 55/56 and 57/58, the minimum 16, and values
// at and above the cap of 88.
TEST(MenuView, EveryBoxLineIsTwoCellsNarrowerThanTheLayout) {
  for (int width : {16, 30, 55, 56, 57, 58, 78, 88, 120}) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int index : {0, 4}) {
        // The kinds are plain, described and compact. The last label is replaced below by a long
        // described one in each kind, so even the plain menu has a description to fit in.
        menuState m = items(5, kind > 0);
        m.compact = kind == 2;
        m.width = width;
        m.index = index;
        m.title = "选择一个非常非常长的标题，让它在窄终端里被截断";
        m.labels[4] = "一个名字特别长的选项，长到在窄的终端里一行放不下，需要截断\n它的说明也同样很长，会被折成好几行显示在名字下面";
        // The layout width stops growing at 88 cells: at width 120 the box is as wide as at 88,
        // and its lines measure 86 including the indent.
        const int o = std::min(width, 88);
        std::vector<std::string> ls = fullLines(m.View());
        ASSERT_GE(ls.size(), 5u);
        EXPECT_EQ(ls[0], "");
        size_t bottom = 1;
        while (bottom < ls.size() && !ls[bottom].starts_with("  ╰")) ++bottom;
        ASSERT_LT(bottom, ls.size());
        for (size_t i = 1; i <= bottom; ++i) {
          EXPECT_EQ(ui::textWidth(ls[i]), std::max(o - 2, 0)) << "width " << width << ": " << ls[i];
        }
        for (size_t i = bottom + 1; i < ls.size(); ++i) {
          EXPECT_LE(ui::textWidth(ls[i]), std::max(o - 2, 10)) << "width " << width << ": " << ls[i];
        }
      }
    }
  }
}

TEST(MenuView, NarrowFooterAtSixteenColumns) {
  menuState m = items(3);
  // Goes through the window message rather than setting the width, so the lower limit is applied:
  // 10 columns become a layout of 16.
  m = m.Update(ui::WindowSizeMsg{10, 30}).first;
  ASSERT_EQ(m.width, 16);
  m = press(m, "down");
  std::vector<std::string> ls = fullLines(m.View());
  ASSERT_GE(ls.size(), 3u);
  // The hint is simply cut at 14 cells, the layout width less 2, even in the middle of "Enter";
  // the position then gets a line of its own.
  EXPECT_EQ(ls[ls.size() - 2], "  ↑↓ 选择  Ent");
  EXPECT_EQ(ls.back(), "  2 / 3");
  // The title has 8 cells and 6 are allowed. A third wide character plus the ellipsis would need
  // 7, so two characters and the ellipsis remain, and the border fills the spare cell.
  EXPECT_EQ(ls[1], "  ╭─ 选择… ──╮") << "title cut to O - 10 cells";

  // 56 is the narrowest layout with the long hint and the position on one line; at 55 the footer
  // falls back to the two-line form.
  m.width = 56;
  ls = fullLines(m.View());
  EXPECT_EQ(ls.back(), "  ↑/↓ 选择 · Enter 确认 · Esc 取消  2/3");
  m.width = 55;
  ls = fullLines(m.View());
  EXPECT_EQ(ls.back(), "  2 / 3");
}

TEST(MenuView, CutsLongNamesAndShowsTheCurrentOneInFull) {
  menuState m;
  m.title = "选择模型";
  m.width = 40;  // rows hold 34 cells, names are cut at 30
  std::string longest = std::string(40, 'x');
  std::string between = std::string(33, 'y');  // cut in its row, but fits the inner width
  m.labels = {longest, between, "short"};
  m.values = {"a", "b", "c"};

  std::string v = m.View();
  // The ellipsis counts towards the 30 cells, which leaves 29 for the name itself.
  EXPECT_NE(v.find(" › " + std::string(29, 'x') + "…"), std::string::npos);
  EXPECT_NE(v.find("   " + std::string(29, 'y') + "…"), std::string::npos);
  std::vector<std::string> ls = fullLines(v);
  ASSERT_GE(ls.size(), 2u);
  // The current name was cut, so it is repeated in full below the footer: 40 cells wrap at 36,
  // giving lines of 36 and 4 behind the two-cell indent.
  EXPECT_EQ(ls[ls.size() - 2], "  " + std::string(36, 'x'));
  EXPECT_EQ(ls.back(), "  " + std::string(4, 'x'));

  m.index = 1;
  ls = fullLines(m.View());
  EXPECT_EQ(ls.back(), "  2 / 3") << "not repeated";
  // A repeated name would start directly after the indent, so this prefix finds it without
  // matching the cut name inside the box.
  EXPECT_FALSE(hasLine(m.View(), "  yyy"));
}

// Once the menu ends, the view is no longer a box but a short record of the outcome. The line
// break between name and description becomes " · ", so the choice reads as one sentence, and
// colour marks the heading of a confirmation but not the chosen label.
TEST(MenuView, ConfirmationAndCancellation) {
  menuState m = items(2);
  m.labels[1] = "现在启动 Codex CLI\n在当前终端开始使用";
  m.title = "接下来";
  m.index = 1;
  m.width = 78;
  menuState done = press(m, "enter");
  EXPECT_EQ(done.View(), "  ✓ 接下来：\n  现在启动 Codex CLI · 在当前终端开始使用\n");
  done.color = true;
  EXPECT_EQ(done.View(), "  \x1b[32m✓ 接下来：\x1b[0m\n  现在启动 Codex CLI · 在当前终端开始使用\n");

  menuState narrow = done;
  narrow.color = false;
  // At 12 cells "现在启动" takes 8, and adding "Codex" would need 14, so it moves down. Text without
  // spaces is broken between characters: six wide ones fill the third line exactly.
  narrow.width = 16;  // the label wraps at 12 cells, continuation lines indented
  EXPECT_EQ(narrow.View(), "  ✓ 接下来：\n  现在启动\n  Codex CLI ·\n  在当前终端开\n  始使用\n");

  menuState gone = press(m, "esc");
  EXPECT_EQ(gone.View(), "  已取消\n");
  gone.color = true;
  EXPECT_EQ(gone.View(), "  \x1b[90m已取消\x1b[0m\n");
}

// Compares complete screens with stored files, which catches changes in borders and spacing that
// the narrower checks miss. The normal menu mixes items with and without a description; the
// compact one does the same in its one-line form.
TEST(MenuView, Golden) {
  menuState normal;
  normal.title = "选择连接方式";
  normal.labels = {"浏览器登录 Kestrune\n在浏览器里确认登录，随后选择 API Key", "手动输入 API Key",
                   "账号密码与手机确认", "Kestrune App 扫码登录", "取消"};
  normal.values = {"1", "2", "3", "4", "0"};
  normal.width = 78;
  normal.height = 30;
  normal.index = 1;

  menuState compact;
  compact.title = "审批方式";
  compact.compact = true;
  compact.labels = {"沿用已保存的设置", "需要时询问\n日常使用推荐，需要审批时由你确认",
                    "自动审批\n由 Codex 审查需要审批的请求，可允许或拒绝",
                    "不请求审批\n受限操作无法执行时，直接向 Codex 返回失败"};
  compact.values = {"keep", "ask", "auto", "never"};
  compact.width = 78;
  compact.index = 1;

  for (auto [name, m] : {std::pair{"normal", normal}, std::pair{"compact", compact}}) {
    for (bool color : {true, false}) {
      // The loop variable is a copy of the menu, so changing the colour does not touch the
      // original, and both colour settings see the same content.
      m.color = color;
      std::string file = std::string("menu-") + name + (color ? "-color" : "-plain") + ".txt";
      // One file holds the open menu, its confirmation and its cancellation, one after the other.
      // Both ends are pressed from the open state, not from one another.
      testing_support::expectGolden(file, m.View() + press(m, "enter").View() + press(m, "esc").View());
    }
  }
}

// Special keys are named by their key code, the others by the character they typed. Case is kept,
// because the state treats "j" and "J" differently, and Ctrl+C arrives as the letter's key with
// character 3. A key that types nothing, such as 16, gives the empty name, which Update ignores.
TEST(WindowsMenuKey, NamesKeysByVirtualKeyCode) {
  struct Case {
    InputRecord rec;
    const char* want;
  } cases[] = {
      {keyDown(kVkUp), "up"},           {keyDown(kVkDown), "down"},         {keyDown(kVkHome), "home"},
      {keyDown(kVkEnd), "end"},         {keyDown(kVkPgUp), "pgup"},         {keyDown(kVkPgDown), "pgdown"},
      {keyDown(kVkEsc, 0x1b), "esc"},   {keyDown(kVkEnter, u'\r'), "enter"}, {keyDown('C', 3), "ctrl+c"},
      {keyDown('J', u'j'), "j"},      {keyDown('J', u'J'), "J"},        {keyDown('Q', u'q'), "q"},
      {keyDown(0xE5, u'中'), "中"},   {keyDown(16, 0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::windowsMenuKey(c.rec), c.want) << c.rec.virtual_key;
}

// An output console whose window can be resized while the menu runs.
class ResizableConsole final : public platform::TermFile {
 public:
  explicit ResizableConsole(int columns, int rows) : size{columns, rows} {}
  // Returns the mode last accepted, so code that saves it first and sets it again later restores
  // the true starting value.
  base::Result<uint32_t> consoleMode() const override { return mode; }
  base::Status setConsoleMode(uint32_t m) override {
    // The refusal comes before anything is recorded, so an empty modes_set means that no change
    // was accepted, not that none was tried.
    if (refuse_vt && (m & platform::consolemode::kVirtualTerminalProcessing)) {
      return base::fail(base::Error::withCode("参数错误。", 87, base::kWin32Error));
    }
    modes_set.push_back(m);
    mode = m;
    return {};
  }
  std::optional<platform::WindowSize> windowSize() const override { return size; }
  base::Status write(std::string_view s) override {
    // One entry per call: the tests count entries as frames, so a frame sent in several pieces
    // would fail them.
    writes.emplace_back(s);
    return {};
  }
  base::Result<size_t> read(char*, size_t) override { return size_t{0}; }
  // This object is the output side. A menu that read its keys from here would get an error instead
  // of an empty answer.
  base::Result<InputRecord> readInputRecord() override { return base::fail("not the input"); }
  base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds) override {
    return base::fail("not the input");
  }
  bool rewindLines(int lines) override {
    // Logged in the same list as the text, so the order of rewinds and frames can be checked.
    writes.push_back("<rewind " + std::to_string(lines) + ">");
    return true;
  }

  // The starting mode lacks the virtual-terminal flag. Switching that on gives 0x0007, so a menu
  // that cleans up after itself records 0x0007 and then 0x0003.
  uint32_t mode = 0x0003;
  bool refuse_vt = false;  // an older console host: no virtual-terminal processing
  std::vector<uint32_t> modes_set;
  platform::WindowSize size;
  std::vector<std::string> writes;
};

// A coloured console of 61 columns.
class MenuLoop : public testing_support::ColorEnvTest {
 protected:
  std::shared_ptr<FakeTerminal> in_ = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<ResizableConsole> out_ = std::make_shared<ResizableConsole>(61, 30);
  // Members are initialised in the order they are declared, so the UI has to stay below the two
  // terminals it is built from.
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(in_, out_);
};

// The redraw: to the start of the line, up over the last text, clear below, new text.
std::string redraw(const std::string& previous, const std::string& next) {
  // A frame ends with a line break, which leaves the cursor on the line below it. The number of
  // breaks is therefore the number of lines to go up to reach its first line.
  auto n = std::count(previous.begin(), previous.end(), '\n');
  return "\r\x1b[" + std::to_string(n) + "A\x1b[J" + next;
}

TEST_F(MenuLoop, RedrawsInPlaceOnlyWhenTheTextChanges) {
  // Eight records, three of which change the text: Down, "j" and Enter. Key releases, a key
  // without a character, a window event with an unchanged size and a capital "J" must be read
  // without writing anything.
  in_->records = {keyDown(kVkDown), keyUp(kVkDown), keyDown(16), windowEvent(), keyDown('J', u'J'),
                  keyDown('J', u'j'), keyUp('J', u'j'), keyDown(kVkEnter, u'\r')};
  auto got = ui::selectMenu(*ui_, "选择模型", {"m-0", "m-1", "m-2"}, {"a", "b", "c"}, "a");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "c");
  EXPECT_TRUE(in_->records.empty());

  // What the user saw: the menu laid out for a 61-column console, coloured, and one
  // redraw per change.
  menuState m;
  m.title = "选择模型";
  m.labels = {"m-0", "m-1", "m-2"};
  m.values = {"a", "b", "c"};
  // One cell less than the console's 61 columns, as the window message does it.
  m.width = 60;
  m.height = 30;
  m.color = true;
  std::vector<std::string> frames = {m.View()};
  // Replays the keys that count through the state alone; "j" moves as Down does, so the second
  // step can be named "down" here.
  for (const char* key : {"down", "down", "enter"}) {
    m = press(m, key);
    frames.push_back(m.View());
  }
  std::vector<std::string> want = {frames[0]};
  for (size_t i = 1; i < frames.size(); ++i) want.push_back(redraw(frames[i - 1], frames[i]));
  EXPECT_EQ(out_->writes, want);
  EXPECT_EQ(frames.back(), "  \x1b[32m✓ 选择模型：\x1b[0m\n  m-2\n");

  // The first mode is the one set for the menu, the second the one put back when it ends. Exactly
  // two entries also show that the window event did not set the mode again.
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
  EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));
}

TEST_F(MenuLoop, FollowsTheWindowWhenItIsResized) {
  in_->records = {windowEvent(), keyDown(kVkEsc, 0x1b)};
  out_->size = {100, 40};
  // The console input, shrinking the window to 10 columns just before the window event is
  // read. The event's own size (the buffer's) must not be used.
  struct Resizer final : platform::TermFile {
    std::shared_ptr<FakeTerminal> in;
    std::shared_ptr<ResizableConsole> out;
    base::Result<uint32_t> consoleMode() const override { return in->consoleMode(); }
    base::Status setConsoleMode(uint32_t m) override { return in->setConsoleMode(m); }
    // The input reports no size, so the new layout can come only from the output console.
    std::optional<platform::WindowSize> windowSize() const override { return std::nullopt; }
    base::Status write(std::string_view) override { return {}; }
    base::Result<size_t> read(char*, size_t) override { return size_t{0}; }
    base::Result<InputRecord> readInputRecord() override { return base::fail("the menu waits in steps"); }
    base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds timeout) override {
      // Two records left means that the window event has not been handed out yet. The resize falls
      // between the first frame and that event, and repeating it would change nothing.
      if (in->records.size() == 2) out->size = {10, 30};
      return in->waitInputRecord(timeout);
    }
  };
  auto resizer = std::make_shared<Resizer>();
  resizer->in = in_;
  resizer->out = out_;
  auto u = ui::makeUI(resizer, out_);
  auto got = ui::selectMenu(*u, "选择模型", {"m-0", "m-1"}, {"a", "b"}, "b");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  // The first frame, one new layout and the cancellation. The first has the long footer, since 100
  // columns give a layout of 99.
  ASSERT_EQ(out_->writes.size(), 3u);
  EXPECT_TRUE(hasLine(out_->writes[0], "  \x1b[90m↑/↓ 选择 · Enter 确认 · Esc 取消  2/2"));
  EXPECT_TRUE(out_->writes[1].ends_with("  \x1b[90m2 / 2\x1b[0m\n")) << "laid out again at 16 cells";
  // The second write is a redraw too. Its text starts after the three bytes that clear the screen,
  // and the lines of that text, not of the first frame, decide how far the last redraw goes up.
  EXPECT_EQ(out_->writes[2], redraw(out_->writes[1].substr(out_->writes[1].find("\x1b[J") + 3),
                                    "  \x1b[90m已取消\x1b[0m\n"));
}

// Two items share the value "1", so the returned value cannot show which was chosen; the confirmed
// label can. A default that matches no value, including an empty one, starts on the first item.
TEST_F(MenuLoop, StartsOnTheLastOccurrenceOfTheDefault) {
  struct Case {
    const char* def;
    const char* confirmed;
  } cases[] = {{"1", "third"}, {"2", "second"}, {"9", "first"}, {"", "first"}};
  for (const Case& c : cases) {
    in_->records = {keyDown(kVkEnter, u'\r')};
    // The cases share one console, so the text of the case before has to go.
    out_->writes.clear();
    auto got = ui::selectMenu(*ui_, "t", {"first", "second", "third"}, {"1", "2", "1"}, c.def);
    ASSERT_TRUE(got) << c.def;
    EXPECT_EQ(*got, c.def == std::string("2") ? "2" : "1") << c.def;
    ASSERT_FALSE(out_->writes.empty());
    EXPECT_TRUE(out_->writes.back().ends_with("\n  " + std::string(c.confirmed) + "\n")) << c.def;
  }
}

TEST_F(MenuLoop, KeysQueuedBeforeItShowsAreNotItsAnswer) {
  // The rest of a paste into the question before: a line break and a "q" already waiting
  // when the menu appears; the user's own Down and Enter come after.
  in_->records = {keyDown(kVkEnter, u'\r'), keyDown('Q', u'q'), keyDown(kVkDown), keyDown(kVkEnter, u'\r')};
  // Marks the first two of the four records as waiting when the input is discarded. Had they been
  // kept, Enter would have answered "1" at once; with them gone, Down and Enter give "2".
  in_->queued_at_discard = {2};
  auto got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "2");
  EXPECT_EQ(in_->discards, 1u);
}

// Each key comes after a Down, so the cancellation is seen from a changed menu, and an Enter
// follows that would confirm if the loop read on.
TEST_F(MenuLoop, CancelKeysReturnTheCancellation) {
  for (InputRecord key : {keyDown(kVkEsc, 0x1b), keyDown('Q', u'q'), keyDown('C', 3)}) {
    in_->records = {keyDown(kVkDown), key, keyDown(kVkEnter, u'\r')};
    out_->writes.clear();
    auto got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(base::errCanceled()));
    EXPECT_TRUE(out_->writes.back().ends_with("\x1b[J  \x1b[90m已取消\x1b[0m\n"));
    EXPECT_EQ(in_->records.size(), 1u) << "nothing is read after the menu ends";
  }
}

TEST_F(MenuLoop, ReadErrorLeavesTheBoxAndRestoresModes) {
  // After the one Down the input has nothing left and the next wait fails. That must reach the
  // caller as an error of its own, not as the user's cancellation, and still put both modes back.
  in_->records = {keyDown(kVkDown)};
  auto got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().is(base::errCanceled()));
  EXPECT_NE(out_->writes.back().find("╰"), std::string::npos) << "the box stays on screen";
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
  EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));
}

// Checks come before side effects: an empty menu, lists of different lengths and an input that is
// no console all fail with the screen and the modes untouched.
TEST_F(MenuLoop, RefusesBadMenusAndNonConsoleInputBeforeDrawing) {
  auto bad = ui::selectMenu(*ui_, "t", {}, {}, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "菜单配置无效");
  bad = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1"}, "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "菜单配置无效");
  EXPECT_TRUE(out_->writes.empty());
  EXPECT_TRUE(in_->modes_set.empty());

  auto piped = ui::makeUI(std::make_shared<FakeTerminal>(false), out_);
  auto got = ui::selectMenu(*piped, "t", {"a"}, {"1"}, "1");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(out_->writes.empty());
  EXPECT_TRUE(out_->modes_set.empty());
}

TEST_F(MenuLoop, RedrawsWithTheConsoleCallsOnlyWithoutVirtualTerminalProcessing) {
  // A console host that refuses escape sequences: the box is moved back with the
  // console's own calls, and nothing is switched on the output.
  out_->refuse_vt = true;
  in_->records = {keyDown(kVkDown), keyDown(kVkEnter, u'\r')};
  auto got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "2");
  // Five entries: the frame, a rewind and a frame for Down, then a rewind and the confirmation for
  // Enter. With escape sequences, movement and text share one write, which makes the same run
  // three entries further down.
  ASSERT_EQ(out_->writes.size(), 5u);
  auto n = std::count(out_->writes[0].begin(), out_->writes[0].end(), '\n');
  EXPECT_EQ(out_->writes[1], "<rewind " + std::to_string(n) + ">");
  // The first escape in the frame is a colour, so no cursor sequence comes before it.
  EXPECT_EQ(out_->writes[2].find('\x1b'), out_->writes[2].find("\x1b[36m")) << "no cursor movement";
  EXPECT_EQ(out_->writes[3].substr(0, 8), "<rewind ");
  // The attempt to switch the mode was refused, so there is nothing to restore either.
  EXPECT_TRUE(out_->modes_set.empty());

  // Where the output already interprets them (the handle switched it on at start), the
  // sequences are used and the mode is left as it is.
  out_->refuse_vt = false;
  out_->mode = 0x0007;
  out_->writes.clear();
  in_->records = {keyDown(kVkDown), keyDown(kVkEnter, u'\r')};
  got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_TRUE(got);
  ASSERT_EQ(out_->writes.size(), 3u);
  // The new text is taken from the write itself; what is compared is the part before it, whose
  // line count must come from the frame before.
  EXPECT_EQ(out_->writes[1], redraw(out_->writes[0], out_->writes[1].substr(out_->writes[1].find("\x1b[J") + 3)));
  EXPECT_TRUE(out_->modes_set.empty());
}

TEST_F(MenuLoop, EndsWhenTheRunIsCancelled) {
  // A console event cancels the run while the menu waits for a key: the menu ends with the
  // run's reason within one wait, and the modes are back.
  base::Context run = base::Context::background().withCancel();
  ui_->ctx = run;
  in_->live = true;
  // The run is cancelled through this variable while the menu looks at the UI's context, so the
  // two must share their state.
  in_->pauses.push_back({0, [&] { run.cancel(base::errCanceled()); }});
  auto got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
  EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));

  // A run that has already ended draws nothing.
  out_->writes.clear();
  // The UI still holds the cancelled context; clearing both logs lets the empty checks below speak
  // for the second call alone.
  in_->modes_set.clear();
  got = ui::selectMenu(*ui_, "t", {"a", "b"}, {"1", "2"}, "1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(out_->writes.empty());
  EXPECT_TRUE(in_->modes_set.empty());
}

TEST_F(MenuLoop, WithoutWindowSizeUsesTheOutputWidthAndNoColourOnAPipe) {
  auto pipe = std::make_shared<FakeTerminal>(false);  // no console mode, no size
  auto u = ui::makeUI(in_, pipe);
  in_->records = {keyDown(kVkEnter, u'\r')};
  auto got = ui::selectMenu(*u, "t", {"a"}, {"1"}, "1");
  ASSERT_TRUE(got);
  EXPECT_EQ(pipe->written.find("\x1b[0m"), std::string::npos) << "no colour";
  std::vector<std::string> ls = fullLines(pipe->written);
  ASSERT_GE(ls.size(), 2u);
  EXPECT_EQ(ui::textWidth(ls[1]), 76) << "78 cells assumed";
}

}  // namespace
