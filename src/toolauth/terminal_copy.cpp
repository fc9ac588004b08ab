/*
 * Runs the browser sign-in on a terminal and supplies the helpers it needs. One check of the two
 * console handles and TERM decides between the full-screen copy panel and a presenter that writes
 * plain lines. Both ways reach the browser and the panel reaches the clipboard through the Shell
 * passed in, so replacing that object replaces each program start made here.
 */
#include "toolauth/terminal_copy.h"

#include "toolauth/copy_panel.h"
#include "toolauth/wait_status.h"

#include "platform/env.h"

namespace toolauth {
namespace {

// The clipboard programs, in the order tried.
const std::vector<std::string>& clipboardCommands() {
  static const std::vector<std::string> commands{"clip.exe"};
  return commands;
}

}  // namespace

void openBrowser(const base::Context& ctx, const std::string& url, const Shell& shell) {
  // An empty start function means no browser is opened, and a failed start is dropped too; the
  // sign-in goes on either way.
  if (!shell.start) return;
  (void)shell.start(ctx, "rundll32.exe", {"url.dll,FileProtocolHandler", url});
}

base::Status copyText(const base::Context& ctx, std::string_view text, const Shell& shell, Millis limit) {
  if (shell.run) {
    for (const auto& program : clipboardCommands()) {
      // Each program gets a fresh limit, still bounded by ctx. With one program and the default
      // limit, a hung clipboard holds the caller for about 2000 ms before the failure below.
      base::Context attempt = ctx.withTimeout(limit);
      auto done = shell.run(attempt, program, {}, text);
      attempt.cancel();
      if (done) return {};
    }
  }
  return base::fail(std::string(kClipboardUnavailable));
}

bool terminalSupportsCopy(const platform::TermFile* input, const platform::TermFile* output) {
  // An unset TERM counts as empty, not as "dumb", so it does not rule the panel out.
  if (platform::getEnv("TERM").value_or("") == "dumb") return false;
  if (input == nullptr || !input->consoleMode()) return false;
  if (output == nullptr || !output->consoleMode()) return false;
  return true;
}

Presenter plainPresenter(std::shared_ptr<platform::TermFile> out, const Shell& shell) {
  // The presenter is called after this function has returned, so it owns its share of out and a
  // copy of shell instead of references.
  return [out = std::move(out), shell](const base::Context& ctx, const std::string& url,
                                        const std::string& code) -> base::Status {
    // A line that cannot be written is not worth ending the sign-in for.
    if (out) {
      std::string text = "\n请在主站登录并输入验证码：" + code + "\n授权地址：" + url + "\n";
      // Nothing is redrawn here: one line says what the wait is for and when it ends.
      if (auto deadline = ctx.deadline()) text += waitUntilLine(kAwaitBrowser, deadline) + "\n";
      (void)out->write(text);
    }
    openBrowser(ctx, url, shell);
    return {};
  };
}

base::Result<std::string> authorizeWithCopyPanel(const Client& client, const base::Context& ctx,
                                                 std::shared_ptr<platform::TermFile> input,
                                                 std::shared_ptr<platform::TermFile> output, const Shell& shell) {
  BrowserAuthorization authorize = [&client](const base::Context& c, const PromptPresenter& present) {
    return client.Authorize(c, present);
  };
  PanelActions actions;
  // These actions refer to the caller's shell without copying it, so shell must live as long as
  // they can be called.
  actions.copy = [&shell](const base::Context& c, std::string_view text) { return copyText(c, text, shell); };
  actions.openBrowser = [&shell](const base::Context& c, const std::string& url) { openBrowser(c, url, shell); };
  return authorizeWithCopyPanel(ctx, std::move(input), std::move(output), authorize, actions);
}

base::Result<std::string> authorizeInTerminal(const Client& client, const base::Context& ctx,
                                              std::shared_ptr<platform::TermFile> standardInput,
                                              std::shared_ptr<platform::TermFile> output, const Shell& shell) {
  // The handles are tested through plain pointers first and moved only once the panel is chosen,
  // so output is still intact for the plain presenter below.
  if (output && output->consoleMode() && terminalSupportsCopy(standardInput.get(), output.get()))
    return authorizeWithCopyPanel(client, ctx, std::move(standardInput), std::move(output), shell);
  return client.Authorize(ctx, plainPresenter(std::move(output), shell));
}

}  // namespace toolauth
