/*
 * Runs the connect step as a loop: ask for a method, get a key by it, check the key, and return
 * the first one that passes. Sign-in and checking go through function fields of App; app.check
 * must be set beforehand, while an unset sign-in field becomes an ordinary error.
 */
#include "setup/connection.h"

#include "base/canceled.h"
#include "base/settings.h"
#include "setup/access.h"
#include "ui/choice.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace setup {
namespace {

base::Result<std::string> run(const std::function<base::Result<std::string>()>& method) {
  // A method the program was built without.
  if (!method) return base::fail("这种连接方式暂不可用");
  return method();
}

// The sign-in question: "1" to "4", or "0" to cancel.
base::Result<std::string> askMethod(const ui::UI& ui) {
  if (ui.interactive) return ui::selectLayout(ui, "1", ui::connectionMenu(canScanLogin(ui)));
  // The line prompt has no "4", because canScanLogin is false without an interactive console.
  return ui::choice(ui, kConnectionPrompt, "1", {"1", "2", "3", "0"});
}

// "0" falls through to the cancel error, which is what ends the loop in connection.
base::Result<std::string> keyBy(App& app, std::string_view method) {
  if (method == "1") return run(app.selectKey);
  if (method == "2") return ui::key(*app.UI);
  if (method == "3") return run(app.selectPhoneKey);
  if (method == "4") return run(app.scanLogin);
  return base::fail(base::errCanceled());
}

}  // namespace

bool canScanLogin(const ui::UI& ui) { return ui.interactive && ui::outputTerminal(ui.out.get()); }

toolauth::Chooser keyChooser(const ui::UI& ui) {
  if (!ui.interactive) return {};
  // The chooser keeps this bare pointer, so ui has to outlive it.
  const ui::UI* u = &ui;
  return [u](std::string_view title, const std::vector<std::string>& labels, const std::vector<std::string>& values,
             std::string_view def) { return ui::selectMenu(*u, title, labels, values, def); };
}

base::Result<Connection> connection(App& app, std::string_view base) {
  if (base != settings::GatewayOrigin) return base::fail(std::string(kNotKestrune));
  const ui::UI& ui = *app.UI;
  ui.step(3, "连接 Kestrune", "");
  for (;;) {
    // When the question itself cannot be asked (the console cannot be read), asking it
    // again would fail the same way, over and over.
    const std::string method = TRY(askMethod(ui));
    base::Error err = base::Error::make("");
    auto key = keyBy(app, method);
    if (key) {
      ui.status("busy", kCheckingKey);
      const Access access = validCodexAccess(app.check(base, *key));
      if (access.OK) {
        ui.status("ok", kAccessPassed);
        return Connection{std::string(base), std::move(*key), access.Models};
      }
      err = base::Error::make(std::string(accessMessage(access.Kind)));
    } else {
      err = key.error();
    }
    // Cancelling has to leave here even on a console, or "0" would only bring the question back.
    if (!ui.interactive || err.is(base::errCanceled())) return base::fail(err);
    ui.status("error", err.text());
  }
}

}  // namespace setup
