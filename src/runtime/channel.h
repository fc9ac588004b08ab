// Which Codex CLI package belongs on this machine: the signed stable runtime channel that
// Kestrune publishes, the manifest compiled into the program, and version comparison.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "edgeclient/http.h"
#include "runtime/asset.h"

namespace setup {

inline constexpr std::string_view kChannelPath = "/docs/downloads/installers/codex-runtime/channel/stable.json";
inline constexpr size_t kChannelLimit = 65536;              // bytes of a served channel document
inline constexpr int64_t kChannelMaxPackage = 629145600;    // 600 MiB
inline constexpr int64_t kChannelFutureSlack = 3600;        // seconds a channel may be stamped ahead

// The target triple naming channel packages for a platform key; empty for any other key.
std::string runtimeTarget(std::string_view platform);

// The channel verification key: text of hexadecimal digits, surrounding white space
// trimmed.
base::Result<std::vector<uint8_t>> channelKey(std::string_view text);

// Verifies a served channel document and returns the package it recommends for the
// platform.
base::Result<Asset> decodeRuntimeChannel(std::string_view body, std::span<const uint8_t> key,
                                         std::string_view platform);
// The same for a given site (whose installer path the package must be on) and current
// time in Unix seconds.
base::Result<Asset> decodeRuntimeChannel(std::string_view body, std::span<const uint8_t> key,
                                         std::string_view platform, std::string_view siteOrigin, int64_t nowUnix);

// Fetches the stable channel from the site and decodes it; nothing is cached.
base::Result<Asset> recommendedRuntime(std::string_view platform);
// The same against a given site, key text and transport (the service's own values in
// recommendedRuntime).
base::Result<Asset> fetchRuntimeChannel(const edgeclient::http::Transport& transport, std::string_view siteOrigin,
                                        std::string_view keyText, std::string_view platform);

// The built-in manifest's package for the platform.
base::Result<Asset> assetFor(std::string_view platform);
base::Result<Asset> assetFrom(std::string_view manifest, std::string_view platform);

// Whether candidate is a strictly newer three-number version than current; false when
// either is not a version.
bool isNewerRuntime(std::string_view candidate, std::string_view current);

}  // namespace setup
