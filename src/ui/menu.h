// The boxed selection menu, and the small model/update/view loop it runs on.
//
// A screen is a model value with Update (message → new model and a command) and View
// (→ the text to show). runProgram reads console input records, turns them into messages,
// and redraws in place only when the text changes. The menu is one such model; other
// full-screen panels run on the same loop with their own options (mouse input, the
// alternate screen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/terminal.h"
#include "ui/input.h"
#include "ui/ui.h"

namespace ui {

// A key press, by name: "up", "down", "home", "end", "pgup", "pgdown", "enter", "esc",
// "ctrl+c", or the typed character itself ("j", "q", "中").
struct KeyMsg {
  std::string key;
};
// The visible window changed (or its size is first known).
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};
// A mouse event, in console cells; only delivered when the input mode asks for them.
struct MouseMsg {
  int x = 0;
  int y = 0;
  uint32_t buttons = 0;
  uint32_t flags = 0;
};
using Msg = std::variant<KeyMsg, WindowSizeMsg, MouseMsg>;

enum class Cmd { none, quit };

// The menu key of a console key event: the named keys by virtual-key code, Ctrl+C by its
// character, anything else as the character it types.
std::string windowsMenuKey(const platform::InputRecord& rec);

// The message a console input record carries, if any. Window-size events are answered
// with the visible window of out (the record itself holds the buffer size).
std::optional<Msg> translateRecord(const platform::InputRecord& rec, const platform::TermFile* out);

// The menu model. Operations take the model by value and leave the caller's copy alone.
struct menuState {
  std::string title;
  std::vector<std::string> labels;  // "name" or "name\ndescription"
  std::vector<std::string> values;
  int index = 0;
  int width = 0;   // cells; 0 = unknown
  int height = 0;  // rows; 0 = unknown
  bool done = false;
  bool aborted = false;
  bool color = false;
  bool compact = false;

  Cmd Init() const { return Cmd::none; }
  std::pair<menuState, Cmd> Update(const Msg& msg) const;
  std::string View() const;

  // Rows one item takes: its name, description rows, and a spacer.
  int itemHeight() const;
  // How many items fit in the box at once.
  int visibleRows() const;
};

struct LoopOptions {
  uint32_t inputMode = kMenuInputMode;
  // Draw on the alternate screen (left again on the way out) instead of in place.
  bool altScreen = false;
};

template <class Model>
struct LoopEnd {
  Model model;
  base::Status status;
};

namespace detail {

// The loop without the model's type: the model is reached through these two calls.
struct LoopModel {
  virtual ~LoopModel() = default;
  virtual Cmd update(const Msg& msg) = 0;
  virtual std::string view() const = 0;
};
base::Status runLoop(const UI& ui, LoopModel& model, Cmd first, const LoopOptions& options);

}  // namespace detail

// Runs model until an update answers Cmd::quit or input fails. The console modes are
// restored on every way out; the final model comes back with the outcome.
template <class Model>
LoopEnd<Model> runProgram(const UI& ui, Model model, const LoopOptions& options = {}) {
  struct Holder final : detail::LoopModel {
    explicit Holder(Model initial) : m(std::move(initial)) {}
    Cmd update(const Msg& msg) override {
      auto [next, cmd] = m.Update(msg);
      m = std::move(next);
      return cmd;
    }
    std::string view() const override { return m.View(); }
    Model m;
  } holder(std::move(model));
  Cmd first = holder.m.Init();
  base::Status status = detail::runLoop(ui, holder, first, options);
  return LoopEnd<Model>{std::move(holder.m), std::move(status)};
}

// The menu's event loop.
LoopEnd<menuState> runMenu(const UI& ui, menuState menu);

// Checks the menu, lays it out for this terminal, starts it on the last item whose value
// is def, and returns the chosen value (errCanceled when the user leaves).
base::Result<std::string> selectLayout(const UI& ui, std::string_view def, menuState menu);

// selectLayout with a plain (not compact) menu of these items.
base::Result<std::string> selectMenu(const UI& ui, std::string_view title, const std::vector<std::string>& labels,
                                     const std::vector<std::string>& values, std::string_view def);

}  // namespace ui
