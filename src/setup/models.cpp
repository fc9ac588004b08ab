/*
 * Turns the key's model list into one chosen model id. visibleModels makes the short list,
 * modelMenu extends it with the remaining non-special models for a console, and model runs either
 * that menu or a numbered question loop. Both ways take the short list's first entry as the
 * default, so its order matters.
 */
#include "setup/models.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/canceled.h"
#include "runtime/patterns.h"
#include "setup/access.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace setup {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A typed number: an optional sign and decimal digits.
std::optional<long long> number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only digits may follow the one sign. from_chars accepts a minus itself, so without this test
  // "--5" would parse as -5 and come back as 5.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for long long is refused here.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace

std::vector<std::string> visibleModels(const std::vector<std::string>& models) {
  std::vector<std::string> out;
  // Walking the preferred ids, not the models, fixes the order and drops duplicates: {gpt-5.4,
  // gpt-5.5} gives gpt-5.5 first.
  for (std::string_view p : kPreferredModels)
    if (contains(models, p)) out.emplace_back(p);
  if (!out.empty()) return out;
  for (const std::string& m : models)
    if (!specialModel(m)) out.push_back(m);
  // Sorting before the cut keeps the same ids whatever order the list arrives in.
  std::sort(out.begin(), out.end());
  if (out.size() > kVisibleModelCap) out.resize(kVisibleModelCap);
  return out;
}

base::Result<std::string> modelMenu(const ui::UI& ui, const std::vector<std::string>& models) {
  std::vector<std::string> list = visibleModels(models);
  // list is searched as it grows, so a repeated id is added once.
  for (const std::string& m : models)
    if (!specialModel(m) && !contains(list, m)) list.push_back(m);
  if (list.empty()) return base::fail(std::string(kNoTextModel));
  return ui::selectMenu(ui, "选择模型", list, list, list.front());
}

base::Result<std::string> model(const ui::UI& ui, const std::vector<std::string>& models) {
  ui.step(4, "选择模型", "只显示当前 Key 可见的文本模型。");
  if (ui.interactive) return modelMenu(ui, models);

  const std::vector<std::string> visible = visibleModels(models);
  if (!visible.empty()) ui.say("不确定选哪个：直接回车选择 " + visible.front() + "。");
  ui.say("这里只列出当前 Key 可见的模型。");
  for (;;) {
    for (size_t i = 0; i < visible.size(); ++i)
      ui.say(std::to_string(i + 1) + ") " + visible[i] + (i == 0 ? "（默认）" : ""));
    ui.say("0) 手动填写其他可见模型（高级）  Q) 取消");

    auto typed = ui::line(ui, "输入模型编号 [回车默认]：");
    if (!typed) return base::fail(typed.error());
    const std::string& answer = *typed;
    if (answer == "q" || answer == "Q") return base::fail(base::errCanceled());
    // With nothing shown there is no default, and an empty answer ends at the wrong-number
    // message.
    if (answer.empty() && !visible.empty()) return visible.front();
    if (answer == "0") {
      auto entered = ui::line(ui, "填写模型 ID（回车返回）：");
      if (!entered) return base::fail(entered.error());
      const std::string& id = *entered;
      if (id.empty()) continue;
      // The whole list counts here, not only the part shown.
      if (matchModel(id) && contains(models, id)) return id;
      ui.say("当前 Key 的模型清单中没有这个 ID，请核对拼写和分组。");
      continue;
    }
    // "2" picks visible[1]. The lower bound stops "00", which is not the "0" handled above and
    // would index before the start.
    if (auto k = number(answer); k && *k >= 1 && static_cast<unsigned long long>(*k) <= visible.size())
      return visible[static_cast<size_t>(*k - 1)];
    ui.say("编号不正确，请重新选择。");
  }
}

}  // namespace setup
