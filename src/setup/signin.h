// The sign-ins as the wizard offers them: the user approves in the browser, on the phone
// after typing account and password, or by scanning a QR code with the Kestrune App, then
// picks one of the account's API keys.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "setup/app.h"
#include "toolauth/auth.h"
#include "ui/ui.h"

namespace setup {

inline constexpr std::string_view kPhoneNeedsConsole = "手机确认需要交互式终端以安全输入密码";

// The key the user chose after signing in through the browser.
base::Result<std::string> browserKey(App& app);
// The key the user chose after confirming the login on the phone.
base::Result<std::string> phoneKey(App& app);
// The key the user chose after scanning the login code with the App.
base::Result<std::string> scanKey(App& app);

// The account and the password, asked on the console (the password unseen). A UI without
// a console never asks for a password.
base::Result<toolauth::Credentials> askCredentials(const ui::UI& ui);

}  // namespace setup
