// Choosing the model Codex will use, among those the API key can see.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ui/ui.h"

namespace setup {

// Offered first, in this order, when the key can see them.
inline constexpr std::array<std::string_view, 8> kPreferredModels{
    "gpt-5.5", "gpt-6-sol", "gpt-6-astra", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.4", "gpt-5.4-mini", "gpt-5.3-codex-spark"};

// How many models the numbered list shows when the key sees no preferred model.
inline constexpr size_t kVisibleModelCap = 20;

inline constexpr std::string_view kNoTextModel = "当前 Key 没有可用的文本模型";

// The models to offer first: the preferred ones the list holds, in their order; when
// there are none, the list's models that are not special, in ascending byte order, at
// most kVisibleModelCap.
std::vector<std::string> visibleModels(const std::vector<std::string>& models);

// Asks for the model: the menu on a console, a numbered list otherwise. models is the
// key's whole list; a model the numbered list leaves out can still be typed by its id.
base::Result<std::string> model(const ui::UI& ui, const std::vector<std::string>& models);

// The menu: the preferred models first, then every other model that is not special, in
// the list's order.
base::Result<std::string> modelMenu(const ui::UI& ui, const std::vector<std::string>& models);

}  // namespace setup
