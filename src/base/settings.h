// Values fixed when the program is built: where the Kestrune services are and the keys
// that vouch for what they publish. Only data differs between builds, never code paths.
#pragma once

#include <string_view>

namespace settings {

extern const std::string_view GatewayOrigin;        // API and tool-authorization gateway
extern const std::string_view SiteOrigin;           // web site: pages, channel, installers, route feed
extern const std::string_view DownloadHost;         // installer content-delivery host
extern const std::string_view DirectDownloadHost;   // installer origin host
extern const std::string_view EdgeTestDownloadHost; // installer edge test host

// Ed25519 key of the runtime channel: 64 lower-case hex digits and CR LF.
extern const std::string_view ChannelPublicKey;
// Ed25519 key of the gateway route feed: 43 characters of unpadded base64url.
extern const std::string_view RouteFeedPublicKey;
// The built-in runtime manifest: a JSON array of packages, one per platform.
extern const std::string_view BuiltinManifest;
// Extra trust anchors (PEM) for the services' certificates; empty where the system's
// certificate store is the only trust.
extern const std::string_view TrustedCAs;
// The environment variable that names a file for the times of an installation's phases
// (for measurements); empty in the published builds, which never write one.
extern const std::string_view PhaseReportVariable;
// Which of the builds this is ("production", "standin", "release"), for reports.
extern const std::string_view Variant;

}  // namespace settings
