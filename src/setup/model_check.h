// Checking an API key: the OpenAI-style model list of the service, asked with the key.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "edgeclient/http.h"
#include "setup/access.h"

namespace setup {

// The whole check, from connecting to the last byte of the list.
inline constexpr std::chrono::milliseconds kModelCheckTimeLimit{25000};
// The longest model list read; one byte more makes the answer invalid.
inline constexpr size_t kModelListLimit = 1024 * 1024;
inline constexpr std::string_view kModelCheckUserAgent = "codex_cli_rs/0.157.0 (Kestrune setup)";

// Puts the gateway's own way of connecting on a client (the authorization client's
// gateway transport, with its signed alternative addresses). Empty: the default
// transport serves the gateway too.
using GatewayDial = std::function<void(edgeclient::http::Client&)>;

// The client of the check: 25 s for everything, redirects never followed (a 3xx answer
// is the result, so the key never travels to another address), and the gateway's
// transport when base is exactly the gateway origin, the default transport otherwise.
edgeclient::http::Client modelClient(std::string_view base, const GatewayDial& gateway);

// Asks url for the models key can see. Statuses and bodies become an Access (kinds in
// access.h); the key goes only to url's own server.
Access requestModels(const edgeclient::http::Client& client, std::string_view url, std::string_view key);

// requestModels with base + "/v1/models" over modelClient(base).
Access checkAccess(std::string_view base, std::string_view key, const GatewayDial& gateway = {});

}  // namespace setup
