// Questions with numbered answers, and the fixed menus of the wizard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ui/menu.h"
#include "ui/ui.h"

namespace ui {

// Asks until one of answers is given; an empty line means def. On a console the question
// is shown as a menu instead.
base::Result<std::string> choice(const UI& ui, std::string_view prompt, std::string_view def,
                                 const std::vector<std::string>& answers);

// The menu that stands in for a numbered question on a console: the title and item labels
// are picked by what the prompt asks.
base::Result<std::string> menu(const UI& ui, std::string_view prompt, std::string_view def,
                               const std::vector<std::string>& answers);

// Menus the wizard builds directly; each starts on "1".
menuState configuredMenu();                // "已配置 Codex CLI": start, reconfigure, cancel
menuState connectionMenu(bool offerScan);  // "选择连接方式": the sign-in methods
menuState upgradeMenu();                   // "更新 Codex CLI": upgrade, start, reconfigure, cancel

// The first item of the permission menus when a configuration exists.
inline constexpr std::string_view kKeepLabel = "沿用已保存的设置";
inline constexpr std::string_view kKeepValue = "keep";

}  // namespace ui
