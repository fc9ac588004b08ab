// The terminal files the interface reads and writes: the standard handles and the
// process's console ("CONIN$"/"CONOUT$").
#pragma once

#include <chrono>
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
  // Where the window's top-left cell lies in the screen buffer; mouse positions arrive in
  // buffer cells and are made relative to the window with these.
  int left = 0;
  int top = 0;
};

// One key, mouse or window-size event from the console input queue.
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
  // Mouse events, in screen-buffer cells, with the console's button and event flags.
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

// Modifier flags of a key or mouse event (dwControlKeyState).
namespace keystate {
inline constexpr uint32_t kRightAlt = 0x0001;
inline constexpr uint32_t kLeftAlt = 0x0002;
inline constexpr uint32_t kRightCtrl = 0x0004;
inline constexpr uint32_t kLeftCtrl = 0x0008;
inline constexpr uint32_t kShift = 0x0010;
}  // namespace keystate

// Button and event flags of a mouse event.
namespace mouse {
inline constexpr uint32_t kLeftButton = 0x0001;    // FROM_LEFT_1ST_BUTTON_PRESSED
inline constexpr uint32_t kRightButton = 0x0002;   // RIGHTMOST_BUTTON_PRESSED
inline constexpr uint32_t kMiddleButton = 0x0004;  // FROM_LEFT_2ND_BUTTON_PRESSED
inline constexpr uint32_t kMoved = 0x0001;         // MOUSE_MOVED
inline constexpr uint32_t kDoubleClick = 0x0002;
inline constexpr uint32_t kWheeled = 0x0004;
inline constexpr uint32_t kHWheeled = 0x0008;
}  // namespace mouse

// An open terminal file. The Win32 implementation wraps a file or console handle; tests
// use a scripted fake with the same behaviour.
class TermFile {
 public:
  virtual ~TermFile() = default;

  // The console mode; the system's error when the file is not a console (redirected).
  virtual base::Result<uint32_t> consoleMode() const = 0;
  virtual base::Status setConsoleMode(uint32_t mode) = 0;
  // The visible window of the console this file writes to, when it reports one.
  virtual std::optional<WindowSize> windowSize() const = 0;

  // Writes UTF-8 text: on a console as characters, elsewhere as the raw bytes.
  virtual base::Status write(std::string_view utf8) = 0;
  // Reads raw bytes; 0 means end of input.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
  // Reads one console input record, waiting for it as long as it takes.
  virtual base::Result<InputRecord> readInputRecord() = 0;
  // Reads one console input record if one arrives within timeout; nothing when none did.
  // Screens that also watch queues and contexts wait in short steps with this.
  virtual base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds timeout) = 0;

  // Drops every console input record queued now (keys typed ahead, the rest of a paste)
  // and tells how many of them were keys pressed; 0 for a file that is not a console.
  virtual base::Result<size_t> discardInput() { return size_t{0}; }

  // Moves the cursor to the start of the line `lines` lines above the current one and
  // blanks everything from there to the end of the window, with the console's own
  // calls. False when this file cannot do that (not a console). Only for consoles that
  // cannot interpret escape sequences.
  virtual bool rewindLines(int /*lines*/) { return false; }
};

// The error the system gives for a console call on a file that is missing altogether.
base::Error missingConsoleError();

// A console's mode switched for a while: the guard puts back the mode it found when it is
// dropped (or earlier, with restore). Guards nest: each restores what it found.
class ConsoleModeGuard {
 public:
  ConsoleModeGuard() = default;
  ConsoleModeGuard(ConsoleModeGuard&& o) noexcept;
  ConsoleModeGuard& operator=(ConsoleModeGuard&& o) noexcept;
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;
  ~ConsoleModeGuard() { restore(); }

  // Switches f to mode. Reading or setting the mode can fail: the system's error.
  static base::Result<ConsoleModeGuard> set(std::shared_ptr<TermFile> f, uint32_t mode);
  // Switches f to its current mode plus flags; when they are all on already nothing is
  // changed and nothing will be restored.
  static base::Result<ConsoleModeGuard> add(std::shared_ptr<TermFile> f, uint32_t flags);

  // Puts the saved mode back now; later calls (and the destructor) do nothing.
  void restore() noexcept;
  // Whether a mode is still to be put back.
  bool active() const { return f_ != nullptr; }
  // The mode found when the guard was made.
  uint32_t saved() const { return saved_; }

 private:
  ConsoleModeGuard(std::shared_ptr<TermFile> f, uint32_t saved) : f_(std::move(f)), saved_(saved) {}
  std::shared_ptr<TermFile> f_;
  uint32_t saved_ = 0;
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
