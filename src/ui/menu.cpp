/*
 * Shows a single-choice menu in a drawn box and returns the value of the chosen item. selectLayout
 * checks and prepares the state, runMenu passes it to the program loop, and the final state is
 * turned into a value or a cancellation. Update answers a message with a changed copy of the
 * state, and View draws a state without altering it. Both take the number of visible items from
 * visibleRows, so a page jump matches what is on screen.
 */
#include "ui/menu.h"

#include <algorithm>

#include "base/canceled.h"
#include "base/strings.h"
#include "ui/text.h"

namespace ui {
namespace {

// The label's first line and the rest.
std::pair<std::string_view, std::string_view> splitLabel(std::string_view label) {
  size_t nl = label.find('\n');
  if (nl == std::string_view::npos) return {label, {}};
  return {label.substr(0, nl), label.substr(nl + 1)};
}

// The search resumes behind each match in the source, so a replacement that itself contains from,
// as in wrapIndented, is not replaced again. from must not be empty: it would match at the same
// place without end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out += s.substr(start, at - start);
    out += to;
    start = at + from.size();
  }
  out += s.substr(start);
  return out;
}

// Text wrapped to limit cells, each continuation line indented like the first.
std::string wrapIndented(std::string_view s, int limit) { return replaceAll(wrapText(s, limit), "\n", "\n  "); }

}  // namespace

// Rows taken by one item: its name, its description rows and a blank row. One described label
// gives every item the taller height, which lets visibleRows simply divide. A width of 0 means not
// known and counts as wide.
int menuState::itemHeight() const {
  if (compact) return 1;
  bool described = std::any_of(labels.begin(), labels.end(),
                               [](const std::string& l) { return l.find('\n') != std::string::npos; });
  if (!described) return 2;
  // A narrow box wraps descriptions onto a second row.
  return (width >= 1 && width <= 57) ? 4 : 3;
}

int menuState::visibleRows() const {
  const int items = static_cast<int>(labels.size());
  // An unknown height counts as 26 lines. With one-row descriptions that leaves (26 - 11) / 3 = 5
  // items; a compact menu has room for 18. At least one item stays visible however low the window
  // is.
  const int h = height > 0 ? height : 26;
  if (compact) return std::min(items, std::max(h - 8, 1));
  int rows = std::clamp((h - 11) / itemHeight(), 1, 7);
  return std::min(items, rows);
}

std::pair<menuState, Cmd> menuState::Update(const Msg& msg) const {
  menuState m = *this;
  if (const auto* ws = std::get_if<WindowSizeMsg>(&msg)) {
    // One column is held back, and the floor of 16 keeps the widths View derives by subtraction
    // positive: 10 cells inside the box, 6 for a name.
    if (ws->width > 0) m.width = std::max(ws->width - 1, 16);
    if (ws->height > 0) m.height = ws->height;
    return {std::move(m), Cmd::none()};
  }
  const auto* k = std::get_if<KeyMsg>(&msg);
  const int n = static_cast<int>(labels.size());
  // Without items the modulo below would divide by zero.
  if (k == nullptr || n == 0) return {std::move(m), Cmd::none()};
  const std::string& key = k->key;
  if (key == "down" || key == "j") {
    m.index = (index + 1) % n;
  } else if (key == "up" || key == "k") {
    // Adding n first keeps the remainder from going negative: with 4 items, up from 0 gives 3.
    m.index = (index - 1 + n) % n;
  } else if (key == "home") {
    m.index = 0;
  } else if (key == "end") {
    m.index = n - 1;
  } else if (key == "pgup") {
    // Paging stops at the ends, whereas the single steps wrap around.
    m.index = std::max(index - visibleRows(), 0);
  } else if (key == "pgdown") {
    m.index = std::min(index + visibleRows(), n - 1);
  } else if (key == "enter") {
    m.done = true;
    return {std::move(m), Cmd::quit()};
  } else if (key == "esc" || key == "q" || key == "ctrl+c") {
    m.aborted = true;
    return {std::move(m), Cmd::quit()};
  }
  return {std::move(m), Cmd::none()};
}

