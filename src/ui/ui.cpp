/*
 * Lays text out for the terminal in styled lines and boxes, and builds the handle that does it.
 * Text is wrapped in cells first and painted afterwards, then goes out through write(). Window
 * width and colour are asked for again on each call, so a resized window counts from the next call
 * on. newUI() runs the set-up in a fixed order: pick the files, bind the handle to them, then
 * switch on escape processing, whose undo state the handle must own.
 */
#include "ui/ui.h"

#include <algorithm>

#include "base/strings.h"
#include "kcs_version.h"
#include "platform/env.h"
#include "ui/input.h"
#include "ui/text.h"

namespace ui {
namespace {

constexpr std::string_view kRule = "─";

}  // namespace

// The closing reset ends every style, so painted pieces are put side by side, not nested. The 8
// spare bytes cover the seven that the two escape sequences add around code and text.
std::string paint(std::string_view text, std::string_view code, bool color_on) {
  if (!color_on) return std::string(text);
  std::string out;
  out.reserve(text.size() + code.size() + 8);
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

// An unset TERM counts as capable; only the exact value "dumb" rules a console out.
bool outputTerminal(const platform::TermFile* w) {
  if (w == nullptr || !w->consoleMode()) return false;
  auto term = platform::getEnv("TERM");
  return !(term && *term == "dumb");
}

// One column stays free: 80 columns give 79, 120 are capped to 88, 9 give 8. A reported width of 8
// or less is treated as unknown and gives 78, so callers can subtract small margins.
int outputWidth(const platform::TermFile* w) {
  if (w == nullptr) return 78;
  auto size = w->windowSize();
  if (!size || size->columns <= 8) return 78;
  return std::min(size->columns - 1, 88);
}

bool UI::color() const {
  // Only the presence of NO_COLOR is tested, not its value.
  if (platform::getEnv("NO_COLOR")) return false;
  return outputTerminal(out.get());
}

void UI::write(std::string_view text) const {
  if (out) (void)out->write(text);
}

void UI::say(std::string_view text) const {
  // Text and line break are joined first so that they go out in one write.
  std::string s(text);
  s += '\n';
  write(s);
}

void UI::paragraph(std::string_view text, std::string_view code) const {
  int w = outputWidth(out.get());
  bool on = color();
  // The limit leaves room for the two-space indent added below and two cells at the right.
  std::string wrapped = wrapText(text, w - 4);
  std::string buf;
  size_t start = 0;
  for (;;) {
    size_t nl = wrapped.find('\n', start);
    std::string_view piece = std::string_view(wrapped).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    buf += "  ";
    // Each piece gets its own style and reset, so the indent and the line break stay unstyled.
    buf += paint(piece, code, on);
    buf += '\n';
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  write(buf);
}

void UI::heading(std::string_view title) const {
  int w = outputWidth(out.get());
  say("");
  paragraph(title, style::kHeading);
  // The rule is at most as wide as paragraph()'s limit, so it is never wrapped: width 79 gives 54
  // cells, width 40 gives 36.
  paragraph(base::repeat(kRule, std::min(w - 4, 54)), style::kGrey);
}

void UI::pair(std::string_view label, std::string_view value) const {
  int w = outputWidth(out.get());
  bool on = color();
  // A value moved to its own line ends up four cells in: two from layoutWhole, two from the loop
  // below.
  std::string laid = layoutWhole(label, "  ", value, w - 4, 2);
  std::string buf;
  for (std::string_view piece : base::splitLines(laid)) {
    buf += "  ";
    buf += paint(piece, style::kNormal, on);
    buf += '\n';
  }
  write(buf);
}

void UI::sayWhole(std::string_view label, std::string_view value) const {
  // The separator is empty, so any space between caption and path has to be part of label.
  say(layoutWhole(label, "", value, outputWidth(out.get()), 2));
}

void UI::step(int /*number*/, std::string_view title, std::string_view detail) const {
  heading(title);
  if (!detail.empty()) paragraph(detail, style::kGrey);
}

void UI::status(std::string_view kind, std::string_view text) const {
  // Any kind not matched below keeps the grey dot.
  std::string_view glyph = "·", code = style::kGrey;
  if (kind == "ok") {
    glyph = "✓", code = style::kGreen;
  } else if (kind == "busy") {
    glyph = "…", code = style::kCyan;
  } else if (kind == "warn") {
    glyph = "!", code = style::kYellow;
  }
  std::string line(glyph);
  line += "  ";
  line += text;
  paragraph(line, code);
}

void UI::welcome(std::string_view platform) const {
  int w = outputWidth(out.get());
  constexpr std::string_view banner = " Kestrune · Codex CLI 自动部署";
  constexpr std::string_view version = "v" KCS_VERSION " ";
  int bw = textWidth(banner), vw = textWidth(version);
  say("");
  // Without room for both texts and at least one space between them, they go on separate lines.
  if (bw + vw + 1 > w - 4) {
    paragraph(banner, style::kBanner);
    paragraph(version, style::kGrey);
  } else {
    std::string bar(banner);
    // Padding is counted in cells, not bytes, as the Chinese characters take two cells each. The
    // banner is 30 cells; with a version of 8 and width 79 the gap is 37, making a bar of 75.
    bar += std::string(static_cast<size_t>(std::max(w - bw - vw - 4, 1)), ' ');
    bar += version;
    std::string line = "  " + paint(bar, style::kBanner, color()) + "\n";
    write(line);
  }
  paragraph(platform, style::kGrey);
  paragraph("几步完成安装，随后即可在终端使用 Codex。", style::kNormal);
}

void UI::summary(const std::vector<std::string>& lines) const {
  std::vector<SummaryRow> rows;
  rows.reserve(lines.size());
  // An empty value makes summaryRows() add no separator, and the line wraps as plain text.
  for (const std::string& l : lines) rows.push_back(SummaryRow{l, "", false});
  summaryRows(rows);
}

void UI::summaryRows(const std::vector<SummaryRow>& rows) const {
  int w = outputWidth(out.get());
  bool on = color();
  // With indent and corners the frame ends at cell w - 2. Content gets w - 10, leaving two spaces
  // inside each border: at width 79 the rule is 73 cells and the content at most 69.
  std::string rule = base::repeat(kRule, w - 6);
  say("");
  std::string buf = "  " + paint("╭" + rule + "╮", style::kGreen, on) + "\n";
  std::string border = paint("│", style::kGreen, on);
  for (const SummaryRow& r : rows) {
    std::string laid;
    if (r.whole) {
      laid = layoutWhole(r.label, "  ", r.value, w - 10, 2);
    } else {
      std::string text = r.label;
      if (!r.value.empty()) text += "  " + r.value;
      laid = wrapText(text, w - 10);
    }
    for (std::string_view piece : base::splitLines(laid)) {
      int width = textWidth(piece);
      buf += "  ";
      buf += border;
      buf += "  ";
      buf += piece;
      // A whole value wider than the box runs on without the right border, which would
      // only land inside the soft-wrapped rest and stick to the path when it is selected.
      if (!r.whole || width <= w - 10) {
        // The clamp matters in very narrow windows, where w - 10 falls below 1 and text comes back
        // unwrapped: a negative count would turn into a huge size_t.
        buf += std::string(static_cast<size_t>(std::max(w - width - 8, 0)), ' ');
        buf += border;
      }
      buf += '\n';
    }
  }
  buf += "  " + paint("╰" + rule + "╯", style::kGreen, on) + "\n";
  write(buf);
}

TerminalFiles setupTerminal() {
  TerminalFiles f{platform::standardInput(), platform::standardOutput()};
  if (!f.input || !f.input->consoleMode()) {
    if (auto con = platform::openConsoleInput()) f.input = std::move(con);
  }
  // This test follows the input's replacement on purpose: output is redirected to the console only
  // if the input is one by now. If opening fails, the handle picked first stays.
  if (f.input && f.input->consoleMode() && (!f.output || !f.output->consoleMode())) {
    if (auto con = platform::openConsoleOutput()) f.output = std::move(con);
  }
  return f;
}

std::unique_ptr<UI> makeUI(std::shared_ptr<platform::TermFile> input,
                           std::shared_ptr<platform::TermFile> output) {
  auto ui = std::make_unique<UI>();
  // The reader takes its copy of the pointer before input is moved into the handle.
  ui->reader = BufferedReader(input, 4096);
  ui->out = std::move(output);
  ui->input = std::move(input);
  ui->interactive = ui->input && ui->input->consoleMode().has_value();
  configureConsoleInput(*ui);
  // The lambdas hold a bare pointer to the handle. It stays valid because UI cannot be copied and
  // moving the unique_ptr leaves the object where it is.
  const UI* self = ui.get();
  // consoleLine is set, if at all, by configureConsoleInput(), so that call has to come first.
  if (ui->consoleLine) {
    ui->secret = [self] { return self->consoleLine(true); };
  } else {
    // Without a console the answer cannot be hidden; it is read as a plain line.
    ui->secret = [self] { return line(*self, ""); };
  }
  return ui;
}

std::unique_ptr<UI> newUI() {
  auto files = setupTerminal();
  auto ui = makeUI(std::move(files.input), std::move(files.output));
  enableEscapes(*ui);
  return ui;
}

void enableEscapes(UI& ui) {
  constexpr uint32_t want = platform::consolemode::kProcessedOutput | platform::consolemode::kVirtualTerminalProcessing;
  if (ui.out == nullptr || !ui.out->consoleMode()) return;
  // Moving the guard into the handle keeps the mode on beyond this function; a failure is ignored
  // and leaves outputMode as it was.
  if (auto vt = platform::ConsoleModeGuard::add(ui.out, want)) ui.outputMode = std::move(*vt);
}

}  // namespace ui
