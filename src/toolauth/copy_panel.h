// The browser sign-in panel: the one-time code in a small full-screen panel with a copy
// button, while the authorization waits for the user's approval on a task of its own.
//
// The panel knows nothing of the network or of the shell: it is given the whole
// authorization as a function that shows its prompt through a presenter, and the two
// outside actions (clipboard, browser) as functions. Each of them runs on a task, so a
// slow clipboard program never holds up a key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "platform/terminal.h"
#include "toolauth/wait_status.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace toolauth {

inline constexpr std::string_view kPanelPreparing = "正在准备主站登录…";
inline constexpr std::string_view kPanelTitle = "Kestrune 主站验证码";
inline constexpr std::string_view kCopyButton = "[复制验证码]";
inline constexpr std::string_view kPanelKeys = "C 复制 · O 打开浏览器 · Esc 取消";
inline constexpr std::string_view kCodeCopied = "验证码已复制";
inline constexpr std::string_view kCopyUnavailable = "剪贴板不可用，请用终端的文本选择功能复制。";
// The code and its button share this row of the panel, from this column to that one
// (both counted from 0, both included): a click there copies.
inline constexpr int kCodeRow = 3;
inline constexpr int kCodeFirstColumn = 2;
inline constexpr int kCodeLastColumn = 24;

// "已取消授权": the user left the panel with Esc or Ctrl+C. One value, so callers can
// recognise it with Error::is.
const base::Error& errAuthorizationCanceled();

// Shows the user where and how to approve: (context, page URL, user code). The same shape
// as the presenter the authorization client calls.
using PromptPresenter =
    std::function<base::Status(const base::Context& ctx, const std::string& url, const std::string& code)>;
// A whole browser authorization: starts it, shows its prompt through the presenter, and
// waits for the approval; the access token or the authorization's error.
using BrowserAuthorization =
    std::function<base::Result<std::string>(const base::Context& ctx, const PromptPresenter& present)>;

// What the panel does outside the terminal. Both run on tasks of the panel, with its
// context (ended when the panel ends).
struct PanelActions {
  // Puts the text on the clipboard, or fails (copyText).
  std::function<base::Status(const base::Context& ctx, std::string_view text)> copy;
  // Opens the page in the default browser; returns at once and reports nothing
  // (openBrowser).
  std::function<void(const base::Context& ctx, const std::string& url)> openBrowser;
};

// The page and the code, once the authorization has started; when the request ends (its
// context's deadline) and the time it was handed over.
struct authorizationPrompt {
  std::string url;
  std::string code;
  std::optional<WaitClock::time_point> deadline;
  WaitClock::time_point now{};
};
// The end of the authorization: a token or an error.
struct authorizationResult {
  std::string token;
  std::optional<base::Error> err;
};
// The end of one copy attempt.
struct clipboardResult {
  std::optional<base::Error> err;
};

using PanelMsg = ui::MsgOf<authorizationPrompt, authorizationResult, clipboardResult, ui::TickMsg>;
using PanelCmd = ui::Command<PanelMsg>;

// The panel's model on the screen loop. Operations take it by value.
struct authorizationPanel {
  PanelCmd start;  // runs the authorization; Init hands it out
  authorizationPrompt prompt;
  authorizationResult result;
  std::string feedback;  // the line under the code
  WaitClock::time_point now{};  // the last tick: the status line counts down from it
  bool color = false;
  PanelActions actions;

  PanelCmd Init() const { return start; }
  std::pair<authorizationPanel, PanelCmd> Update(const PanelMsg& msg) const;
  std::string View() const;
  // The command that copies the code; none while there is no code yet.
  PanelCmd copyCode() const;
};

// The command that runs authorize on the panel's context. Its presenter hands the prompt
// to the panel and then opens the page with actions.openBrowser; it never fails. The
// command ends with the authorizationResult.
PanelCmd authorizationCommand(BrowserAuthorization authorize, PanelActions actions);

// Whether the panel draws in colour: NO_COLOR unset or empty.
bool panelColor();

// Runs the panel on ui (alternate screen, mouse presses, releases and drags reported,
// cursor hidden) until the authorization ends or the user leaves, on a child of ctx that
// ends with the panel (which also ends an authorization still waiting). The token, the
// authorization's error, errAuthorizationCanceled, or the terminal's error.
base::Result<std::string> authorizeWithCopyPanel(const ui::UI& ui, const base::Context& ctx,
                                                 const BrowserAuthorization& authorize, const PanelActions& actions);
// The same on the given console input and output.
base::Result<std::string> authorizeWithCopyPanel(const base::Context& ctx, std::shared_ptr<platform::TermFile> input,
                                                 std::shared_ptr<platform::TermFile> output,
                                                 const BrowserAuthorization& authorize, const PanelActions& actions);

}  // namespace toolauth