std::string menuState::View() const {
  const bool c = color;
  if (aborted) return "  " + paint("已取消", style::kGrey, c) + "\n";
  const int n = static_cast<int>(labels.size());
  if (n == 0) return "";
  const int cur = std::clamp(index, 0, n - 1);
  const int o = std::min(width > 0 ? width : 78, 88);
  // The box is indented by two and each bar takes a cell, so a row ends two cells short of o; with
  // no known width, o is 78 and inner is 72.
  const int inner = o - 6;

  if (done) {
    std::string label = replaceAll(labels[static_cast<size_t>(cur)], "\n", " · ");
    return "  " + paint("✓ " + title + "：", style::kGreen, c) + "\n  " + wrapIndented(label, std::max(o - 4, 8)) + "\n";
  }

  const std::string bar = paint("│", style::kCyan, c);
  std::string out;
  // One line inside the box: the text cut or filled to the inner width, the fill inside
  // the style so that a highlight spans the whole row.
  auto row = [&](std::string_view text, std::string_view code) {
    // Widths are counted in cells, not bytes, so that Chinese text keeps the right bar aligned.
    std::string cell = truncateText(text, inner, "…");
    cell += std::string(static_cast<size_t>(std::max(inner - textWidth(cell), 0)), ' ');
    out += "  " + bar + paint(cell, code, c) + bar + "\n";
  };

  out += "\n";
  std::string top = " " + truncateText(title, o - 10, "…") + " ";
  // The fill makes this border inner + 2 cells wide, like the rows: at o = 78 a 12-cell title
  // takes 14 with its spaces, and 2 + 14 + 57 + 1 = 74.
  out += "  " + paint("╭─" + top + base::repeat("─", std::max(o - textWidth(top) - 7, 0)) + "╮", style::kCyan, c) + "\n";
  row("", style::kNormal);

  const int rows = visibleRows();
  const int height = itemHeight();
  // Keeps the current item near the middle and stops at the list's end. Of 10 items with 5
  // visible, item 4 starts the window at 2 and item 9 starts it at 5; near the top the start falls
  // to 0.
  int first = std::min(n - rows, cur - rows / 2);
  if (first < 1) first = 0;
  for (int i = first; i < first + rows && i < n; ++i) {
    const bool current = i == cur;
    auto [name, description] = splitLabel(labels[static_cast<size_t>(i)]);
    row(std::string(" ") + (current ? "› " : "  ") + truncateText(name, o - 10, "…"),
        current ? style::kBanner : style::kNormal);
    if (height > 2) {
      // The pieces are views into wrapped, which must live as long as they do. Exactly height - 2
      // rows are drawn, blank ones included, so the items keep the height visibleRows reckoned
      // with; further lines are dropped.
      std::string wrapped = wrapText(description, o - 10);
      std::vector<std::string_view> lines = base::splitLines(wrapped);
      for (int j = 0; j < height - 2; ++j) {
        std::string_view piece = j < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(j)] : "";
        row("   " + std::string(piece), current ? style::kSelectedDetail : style::kGrey);
      }
    }
    if (height > 1) row("", style::kNormal);
  }

  auto [name, description] = splitLabel(labels[static_cast<size_t>(cur)]);
  // Compact rows carry names alone, so the current item's description appears once below the list.
  if (compact && !description.empty()) {
    row("", style::kNormal);
    row("   " + std::string(description), style::kGrey);
  }

  out += "  " + paint("╰" + base::repeat("─", inner) + "╯", style::kCyan, c) + "\n";
  const std::string position = std::to_string(cur + 1);
  const std::string count = std::to_string(n);
  // A narrow footer has no room for the position, which then gets a line of its own.
  std::string footer = o < 56 ? std::string("↑↓ 选择  Enter 确认  Esc 取消")
                              : "↑/↓ 选择 · Enter 确认 · Esc 取消  " + position + "/" + count;
  out += "  " + paint(truncateText(footer, o - 4, ""), style::kGrey, c) + "\n";
  if (o < 56) out += "  " + paint(position + " / " + count, style::kGrey, c) + "\n";
  // The row had to cut this name; show it whole under the box.
  if (textWidth(name) > inner) out += "  " + paint(wrapIndented(name, std::max(o - 4, 8)), style::kGrey, c) + "\n";
  return out;
}

LoopEnd<menuState> runMenu(const UI& ui, menuState menu) { return runProgram(ui, std::move(menu)); }

base::Result<std::string> selectLayout(const UI& ui, std::string_view def, menuState menu) {
  // The final index is used on values while the cursor moves over labels, so the two must have
  // equal length and at least one entry.
  if (menu.labels.empty() || menu.labels.size() != menu.values.size()) return base::fail("菜单配置无效");
  menu.width = outputWidth(ui.out.get());
  menu.color = ui.color();
  menu.index = 0;
  // Searches from the back, so the last of several equal values is preselected; with no match the
  // first item stays selected.
  for (size_t i = menu.values.size(); i-- > 0;) {
    if (menu.values[i] == def) {
      menu.index = static_cast<int>(i);
      break;
    }
  }
  auto [final_menu, status] = runMenu(ui, std::move(menu));
  // A failure of the loop keeps its own error; an ending without a confirmed choice becomes
  // errCanceled below.
  if (!status) return base::fail(status.error());
  if (final_menu.done && !final_menu.aborted) return final_menu.values[static_cast<size_t>(final_menu.index)];
  return base::fail(base::errCanceled());
}

base::Result<std::string> selectMenu(const UI& ui, std::string_view title, const std::vector<std::string>& labels,
                                     const std::vector<std::string>& values, std::string_view def) {
  menuState menu;
  menu.title = std::string(title);
  menu.labels = labels;
  menu.values = values;
  return selectLayout(ui, def, std::move(menu));
}

}  // namespace ui
