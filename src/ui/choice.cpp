/*
 * Asks the user to pick one of a few short answer codes. An interactive UI gets a menu whose
 * wording is looked up from the prompt text; otherwise the prompt is printed and lines are read
 * until one matches. Either way the caller gets back one of the strings in answers, or an error.
 * The remaining functions build ready-made menu states in which labels and values run in parallel.
 */
#include "ui/choice.h"

#include <algorithm>
#include <utility>

#include "ui/input.h"

namespace ui {
namespace {

// Holds views only, so the text behind them must outlive the item; the string literals used here
// do. A line break in label separates the name from its description.
struct Item {
  std::string_view value;
  std::string_view label;
};

struct Catalogue {
  std::string_view keyword;  // what the prompt contains
  std::string_view title;    // empty: the prompt itself
  std::vector<Item> items;
};

// Tried in order; the last one matches every prompt.
const std::vector<Catalogue>& catalogue() {
  // Order matters: the empty keyword is found in every prompt, so an entry placed after it would
  // not be reached.
  static const std::vector<Catalogue> c = {
      {"回车启动", "接下来", {{"1", "现在启动 Codex CLI\n在当前终端开始使用"}, {"2", "稍后启动\n保存启动脚本位置"}}},
      {"重试", "选择下一步", {{"1", "重新检测"}, {"0", "取消"}}},
      {"", "", {{"1", "继续"}, {"2", "取消"}, {"0", "取消"}}},
  };
  return c;
}

menuState build(std::string_view title, std::initializer_list<Item> items) {
  menuState m;
  m.title = std::string(title);
  for (const Item& it : items) {
    m.labels.emplace_back(it.label);
    m.values.emplace_back(it.value);
  }
  return m;
}

std::string joined(const std::vector<std::string>& answers, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) out += sep;
    out += answers[i];
  }
  return out;
}

}  // namespace

base::Result<std::string> choice(const UI& ui, std::string_view prompt, std::string_view def,
                                 const std::vector<std::string>& answers) {
  if (ui.interactive) return menu(ui, prompt, def, answers);
  for (;;) {
    // A failed read leaves the loop here, so ended input is not asked again and again.
    std::string a = TRY(line(ui, prompt));
    // The default passes the same check as typed text, so an empty line is accepted only when def
    // is among answers.
    if (a.empty()) a = std::string(def);
    if (std::find(answers.begin(), answers.end(), a) != answers.end()) return a;
    ui.say("编号不正确，请输入 " + joined(answers, "、") + "。");
  }
}

base::Result<std::string> menu(const UI& ui, std::string_view prompt, std::string_view def,
                               const std::vector<std::string>& answers) {
  const Catalogue* match = &catalogue().back();
  for (const Catalogue& c : catalogue()) {
    if (prompt.find(c.keyword) != std::string_view::npos) {
      match = &c;
      break;
    }
  }
  std::vector<std::string> labels;
  for (const std::string& a : answers) {
    auto it = std::find_if(match->items.begin(), match->items.end(), [&](const Item& i) { return i.value == a; });
    // The caller's answers decide which items appear and in what order; the catalogue only
    // supplies wording. A code it lacks, such as "3" under the retry prompt, is shown as itself.
    labels.emplace_back(it != match->items.end() ? it->label : std::string_view(a));
  }
  std::string_view title = match->title.empty() ? prompt : match->title;
  return selectMenu(ui, title, labels, answers, def);
}

menuState configuredMenu() {
  return build("已配置 Codex CLI", {{"1", "启动 Codex\n选择沙盒和审批方式"},
                                    {"2", "重新配置服务\n选择 API Key 和模型"},
                                    {"0", "取消"}});
}

menuState connectionMenu(bool offerScan) {
  menuState m = build("选择连接方式", {{"1", "浏览器登录 Kestrune"},
                                       {"2", "手动输入 API Key"},
                                       {"3", "账号密码与手机确认"},
                                       {"4", "Kestrune App 扫码登录"},
                                       {"0", "取消"}});
  if (!offerScan) {
    // Position 3 is the scan item, value "4". Label and value must go together, or the later
    // entries would return the wrong code; the values left are 1, 2, 3, 0.
    m.labels.erase(m.labels.begin() + 3);
    m.values.erase(m.values.begin() + 3);
  }
  return m;
}

menuState upgradeMenu() {
  return build("更新 Codex CLI", {{"1", "升级并保留配置"},
                                  {"2", "启动当前版本\n选择沙盒和审批方式"},
                                  {"3", "重新配置服务"},
                                  {"0", "取消"}});
}

}  // namespace ui
