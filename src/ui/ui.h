// The terminal handle: everything the tool shows goes through one UI, made once at start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/terminal.h"
#include "ui/reader.h"

namespace ui {

// Style codes (SGR parameters) of the interface.
namespace style {
inline constexpr std::string_view kHeading = "1;36";
inline constexpr std::string_view kGrey = "90";
inline constexpr std::string_view kGreen = "32";
inline constexpr std::string_view kCyan = "36";
inline constexpr std::string_view kYellow = "33";
inline constexpr std::string_view kBanner = "1;30;106";
inline constexpr std::string_view kSelectedDetail = "30;106";
inline constexpr std::string_view kNormal = "0";
}  // namespace style

// One row of the summary box: a caption and its value. A whole value (a path) is never
// broken: when it does not fit beside its caption it gets a row of its own, and when it
// is wider than the box that row runs on past the border.
struct SummaryRow {
  std::string label;
  std::string value;
  bool whole = false;
};

// The handle is made once and lives at one address for the whole run: the line readers
// bound into it refer back to it.
struct UI {
  UI() = default;
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  mutable BufferedReader reader;                // plain line input when not a console
  std::shared_ptr<platform::TermFile> out;      // all output
  std::shared_ptr<platform::TermFile> input;    // console input or standard input; may be null
  std::function<base::Result<std::string>()> secret;                   // a line read unseen
  std::function<base::Result<std::string>(bool masked)> consoleLine;  // set only on a console
  bool interactive = false;

  // The run's context: reads from the console end when it does.
  base::Context ctx = base::Context::background();

  // Virtual-terminal processing switched on for the output console by newUI; the mode it
  // found is put back when the handle goes, or at restoreConsole().
  platform::ConsoleModeGuard outputMode;
  void restoreConsole() { outputMode.restore(); }

  // Whether styles are applied to output.
  bool color() const;

  void say(std::string_view text) const;
  void paragraph(std::string_view text, std::string_view code) const;
  void heading(std::string_view title) const;
  // A labelled line whose value (a path) stays whole: beside the label when it fits, else
  // on the next line, indented, unbroken.
  void pair(std::string_view label, std::string_view value) const;
  // An unindented line of a caption directly followed by a path, kept whole the same way.
  void sayWhole(std::string_view label, std::string_view value) const;
  void step(int number, std::string_view title, std::string_view detail) const;
  void status(std::string_view kind, std::string_view text) const;
  void welcome(std::string_view platform) const;
  void summary(const std::vector<std::string>& lines) const;
  void summaryRows(const std::vector<SummaryRow>& rows) const;

  // Writes raw text to out, ignoring write errors as every output operation does.
  void write(std::string_view text) const;
};

struct TerminalFiles {
  std::shared_ptr<platform::TermFile> input;
  std::shared_ptr<platform::TermFile> output;
};

// Picks the files: the standard handles, or the process's console when the standard
// input or output is redirected while a console is there.
TerminalFiles setupTerminal();

// Builds a handle over the given files (newUI uses the ones setupTerminal picks).
std::unique_ptr<UI> makeUI(std::shared_ptr<platform::TermFile> input,
                           std::shared_ptr<platform::TermFile> output);
// The real terminal: also asks the output console to interpret escape sequences (older
// console hosts print them literally otherwise); the handle undoes that when it goes.
std::unique_ptr<UI> newUI();

// Switches on escape-sequence processing (and processed output) on ui.out when it is a
// console that has them off; ui.outputMode holds what to put back.
void enableEscapes(UI& ui);

// Binds the console line editor when the input is a console; defined with line input.
void configureConsoleInput(UI& ui);

// Whether escape sequences may be written to w: a console, and TERM is not "dumb".
bool outputTerminal(const platform::TermFile* w);
// Usable line width of w in cells, between 8 and 88; 78 when unknown.
int outputWidth(const platform::TermFile* w);

// text in the given style, or the bare text when colour is off.
std::string paint(std::string_view text, std::string_view code, bool color_on);

}  // namespace ui
