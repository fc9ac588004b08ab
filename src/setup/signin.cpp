#include "setup/signin.h"

#include "platform/terminal.h"
#include "setup/connection.h"
#include "setup/login_device.h"
#include "toolauth/auth.h"
#include "toolauth/keys.h"
#include "toolauth/terminal_copy.h"

namespace setup {

base::Result<std::string> browserKey(App& app) {
  toolauth::Client client = TRY(authorizationClient(app));
  if (app.appReturn) client.WithAppReturn();
  const ui::UI& ui = *app.UI;
  std::string token = TRY(toolauth::authorizeInTerminal(client, app.ctx, platform::standardInput(), ui.out));
  auto call = [&](std::string_view method, std::string_view path, const toolauth::DataDecoder& decode) -> base::Status {
    auto reply = client.request(app.ctx, method, path, token, nullptr, decode);
    if (!reply.ok()) return base::fail(*reply.err);
    return {};
  };
  bool valid = toolauth::isIdentifier(token);
  return toolauth::selectApprovedKey(
      ui.reader, ui.out.get(), "openai", keyChooser(ui),
      [&](int64_t page) { return toolauth::listKeys(call, valid, page); },
      [&](const std::string& id) { return toolauth::useKey(call, valid, id); });
}

}  // namespace setup
