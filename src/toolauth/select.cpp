/*
 * Joins a sign-in to the choice of an API key, so that the caller gets one result from both. The
 * two public terminal entries go through one shared function, which obtains a token by phone or
 * browser and passes it to the key selection. A sign-in that fails returns its error at once, and
 * no key is listed.
 */
#include "toolauth/select.h"

#include "toolauth/wait_status.h"

namespace toolauth {

base::Result<std::string> SelectApprovedKey(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                            std::string_view platform, const Chooser& chooser,
                                            const std::string& token) {
  // Binds the client, context and token for both key calls. Only success or the reply's error
  // comes back; the data itself goes through decode. The captures are references, so this must not
  // outlive the function.
  auto call = [&](std::string_view method, std::string_view path, const DataDecoder& decode) -> base::Status {
    Reply reply = client.request(ctx, method, path, token, nullptr, decode);
    if (!reply.ok()) return base::fail(*reply.err);
    return {};
  };
  const bool valid = isIdentifier(token);
  // io.in is dereferenced here and must be set, even when a chooser is given.
  return selectApprovedKey(
      *io.in, io.out.get(), platform, chooser, [&](int64_t page) { return listKeys(call, valid, page); },
      [&](const std::string& id) { return useKey(call, valid, id); });
}

base::Result<std::string> selectInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                           std::string_view platform, const Chooser& chooser,
                                           const CredentialsSource& credentials) {
  std::string token;
  if (credentials) {
    auto out = io.out;
    token = TRY(client.AuthorizePhone(ctx, credentials, [out](const base::Context& auth, const std::string& code) {
      if (!out) return;
      std::string text = phoneNotice(code);
      if (auto deadline = auth.deadline()) text += waitUntilLine(kAwaitPhone, deadline) + "\n";
      (void)out->write(text);
    }));
  } else {
    // Unlike io.out, which is passed on as a pointer, io.shell is dereferenced and must not be
    // null.
    token = TRY(authorizeInTerminal(client, ctx, io.standardInput, io.out, *io.shell));
  }
  return SelectApprovedKey(client, ctx, io, platform, chooser, token);
}

base::Result<std::string> SelectInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                           std::string_view platform, const Chooser& chooser) {
  return selectInTerminal(client, ctx, io, platform, chooser, {});
}

base::Result<std::string> SelectPhoneInTerminal(const Client& client, const base::Context& ctx, const TerminalIO& io,
                                                std::string_view platform, const Chooser& chooser,
                                                const CredentialsSource& credentials) {
  // Empty credentials must stop here, because selectInTerminal would take them as a request for
  // the browser sign-in.
  if (!credentials) return base::fail(std::string(kNoCredentials));
  return selectInTerminal(client, ctx, io, platform, chooser, credentials);
}

}  // namespace toolauth
