// Line and key input on the terminal handle.
//
// On a console, lines are read by a small editor of our own over raw key events, so that
// it can mask a key, react to Esc and Ctrl+C, and echo Chinese text by its cell width.
// Elsewhere plain lines come from the buffered reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/terminal.h"
#include "ui/ui.h"

namespace ui {

// Console input modes. Both leave processed input, line input, echo, quick edit, mouse
// and virtual-terminal input off: Ctrl+C arrives as the character 3 instead of ending the
// process, and the console echoes nothing by itself.
inline constexpr uint32_t kLineEditorMode = platform::consolemode::kExtendedFlags;
inline constexpr uint32_t kMenuInputMode = platform::consolemode::kExtendedFlags | platform::consolemode::kWindowInput;

// Shown when a paste brought more than one line into a one-line question.
inline constexpr std::string_view kPasteRestDropped = "已忽略粘贴内容中的换行后部分";

// Drops what is already waiting in the input console (keys typed ahead, the rest of a
// paste), so that the question about to appear is answered only by keys that come after
// it; the number of key presses dropped. Nothing to do when the input is not a console:
// answers piped in are the answers.
size_t discardTypedAhead(const UI& ui);

// The editor holds at most this many code points; further characters are dropped.
inline constexpr size_t kMaxLineCodePoints = 4096;

// Writes the prompt and reads one line, without surrounding white space. End of input on
// a non-console input is a cancellation, even after some characters.
base::Result<std::string> line(const UI& ui, std::string_view prompt);

// Asks for an API key, hidden on a console, until one that looks like a key is given.
// Any failure to read ends the question with errCanceled.
base::Result<std::string> key(const UI& ui);

// How long a console read waits before it looks at the run's context again.
inline constexpr std::chrono::milliseconds kInputPoll{100};

// The input console switched to another mode. Dropping it switches the console back (as
// does restore(), earlier).
struct ConsoleInput {
  std::shared_ptr<platform::TermFile> console;
  platform::ConsoleModeGuard mode;
  void restore() { mode.restore(); }
};

// Switches the console of ui.input to mode. When the mode cannot be read or set, the
// system's error.
base::Result<ConsoleInput> consoleInputMode(const UI& ui, uint32_t mode);

// The console line editor: reads key events up to Enter. Esc and Ctrl+C give errCanceled,
// as does the end of the run's context (ui.ctx). Every way out writes a line break and
// restores the console mode.
base::Result<std::string> readConsoleLine(const UI& ui, bool masked);

}  // namespace ui
