#include "ui/input.h"

#include "base/canceled.h"
#include "base/strings.h"

namespace ui {

base::Result<std::string> line(const UI& ui, std::string_view prompt) {
  ui.write(prompt);
  if (ui.consoleLine) {
    auto text = ui.consoleLine(false);
    if (!text) return text;
    return std::string(base::trimSpace(*text));
  }
  bool eof = false;
  auto text = ui.reader.readLine(eof);
  // A line without its line break means the input ended: the answer is incomplete.
  if (!text || eof) return base::fail(base::errCanceled());
  return std::string(base::trimSpace(*text));
}

// The console line editor is bound by the input editor; without it, lines are read from
// the buffered reader.
void configureConsoleInput(UI&) {}

}  // namespace ui
