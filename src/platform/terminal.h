// The terminal files the interface reads and writes: the standard handles and the
// process's console ("CONIN$"/"CONOUT$").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace platform {

struct WindowSize {
  int columns = 0;  // of the visible window, not the screen buffer
  int rows = 0;
};

// One key or window-size event from the console input queue.
struct InputRecord {
  enum class Type { kKey, kWindowSize, kMouse, kOther };
  Type type = Type::kOther;
  // Key events.
  bool key_down = false;
  uint16_t repeat_count = 0;
  uint16_t virtual_key = 0;
  char16_t unit = 0;              // one UTF-16 code unit, 0 when the key types nothing
  uint32_t control_state = 0;     // modifier and lock flags as the console reports them
  // Window-size events.
  WindowSize size;
  // Mouse events.
  int mouse_x = 0, mouse_y = 0;
  uint32_t mouse_buttons = 0, mouse_flags = 0;
};

// Console mode flags the interface uses, with the console's own values.
namespace consolemode {
inline constexpr uint32_t kProcessedInput = 0x0001;
inline constexpr uint32_t kLineInput = 0x0002;
inline constexpr uint32_t kEchoInput = 0x0004;
inline constexpr uint32_t kWindowInput = 0x0008;
inline constexpr uint32_t kMouseInput = 0x0010;
inline constexpr uint32_t kQuickEditMode = 0x0040;
inline constexpr uint32_t kExtendedFlags = 0x0080;
inline constexpr uint32_t kVirtualTerminalInput = 0x0200;
inline constexpr uint32_t kProcessedOutput = 0x0001;
inline constexpr uint32_t kVirtualTerminalProcessing = 0x0004;
}  // namespace consolemode

// An open terminal file. The Win32 implementation wraps a file or console handle; tests
// use a scripted fake with the same behaviour.
class TermFile {
 public:
  virtual ~TermFile() = default;

  // The console mode, or nothing when the file is not a console (redirected).
  virtual std::optional<uint32_t> consoleMode() const = 0;
  virtual bool setConsoleMode(uint32_t mode) = 0;
  // The visible window of the console this file writes to, when it reports one.
  virtual std::optional<WindowSize> windowSize() const = 0;

  // Writes UTF-8 text: on a console as characters, elsewhere as the raw bytes.
  virtual base::Status write(std::string_view utf8) = 0;
  // Reads raw bytes; 0 means end of input.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
  // Reads one console input record, waiting for it.
  virtual base::Result<InputRecord> readInputRecord() = 0;

  // Moves the cursor to the start of the line `lines` lines above the current one and
  // blanks everything from there to the end of the window, with the console's own
  // calls. False when this file cannot do that (not a console); the caller then uses
  // escape sequences.
  virtual bool rewindLines(int /*lines*/) { return false; }
};

// The process's standard handles. The objects live as long as the process; their
// handles are never closed.
std::shared_ptr<TermFile> standardInput();
std::shared_ptr<TermFile> standardOutput();
std::shared_ptr<TermFile> standardError();

// Opens "CONIN$" or "CONOUT$" for reading and writing; nothing when that fails.
std::shared_ptr<TermFile> openConsoleInput();
std::shared_ptr<TermFile> openConsoleOutput();

}  // namespace platform
