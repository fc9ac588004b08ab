// Line and key input on the terminal handle.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "ui/ui.h"

namespace ui {

// Writes the prompt and reads one line, without surrounding white space.
base::Result<std::string> line(const UI& ui, std::string_view prompt);

}  // namespace ui
