#include "ui/input.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/canceled.h"
#include "base/strings.h"
#include "base/utf.h"
#include "ui/text.h"

namespace ui {
namespace {

constexpr uint16_t kVkBack = 8;
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkEscape = 27;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A key that looks like one: long enough, and nothing a paste of several lines would bring.
bool plausibleKey(std::string_view k) {
  return k.size() >= 8 && k.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

size_t discardTypedAhead(const UI& ui) {
  if (!ui.consoleLine || !ui.input) return 0;
  return ui.input->discardInput().value_or(0);
}

base::Result<std::string> line(const UI& ui, std::string_view prompt) {
  // Before the prompt shows: whatever is typed once it is there is the answer.
  discardTypedAhead(ui);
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

base::Result<std::string> key(const UI& ui) {
  for (;;) {
    discardTypedAhead(ui);
    ui.paragraph("API Key  ›", style::kCyan);
    auto typed = ui.secret ? ui.secret() : line(ui, "");
    if (!typed) return base::fail(base::errCanceled());
    std::string k(base::trimSpace(*typed));
    if (plausibleKey(k)) return k;
    ui.say("Key 为空或格式不正确，请重新粘贴；不要填写登录密码。");
  }
}

base::Result<ConsoleInput> consoleInputMode(const UI& ui, uint32_t mode) {
  platform::ConsoleModeGuard guard = TRY(platform::ConsoleModeGuard::set(ui.input, mode));
  return ConsoleInput{ui.input, std::move(guard)};
}

base::Result<std::string> readConsoleLine(const UI& ui, bool masked) {
  ConsoleInput con = TRY(consoleInputMode(ui, kLineEditorMode));
  // Whatever ends the line, the cursor moves below the echo before the console gets its
  // own mode back.
  struct Leave {
    const UI& ui;
    ConsoleInput& con;
    ~Leave() {
      ui.write("\n");
      con.restore();
    }
  } leave{ui, con};

  std::vector<char32_t> text;
  // A hidden answer (a key, a password) leaves nothing behind in the editor's memory: the
  // buffer never moves (room for the longest line from the start), and every cell of it,
  // erased characters included, is wiped on the way out.
  struct Wipe {
    std::vector<char32_t>& text;
    bool on;
    ~Wipe() {
      if (!on) return;
      text.resize(text.capacity());
      sodium_memzero(text.data(), text.size() * sizeof(char32_t));
    }
  } wipe{text, masked};
  if (masked) text.reserve(kMaxLineCodePoints);
  char16_t pending = 0;  // a high surrogate waiting for its low half
  for (;;) {
    // The run can end while the user is typing (a console event cancels it): look at it
    // between short waits.
    if (ui.ctx.done()) return base::fail(ui.ctx.err().value_or(base::errCanceled()));
    std::optional<platform::InputRecord> next = TRY(con.console->waitInputRecord(kInputPoll));
    if (!next) continue;
    const platform::InputRecord& rec = *next;
    if (rec.type != platform::InputRecord::Type::kKey || !rec.key_down) continue;
    const uint16_t vk = rec.virtual_key;
    const char16_t ch = rec.unit;
    const size_t repeat = std::max<size_t>(rec.repeat_count, 1);

    if (vk == kVkEscape || ch == 3) return base::fail(base::errCanceled());
    if (vk == kVkReturn || ch == 13 || ch == 10) {
      // A paste of several lines ends the answer at its first line break; the rest is
      // already queued and would answer the next questions unseen.
      if (con.console->discardInput().value_or(0) > 0) {
        ui.write("\n");
        ui.write(kPasteRestDropped);
      }
      // Room for the whole line at once: a string that grew would leave the start of a
      // hidden answer behind in the buffer it outgrew.
      std::string out;
      out.reserve(text.size() * 4);
      for (char32_t cp : text) base::appendUtf8(out, cp);
      return out;
    }
    if (vk == kVkBack || ch == 8) {
      if (pending != 0) {
        pending = 0;
        continue;
      }
      std::string erase;
      for (size_t n = std::min(repeat, text.size()); n > 0; --n) {
        // A wide character occupies two cells and needs two steps back.
        int cells = masked ? 1 : runeWidth(text.back());
        for (int i = 0; i < cells; ++i) erase += "\b \b";
        text.pop_back();
      }
      ui.write(erase);
      continue;
    }
    char32_t cp = 0;
    if (isHighSurrogate(ch)) {
      pending = ch;
      continue;
    }
    if (isLowSurrogate(ch)) {
      if (pending == 0) continue;
      cp = 0x10000 + ((static_cast<char32_t>(pending) - 0xD800) << 10) + (static_cast<char32_t>(ch) - 0xDC00);
    } else if (ch < 32 || ch == 127) {
      continue;  // arrows, function keys, Tab, other control characters
    } else {
      cp = ch;
    }
    size_t n = std::min(repeat, kMaxLineCodePoints - text.size());
    pending = 0;
    if (n == 0) continue;
    text.insert(text.end(), n, cp);
    std::string echo;
    if (masked) {
      echo.assign(n, '*');
    } else {
      for (size_t i = 0; i < n; ++i) base::appendUtf8(echo, cp);
    }
    ui.write(echo);
  }
}

void configureConsoleInput(UI& ui) {
  if (!ui.interactive) return;
  const UI* self = &ui;
  ui.consoleLine = [self](bool masked) { return readConsoleLine(*self, masked); };
}

}  // namespace ui
