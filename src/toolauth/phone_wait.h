// The wait for the confirmation in the Kestrune App after the account and password went to
// the site: the notice naming the request, and under it a status line that counts the
// request's time down, redrawn in place while the authorization runs on a task of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "toolauth/auth.h"
#include "toolauth/wait_status.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace toolauth {

inline constexpr std::string_view kPhoneWaitKeys = "Esc 返回";

// A whole phone authorization (AuthorizePhone bound to a client and the credentials):
// notify is called once the site has handed the request to the App.
using PhoneAuthorization =
    std::function<base::Result<std::string>(const base::Context& ctx, const PhoneNotice& notify)>;

// The site has handed the request on: the user code, when the request ends, and the time
// it was handed over.
struct phoneNoticed {
  std::string code;
  std::optional<WaitClock::time_point> deadline;
  WaitClock::time_point now{};
};
// The end of the authorization.
struct phoneResult {
  std::string token;
  std::optional<base::Error> err;
};

using PhoneMsg = ui::MsgOf<phoneNoticed, phoneResult, ui::TickMsg>;
using PhoneCmd = ui::Command<PhoneMsg>;

// The wait's model. Operations take it by value.
struct phoneWait {
  PhoneCmd start;  // runs the authorization; Init hands it out
  std::string code;  // empty until the site has answered
  std::optional<WaitClock::time_point> deadline;
  WaitClock::time_point now{};
  int width = 0;  // the window's columns, once known
  phoneResult result;
  bool ended = false;

  PhoneCmd Init() const { return start; }
  std::pair<phoneWait, PhoneCmd> Update(const PhoneMsg& msg) const;
  // The notice, and while the wait goes on the status line with the key that leaves;
  // wrapped to the window, since the lines are redrawn in place by counting them.
  std::string View() const;
};

// The command that runs authorize on the screen's context; its notice goes to the screen.
PhoneCmd phoneCommand(PhoneAuthorization authorize);

// Runs authorize with its wait shown on ui's console, in place, until the App's answer,
// the authorization's error, or Esc / Ctrl+C (errAuthorizationCanceled); a child of ctx
// that ends with the screen stops an authorization still waiting.
base::Result<std::string> waitForPhone(const ui::UI& ui, const base::Context& ctx, const PhoneAuthorization& authorize);

}  // namespace toolauth
