/*
 * Runs a phone authorization as a command of the screen loop and shows its progress. The command
 * sends a phoneNoticed message when the notice callback is called and finishes with a phoneResult;
 * Update stores both in a copy of the model, and View draws from that copy. A result or a leaving
 * key quits the loop, after which waitForPhone reads the outcome from the final model.
 */
#include "toolauth/phone_wait.h"

#include "toolauth/copy_panel.h"
#include "ui/text.h"

namespace toolauth {

std::pair<phoneWait, PhoneCmd> phoneWait::Update(const PhoneMsg& msg) const {
  phoneWait w = *this;
  if (const auto* r = std::get_if<phoneResult>(&msg)) {
    w.result = *r;
    w.ended = true;
    return {std::move(w), PhoneCmd::quit()};
  }
  if (const auto* n = std::get_if<phoneNoticed>(&msg)) {
    w.code = n->code;
    w.deadline = n->deadline;
    w.now = n->now;
    // Ticks are requested only when there is a deadline to count down to; otherwise the status
    // line stays fixed text.
    if (w.deadline) return {std::move(w), PhoneCmd::run(ui::countdown<PhoneMsg>(*w.deadline))};
    return {std::move(w), PhoneCmd::none()};
  }
  if (const auto* t = std::get_if<ui::TickMsg>(&msg)) {
    w.now = t->now;
    return {std::move(w), PhoneCmd::none()};
  }
  if (const auto* s = std::get_if<ui::WindowSizeMsg>(&msg)) {
    // A reported width of zero or less is ignored, keeping the last known one.
    if (s->width > 0) w.width = s->width;
    return {std::move(w), PhoneCmd::none()};
  }
  if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
    if (k->key == "esc" || k->key == "ctrl+c") {
      // Leaving is stored as an ordinary error result, so waitForPhone returns it by the same path
      // as a failed authorization.
      w.result = phoneResult{{}, errAuthorizationCanceled()};
      w.ended = true;
      return {std::move(w), PhoneCmd::quit()};
    }
  }
  return {std::move(w), PhoneCmd::none()};
}

std::string phoneWait::View() const {
  if (code.empty()) return {};
  // One cell short of the window: a line that fills it would leave the cursor in the
  // next row on some consoles and not on others.
  const int limit = width > 1 ? width - 1 : 0;
  std::string v = ui::wrapText(phoneNotice(code), limit);
  // Once ended is set, only the notice remains in the view, without countdown or key hint.
  if (ended) return v;
  std::string status = deadline ? waitStatusLine(kAwaitPhone, *deadline, now) + "  ·  " : std::string(kAwaitPhone) + "  ·  ";
  status += kPhoneWaitKeys;
  v += ui::wrapText(status, limit);
  v += "\n";
  return v;
}

PhoneCmd phoneCommand(PhoneAuthorization authorize) {
  return PhoneCmd::run([authorize = std::move(authorize)](const base::Context& ctx,
                                                          const ui::Sender<PhoneMsg>& send) -> std::optional<PhoneMsg> {
    PhoneNotice notify = [send](const base::Context& auth, const std::string& code) {
      // The deadline comes from the context passed to the notice, not from the command's own ctx.
      send.send(phoneNoticed{code, auth.deadline(), WaitClock::now()});
    };
    phoneResult r;
    auto token = authorize(ctx, notify);
    if (token) {
      r.token = std::move(*token);
    } else {
      r.err = token.error();
    }
    return r;
  });
}

base::Result<std::string> waitForPhone(const ui::UI& ui, const base::Context& ctx, const PhoneAuthorization& authorize) {
  if (!authorize) return base::fail(std::string(kNoCredentials));
  phoneWait w;
  w.start = phoneCommand(authorize);
  ui::LoopOptions options;
  options.inputMode = ui::kMenuInputMode;  // Ctrl+C arrives as a key; window sizes come in
  options.hideCursor = true;
  auto [end, status] = ui::runProgram(ui, ctx, std::move(w), options);
  // A failure of the loop itself takes precedence; the model's result is consulted only after a
  // run that succeeded.
  if (!status) return base::fail(status.error());
  if (end.result.err) return base::fail(*end.result.err);
  return end.result.token;
}

}  // namespace toolauth
