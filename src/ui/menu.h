// The boxed selection menu: a model on the screen loop of program.h, drawn in place.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace ui {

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

  Cmd Init() const { return Cmd::none(); }
  std::pair<menuState, Cmd> Update(const Msg& msg) const;
  std::string View() const;

  // Rows one item takes: its name, description rows, and a spacer.
  int itemHeight() const;
  // How many items fit in the box at once.
  int visibleRows() const;
};

// The menu's event loop, on the run's context.
LoopEnd<menuState> runMenu(const UI& ui, menuState menu);

// Checks the menu, lays it out for this terminal, starts it on the last item whose value
// is def, and returns the chosen value (errCanceled when the user leaves).
base::Result<std::string> selectLayout(const UI& ui, std::string_view def, menuState menu);

// selectLayout with a plain (not compact) menu of these items.
base::Result<std::string> selectMenu(const UI& ui, std::string_view title, const std::vector<std::string>& labels,
                                     const std::vector<std::string>& values, std::string_view def);

}  // namespace ui
