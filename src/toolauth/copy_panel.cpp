#include "toolauth/copy_panel.h"

#include "platform/env.h"

namespace toolauth {
namespace {

// The key's name as the panel matches it: modifiers spelled out in front, so that Alt+c
// is not c and Ctrl+Shift+C is not Ctrl+C.
std::string keyName(const ui::KeyMsg& k) {
  if (k.key == "ctrl+c") return k.shift ? "ctrl+shift+c" : "ctrl+c";
  if (k.alt && !k.key.empty()) return "alt+" + k.key;
  return k.key;
}

bool onCodeLine(const ui::MouseMsg& m) {
  return m.action == ui::MouseAction::kRelease && m.button == ui::MouseButton::kLeft && m.row == kCodeRow &&
         m.column >= kCodeFirstColumn && m.column <= kCodeLastColumn;
}

}  // namespace

const base::Error& errAuthorizationCanceled() {
  static const base::Error e = base::Error::make("已取消授权");
  return e;
}

std::pair<authorizationPanel, PanelCmd> authorizationPanel::Update(const PanelMsg& msg) const {
  authorizationPanel p = *this;
  if (const auto* r = std::get_if<authorizationResult>(&msg)) {
    p.result = *r;
    return {std::move(p), PanelCmd::quit()};
  }
  if (const auto* prompt_msg = std::get_if<authorizationPrompt>(&msg)) {
    p.prompt = *prompt_msg;
    p.now = prompt_msg->now;
    // The status line under the page counts the request's time down, once a second.
    if (p.prompt.deadline) return {std::move(p), PanelCmd::run(ui::countdown<PanelMsg>(*p.prompt.deadline))};
    return {std::move(p), PanelCmd::none()};
  }
  if (const auto* t = std::get_if<ui::TickMsg>(&msg)) {
    p.now = t->now;
    return {std::move(p), PanelCmd::none()};
  }
  if (const auto* c = std::get_if<clipboardResult>(&msg)) {
    p.feedback = c->err ? std::string(kCopyUnavailable) : std::string(kCodeCopied);
    return {std::move(p), PanelCmd::none()};
  }
  if (const auto* m = std::get_if<ui::MouseMsg>(&msg)) {
    if (onCodeLine(*m)) return {std::move(p), copyCode()};
    return {std::move(p), PanelCmd::none()};
  }
  if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
    const std::string name = keyName(*k);
    if (name == "c" || name == "enter" || name == "ctrl+shift+c") return {std::move(p), copyCode()};
    if (name == "o") {
      if (prompt.url.empty() || !actions.openBrowser) return {std::move(p), PanelCmd::none()};
      // Starting the browser takes a process start; the task keeps that off the screen's
      // thread. It sends nothing back.
      return {std::move(p), PanelCmd::run([open = actions.openBrowser, url = prompt.url](
                                              const base::Context& ctx, const ui::Sender<PanelMsg>&) -> std::optional<PanelMsg> {
                open(ctx, url);
                return std::nullopt;
              })};
    }
    if (name == "esc" || name == "ctrl+c") {
      p.result.token.clear();
      p.result.err = errAuthorizationCanceled();
      return {std::move(p), PanelCmd::quit()};
    }
  }
  return {std::move(p), PanelCmd::none()};
}

PanelCmd authorizationPanel::copyCode() const {
  if (prompt.code.empty()) return PanelCmd::none();
  return PanelCmd::run([copy = actions.copy, code = prompt.code](const base::Context& ctx,
                                                                  const ui::Sender<PanelMsg>&) -> std::optional<PanelMsg> {
    clipboardResult r;
    if (!copy) {
      r.err = base::Error::make("clipboard unavailable");
    } else if (auto done = copy(ctx, code); !done) {
      r.err = done.error();
    }
    return r;
  });
}

std::string authorizationPanel::View() const {
  if (prompt.code.empty()) return "\n  " + std::string(kPanelPreparing) + "\n";
  constexpr std::string_view kBoldCyan = "1;36";
  std::string v = "\n  ";
  v += ui::paint(kPanelTitle, kBoldCyan, color);
  v += "\n\n  ";
  v += ui::paint(prompt.code, kBoldCyan, color);
  v += "   ";
  v += ui::paint(kCopyButton, kBoldCyan, color);
  v += "\n\n  ";
  v += feedback;
  v += "\n  ";
  v += kPanelKeys;
  v += "\n\n  ";
  v += prompt.url;
  v += "\n";
  if (prompt.deadline) {
    v += "\n  ";
    v += waitStatusLine(kAwaitBrowser, *prompt.deadline, now);
    v += "\n";
  }
  return v;
}

PanelCmd authorizationCommand(BrowserAuthorization authorize, PanelActions actions) {
  return PanelCmd::run([authorize = std::move(authorize), open = std::move(actions.openBrowser)](
                           const base::Context& ctx, const ui::Sender<PanelMsg>& send) -> std::optional<PanelMsg> {
    PromptPresenter present = [send, open](const base::Context& pctx, const std::string& url,
                                           const std::string& code) -> base::Status {
      // The panel takes the prompt up within one input wait. When it has already gone,
      // its context has ended too and there is nobody to open a page for.
      if (!send.send(authorizationPrompt{url, code, pctx.deadline(), WaitClock::now()})) return {};
      if (open) open(pctx, url);
      return {};
    };
    authorizationResult r;
    auto token = authorize(ctx, present);
    if (token) {
      r.token = std::move(*token);
    } else {
      r.err = token.error();
    }
    return r;
  });
}

bool panelColor() { return platform::getEnv("NO_COLOR").value_or("").empty(); }

base::Result<std::string> authorizeWithCopyPanel(const ui::UI& ui, const base::Context& ctx,
                                                 const BrowserAuthorization& authorize, const PanelActions& actions) {
  if (!authorize) return base::fail("无法显示浏览器授权入口");
  authorizationPanel panel;
  panel.color = panelColor();
  panel.actions = actions;
  panel.start = authorizationCommand(authorize, actions);
  ui::LoopOptions options;
  options.altScreen = true;
  options.mouse = true;
  options.hideCursor = true;
  // The panel is drawn with escape sequences only; a console that shows them as text
  // would show garbage instead of the code.
  options.needEscapes = true;
  // The loop runs on a child of ctx and cancels it on every way out, before it returns:
  // an authorization still waiting for approval ends with the panel.
  auto [end, status] = ui::runProgram(ui, ctx, std::move(panel), options);
  if (!status) return base::fail(status.error());
  if (end.result.err) return base::fail(*end.result.err);
  return end.result.token;
}

base::Result<std::string> authorizeWithCopyPanel(const base::Context& ctx, std::shared_ptr<platform::TermFile> input,
                                                 std::shared_ptr<platform::TermFile> output,
                                                 const BrowserAuthorization& authorize, const PanelActions& actions) {
  auto u = ui::makeUI(std::move(input), std::move(output));
  return authorizeWithCopyPanel(*u, ctx, authorize, actions);
}

}  // namespace toolauth
