/*
 * Wraps Windows console and file handles so that the same calls serve a real console and
 * redirected input or output. Writing first asks for the console mode to choose between characters
 * and raw bytes. Input records are taken from the console's queue and translated into the portable
 * form, either blocking or with a time limit. Handles opened here by name are closed with their
 * object, while standard handles and those passed in are left open.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/utf.h"
#include "platform/wide.h"
#include "platform/handles_win32.h"
#include "platform/terminal.h"

namespace platform {
namespace {

class Win32TermFile final : public TermFile {
 public:
  // owned: close the handle with this object (CONIN$/CONOUT$); the standard handles
  // belong to the process.
  Win32TermFile(HANDLE h, bool owned) : h_(h), owned_(owned) {}
  ~Win32TermFile() override {
    if (owned_ && h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
  }

  base::Result<uint32_t> consoleMode() const override {
    // A process without a console can have a null standard handle; it gets the same error as
    // missingConsoleError() gives elsewhere.
    if (!valid()) return base::fail(missingConsoleError());
    DWORD mode = 0;
    if (!::GetConsoleMode(h_, &mode)) return base::fail(lastError());
    return mode;
  }

  base::Status setConsoleMode(uint32_t mode) override {
    if (!valid()) return base::fail(missingConsoleError());
    if (!::SetConsoleMode(h_, mode)) return base::fail(lastError());
    return {};
  }

  std::optional<WindowSize> windowSize() const override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!valid() || !::GetConsoleScreenBufferInfo(h_, &info)) return std::nullopt;
    return visibleWindow(info);
  }

  base::Status write(std::string_view utf8) override {
    if (utf8.empty()) return {};
    // Only success matters here, not the mode itself: the call fails for a file or pipe, which
    // then gets the UTF-8 bytes as they are.
    if (consoleMode()) {
      // Console: characters, so Chinese text shows whatever the console's code page is.
      std::wstring w = platform::widen(utf8);
      const wchar_t* p = w.data();
      size_t left = w.size();
      while (left > 0) {
        // Counted in UTF-16 units, not bytes: 40000 units go out as 16384, 16384 and 7232 if each
        // call takes its whole piece.
        DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left), done = 0;
        // Success with nothing written counts as failure too, or the loop would never end.
        if (!::WriteConsoleW(h_, p, chunk, &done, nullptr) || done == 0) return base::fail(lastError());
        p += done;
        left -= done;
      }
      return {};
    }
    const char* p = utf8.data();
    size_t left = utf8.size();
    while (left > 0) {
      DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left), done = 0;
      if (!::WriteFile(h_, p, chunk, &done, nullptr)) return base::fail(lastError());
      p += done;
      left -= done;
    }
    return {};
  }

  base::Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    if (!::ReadFile(h_, buf, static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n), &got, nullptr)) {
      DWORD e = ::GetLastError();
      // A pipe whose writer has closed its end is the normal end of input, so it is reported as 0
      // bytes.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return size_t{0};
      return base::fail(win32Error(e));
    }
    return static_cast<size_t>(got);
  }

  bool rewindLines(int lines) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!valid() || !::GetConsoleScreenBufferInfo(h_, &info)) return false;
    // Rows are those of the screen buffer, and going up stops at its top: from row 2, 5 lines up
    // gives row 0.
    COORD at{0, static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - lines))};
    if (!::SetConsoleCursorPosition(h_, at)) return false;
    // The cursor can lie below the visible window when the user has scrolled up; the text down to
    // its row must be blanked as well.
    int last_row = std::max<int>(info.srWindow.Bottom, info.dwCursorPosition.Y);
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(last_row - at.Y + 1), done = 0;
    ::FillConsoleOutputCharacterW(h_, L' ', cells, at, &done);
    ::FillConsoleOutputAttribute(h_, info.wAttributes, cells, at, &done);
    return true;
  }

  base::Result<InputRecord> readInputRecord() override {
    INPUT_RECORD rec;
    DWORD got = 0;
    for (;;) {
      if (!::ReadConsoleInputW(h_, &rec, 1, &got)) return base::fail(lastError());
      if (got == 1) break;
    }
    return translate(rec);
  }

  base::Result<size_t> discardInput() override {
    if (!valid()) return size_t{0};
    // Read off rather than FlushConsoleInputBuffer: the count of key presses tells a
    // paste's rest from a stray window or focus event.
    size_t keys = 0;
    INPUT_RECORD recs[64];
    for (;;) {
      DWORD queued = 0;
      if (!::GetNumberOfConsoleInputEvents(h_, &queued)) return base::fail(lastError());
      // The read below would block on an empty queue, so the count is asked before each round.
      // Records that arrive during the loop are dropped too.
      if (queued == 0) return keys;
      DWORD got = 0;
      if (!::ReadConsoleInputW(h_, recs, static_cast<DWORD>(std::min<DWORD>(queued, 64)), &got))
        return base::fail(lastError());
      for (DWORD i = 0; i < got; ++i) {
        // Releases are not counted, and a record with a repeat count above 1 still counts once.
        if (recs[i].EventType == KEY_EVENT && recs[i].Event.KeyEvent.bKeyDown) ++keys;
      }
    }
  }

  base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds timeout) override {
    if (!valid()) return base::fail(missingConsoleError());
    // A negative timeout becomes 0, which only polls. The upper bound keeps a huge one from being
    // cut to 32 bits or turning into INFINITE.
    DWORD ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 0x7fffffff));
    switch (::WaitForSingleObject(h_, ms)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_TIMEOUT:
        return std::optional<InputRecord>();
      default:
        return base::fail(lastError());
    }
    // The handle is signalled while records are queued; should another reader have taken
    // them meanwhile, this wait ends empty instead of blocking in the read.
    DWORD queued = 0;
    if (!::GetNumberOfConsoleInputEvents(h_, &queued)) return base::fail(lastError());
    if (queued == 0) return std::optional<InputRecord>();
    // Takes one record; if others stay queued, the handle remains signalled and the next wait
    // returns at once.
    InputRecord r = TRY(readInputRecord());
    return std::optional<InputRecord>(r);
  }

 private:
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

  static WindowSize visibleWindow(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    // The window's edges are inclusive, hence the + 1: Left 0 and Right 119 make 120 columns.
    return WindowSize{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1,
                      info.srWindow.Left, info.srWindow.Top};
  }

  // Fills only the fields that belong to the event's type; the others keep their defaults, so
  // callers must look at type first.
  static InputRecord translate(const INPUT_RECORD& rec) {
    InputRecord r;
    switch (rec.EventType) {
      case KEY_EVENT: {
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        r.type = InputRecord::Type::kKey;
        r.key_down = k.bKeyDown != 0;
        r.repeat_count = k.wRepeatCount;
        r.virtual_key = k.wVirtualKeyCode;
        // A character outside the basic plane needs two UTF-16 units, which arrive in separate
        // records; joining them is left to the caller.
        r.unit = static_cast<char16_t>(k.uChar.UnicodeChar);
        r.control_state = k.dwControlKeyState;
        break;
      }
      case WINDOW_BUFFER_SIZE_EVENT: {
        r.type = InputRecord::Type::kWindowSize;
        // The event carries the buffer size; the visible window is what layouts need.
        CONSOLE_SCREEN_BUFFER_INFO info;
        // The record came from an input handle, which has no screen buffer to ask about, so
        // standard output is asked instead.
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (::GetConsoleScreenBufferInfo(out, &info)) {
          r.size = visibleWindow(info);
        } else {
          // Reached when standard output is redirected, for example. The buffer can be much taller
          // than the window, and left and top stay 0.
          r.size = {rec.Event.WindowBufferSizeEvent.dwSize.X, rec.Event.WindowBufferSizeEvent.dwSize.Y};
        }
        break;
      }
      case MOUSE_EVENT: {
        const MOUSE_EVENT_RECORD& m = rec.Event.MouseEvent;
        r.type = InputRecord::Type::kMouse;
        r.mouse_x = m.dwMousePosition.X;
        r.mouse_y = m.dwMousePosition.Y;
        r.mouse_buttons = m.dwButtonState;
        r.mouse_flags = m.dwEventFlags;
        break;
      }
      default:
        r.type = InputRecord::Type::kOther;
    }
    return r;
  }

  HANDLE h_;
  bool owned_;
};

std::shared_ptr<TermFile> openConsole(const wchar_t* name) {
  // Read access is needed on the output side too, since querying the screen buffer requires it.
  HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_shared<Win32TermFile>(h, true);
}

}  // namespace

base::Error missingConsoleError() { return win32Error(ERROR_INVALID_HANDLE); }

// Looked up on every call: the standard handles can change while the process runs
// (SetStdHandle, or the C runtime redirecting descriptors 0 to 2).
std::shared_ptr<TermFile> standardInput() {
  // An object keeps the handle found at this moment; after a redirection, callers must ask again
  // to get the new one.
  return std::make_shared<Win32TermFile>(::GetStdHandle(STD_INPUT_HANDLE), false);
}
std::shared_ptr<TermFile> standardOutput() {
  return std::make_shared<Win32TermFile>(::GetStdHandle(STD_OUTPUT_HANDLE), false);
}
std::shared_ptr<TermFile> standardError() {
  return std::make_shared<Win32TermFile>(::GetStdHandle(STD_ERROR_HANDLE), false);
}
// The caller still owns h and must keep it open for as long as the object is in use.
std::shared_ptr<TermFile> termFileFromHandle(HANDLE h) { return std::make_shared<Win32TermFile>(h, false); }

std::shared_ptr<TermFile> openConsoleInput() { return openConsole(L"CONIN$"); }
std::shared_ptr<TermFile> openConsoleOutput() { return openConsole(L"CONOUT$"); }

}  // namespace platform
