/*
 * Turns download state into finished strings and hands them to the UI, one write per status line
 * or panel. The progress bar is formatted first and then goes through the status-line function,
 * which decides between overwriting the current terminal line and appending a new one. Nothing is
 * remembered between calls: the output width is asked for each time, so callers pass full totals
 * rather than increments.
 */
#include "runtime/download_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"
#include "ui/text.h"

namespace setup {

std::string downloadProbeFrame(int count) {
  static constexpr std::string_view kFrames[] = {"◐", "◓", "◑", "◒"};
  // The second modulo keeps the index in 0..3 for negative counts: -1 % 4 is -1 in C++, and (-1 +
  // 4) % 4 gives 3.
  return std::string(kFrames[((count % 4) + 4) % 4]);
}

void downloadLine(const ui::UI& w, std::string_view text, std::string_view style, bool endLine) {
  const int width = ui::outputWidth(w.out.get());
  // Built by appending: GCC 12 warns wrongly (-Wrestrict) about "  " + string at -O3.
  std::string line = "  ";
  // Indent 2 plus at most width - 3 leaves the last column free, since a wrapped line could not be
  // overwritten by "\r". Cutting comes before painting, so colour codes are neither counted nor
  // split.
  line += ui::truncateText(text, width - 3, "");
  if (ui::outputTerminal(w.out.get())) {
    if (w.color()) line = ui::paint(line, style, true);
    // Blank the whole line first: the previous text may have been longer.
    std::string out = "\r";
    out.append(static_cast<size_t>(std::max(width, 0)), ' ');
    out += "\r";
    out += line;
    if (endLine) out += "\n";
    w.write(out);
    return;
  }
  line += "\n";
  w.write(line);
}

void downloadProgress(const ui::UI& w, int64_t done, int64_t total, std::chrono::nanoseconds elapsed,
                      std::optional<int64_t> fetched) {
  double percent = 0;
  // A total below 1 stays at 0 percent instead of dividing by zero.
  if (total >= 1) percent = std::min(static_cast<double>(done) * 100 / static_cast<double>(total), 100.0);
  const int width = ui::outputWidth(w.out.get());
  const int cells = width < 60 ? 10 : 24;
  // 30 of 120 MB is 25 percent: 6 of 24 cells, or 2 of 10 on a narrow terminal, as fractions are
  // dropped.
  const int filled = std::clamp(static_cast<int>(percent * cells / 100), 0, cells);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // The 1 ms floor avoids dividing by zero on an immediate first redraw. With 30 MB done but 10 MB
  // fetched in 5 s, this gives 2.00 MB/s.
  const double speed = static_cast<double>(std::max<int64_t>(fetched.value_or(done), 0)) / std::max(seconds, 0.001) / 1000000;
  std::string text = fmt::format("[{}{}] {:3d}%  {:.2f} MB/s", base::repeat("█", filled),
                                 base::repeat("░", cells - filled), static_cast<int>(percent), speed);
  if (width >= 75)
    text += fmt::format("  {:.1f}/{:.1f} MB", static_cast<double>(done) / 1000000, static_cast<double>(total) / 1000000);
  downloadLine(w, text, "36", false);
}

void downloadPanel(const ui::UI& w, int64_t size) {
  // The indent and the two borders take the 4 columns subtracted: 80 columns give the cap of 64,
  // 40 give 36.
  const int n = std::max(std::min(ui::outputWidth(w.out.get()) - 4, 64), 16);
  const bool color = w.color();
  std::string out = "\n";
  auto bordered = [&](std::string_view left, std::string_view right, std::string_view style) {
    std::string b(left);
    b += base::repeat("─", n);
    b += right;
    out += "  ";
    out += ui::paint(b, style, color);
    out += "\n";
  };
  bordered("╭", "╮", "36");
  auto row = [&](std::string_view text, std::string_view style) {
    std::string wrapped = ui::wrapText(text, n - 4);
    size_t start = 0;
    for (;;) {
      size_t nl = wrapped.find('\n', start);
      std::string_view l =
          std::string_view(wrapped).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Columns are counted, not bytes, so the right border lines up after Chinese text. With n =
      // 64 and text 12 wide, 2 + 12 + 50 matches the 64 dashes.
      int fill = std::max(n - ui::textWidth(l) - 2, 0);
      std::string r = "│  ";
      r += l;
      r.append(static_cast<size_t>(fill), ' ');
      r += "│";
      out += "  ";
      out += ui::paint(r, style, color);
      out += "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  };
  row("Kestrune · Codex CLI 自动部署", "36");
  row("", "90");
  row("下载 Codex CLI", "0");
  row(fmt::format("约 {:.0f} MB · 自动下载并安装", static_cast<double>(size) / 1000000), "90");
  bordered("╰", "╯", "90");
  out += "\n";
  w.write(out);
}

}  // namespace setup
