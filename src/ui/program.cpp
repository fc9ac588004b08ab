#include "ui/program.h"

#include <algorithm>
#include <array>

#include "base/utf.h"

namespace ui {
namespace {

struct NamedKey {
  uint16_t virtual_key;
  std::string_view name;
};
constexpr std::array<NamedKey, 8> kNamedKeys = {{
    {38, "up"},
    {40, "down"},
    {36, "home"},
    {35, "end"},
    {33, "pgup"},
    {34, "pgdown"},
    {27, "esc"},
    {13, "enter"},
}};

MouseButton buttonOf(uint32_t bits) {
  if (bits & platform::mouse::kLeftButton) return MouseButton::kLeft;
  if (bits & platform::mouse::kRightButton) return MouseButton::kRight;
  if (bits & platform::mouse::kMiddleButton) return MouseButton::kMiddle;
  return MouseButton::kNone;
}

constexpr uint32_t kEachButton[] = {platform::mouse::kLeftButton, platform::mouse::kRightButton,
                                    platform::mouse::kMiddleButton};
constexpr uint32_t kButtons =
    platform::mouse::kLeftButton | platform::mouse::kRightButton | platform::mouse::kMiddleButton;

}  // namespace

std::string windowsMenuKey(const platform::InputRecord& rec) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.virtual_key == rec.virtual_key) return std::string(k.name);
  }
  if (rec.unit == 3) return "ctrl+c";
  std::string text;
  if (rec.unit != 0) base::appendUtf8(text, rec.unit);
  return text;
}

std::vector<Msg> InputTranslator::operator()(const platform::InputRecord& rec, const platform::TermFile* out) {
  using Type = platform::InputRecord::Type;
  namespace ks = platform::keystate;
  switch (rec.type) {
    case Type::kWindowSize:
      if (out != nullptr) {
        if (auto size = out->windowSize()) return {WindowSizeMsg{size->columns, size->rows}};
      }
      return {};
    case Type::kKey: {
      if (!rec.key_down) return {};
      // One event is one key: a held arrow moves as fast as the console repeats it.
      KeyMsg k{windowsMenuKey(rec)};
      k.ctrl = (rec.control_state & (ks::kLeftCtrl | ks::kRightCtrl)) != 0;
      k.alt = (rec.control_state & (ks::kLeftAlt | ks::kRightAlt)) != 0;
      k.shift = (rec.control_state & ks::kShift) != 0;
      return {std::move(k)};
    }
    case Type::kMouse: {
      int column = rec.mouse_x, row = rec.mouse_y;
      if (out != nullptr) {
        if (auto w = out->windowSize()) column -= w->left, row -= w->top;
      }
      const uint32_t held = rec.mouse_buttons & kButtons;
      if (rec.mouse_flags & platform::mouse::kWheeled) {
        // The high word is the signed distance; away from the user is up.
        bool up = static_cast<int16_t>(rec.mouse_buttons >> 16) > 0;
        return {MouseMsg{up ? MouseAction::kWheelUp : MouseAction::kWheelDown, MouseButton::kNone, column, row}};
      }
      if (rec.mouse_flags & platform::mouse::kHWheeled) return {};
      std::vector<Msg> msgs;
      if (rec.mouse_flags & platform::mouse::kMoved) {
        // Motion with no button held is of no use to any screen, and there is a lot of it.
        if (held != 0) msgs.push_back(MouseMsg{MouseAction::kDrag, buttonOf(held), column, row});
      } else {
        for (uint32_t bit : kEachButton) {
          if ((buttons_ & bit) && !(held & bit)) msgs.push_back(MouseMsg{MouseAction::kRelease, buttonOf(bit), column, row});
        }
        for (uint32_t bit : kEachButton) {
          if ((held & bit) && !(buttons_ & bit)) msgs.push_back(MouseMsg{MouseAction::kPress, buttonOf(bit), column, row});
        }
      }
      buttons_ = held;
      return msgs;
    }
    default:
      return {};
  }
}

namespace detail {

base::Result<std::unique_ptr<Screen>> Screen::open(const UI& ui, const LoopOptions& options) {
  uint32_t mode = options.inputMode;
  if (options.mouse) mode = (mode | platform::consolemode::kMouseInput) & ~platform::consolemode::kQuickEditMode;
  ConsoleInput in = TRY(consoleInputMode(ui, mode));
  // Keys typed ahead, or the rest of a paste into the question before, are not meant for
  // this screen: an Enter among them would pick its default unseen, a "q" end the run.
  (void)in.console->discardInput();
  std::unique_ptr<Screen> s(new Screen(ui, options));
  s->input_ = std::move(in);
  // Cursor movement needs virtual-terminal processing on the output console. A console
  // that cannot take it is redrawn with its own calls; a file or pipe gets the sequences
  // as they are.
  if (ui.out != nullptr && ui.out->consoleMode()) {
    if (auto vt = platform::ConsoleModeGuard::add(ui.out, platform::consolemode::kVirtualTerminalProcessing)) {
      s->output_mode_ = std::move(*vt);
    } else if (options.needEscapes) {
      return base::fail(vt.error());
    } else {
      s->console_calls_ = true;
    }
  } else if (options.needEscapes) {
    // Not a console at all: nothing would interpret the sequences.
    return base::fail(ui.out ? ui.out->consoleMode().error() : platform::missingConsoleError());
  }
  return s;
}

Screen::~Screen() {
  std::string leave;
  if (drawn_ && options_.hideCursor) leave += "\x1b[0m\x1b[?25h";
  if (drawn_ && options_.altScreen) leave += "\x1b[?1049l";
  if (!leave.empty()) ui_.write(leave);
  // input_ and then output_mode_ put their modes back as members go.
}

std::optional<WindowSizeMsg> Screen::size() const {
  if (ui_.out == nullptr) return std::nullopt;
  auto size = ui_.out->windowSize();
  if (!size) return std::nullopt;
  return WindowSizeMsg{size->columns, size->rows};
}

void Screen::show(const std::string& view, bool force) {
  if (!drawn_) {
    std::string first;
    if (options_.altScreen) first += "\x1b[?1049h";
    if (options_.hideCursor) first += "\x1b[?25l";
    if (options_.altScreen) first += "\x1b[H\x1b[J";
    ui_.write(first + view);
    drawn_ = true;
    shown_ = view;
    return;
  }
  if (view == shown_ && !force) return;
  std::string frame;
  if (options_.altScreen) {
    frame = "\x1b[H\x1b[J";
  } else {
    const auto lines = static_cast<int>(std::count(shown_.begin(), shown_.end(), '\n'));
    if (!(console_calls_ && ui_.out->rewindLines(lines))) {
      // Back to where the last text began and clear below it. The carriage return comes
      // first: a console that keeps its own grid of cells (Wine's) stores the sequences
      // in cells and passes them on in cell order, and a carriage return after them would
      // write the clear over the cursor movement. Anywhere else the order makes no
      // difference, since moving up keeps the column.
      frame += '\r';
      if (lines > 0) {
        frame += "\x1b[";
        frame += std::to_string(lines);
        frame += 'A';
      }
      frame += "\x1b[J";
    }
  }
  ui_.write(frame + view);
  shown_ = view;
}

base::Result<std::optional<platform::InputRecord>> Screen::next(std::chrono::milliseconds wait) {
  return input_.console->waitInputRecord(wait);
}

}  // namespace detail
}  // namespace ui
