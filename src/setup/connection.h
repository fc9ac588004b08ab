// The connect step of the wizard: the user picks a sign-in method, gets an API key by it,
// and the key is checked against the model list until one passes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "setup/app.h"
#include "toolauth/keys.h"
#include "ui/ui.h"

namespace setup {

// What the connect step hands on: the service base, the key and the models it sees.
struct Connection {
  std::string base;
  std::string key;
  std::vector<std::string> models;
};

inline constexpr std::string_view kNotKestrune = "请使用 Kestrune API 地址";
inline constexpr std::string_view kCheckingKey = "正在检查 Key 可见的模型…";
inline constexpr std::string_view kConnectionPrompt = "1 浏览器登录  2 手动输入 API Key  3 账号密码与手机确认  0 取消 [1]：";

// Asks for a key and checks it (check of app, then validCodexAccess) until one passes. A
// failure is shown and the method asked again on a console; elsewhere it ends the step,
// as cancelling does everywhere.
base::Result<Connection> connection(App& app, std::string_view base);

// Whether the App scan can be offered: a console on both sides.
bool canScanLogin(const ui::UI& ui);

// The key chooser for the sign-in flows: the menu on a console; none elsewhere, so the
// key selection writes its numbered list and reads the answer as a line.
toolauth::Chooser keyChooser(const ui::UI& ui);

}  // namespace setup
