// The signed gateway route feed: a small document on the web site naming up to three
// public addresses of the gateway, signed with Ed25519, valid for at most five minutes.
// It is fetched only after a direct connection to the gateway has failed, and the
// result is cached for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/http.h"

namespace edgeclient {

inline constexpr std::string_view kRouteFeedPath = "/.well-known/kestrune-gateway-routes.json";
inline constexpr std::string_view kInvalidRouteFeed = "invalid gateway route feed";
inline constexpr size_t kRouteFeedMaxBytes = 8192;
inline constexpr size_t kRouteFeedMaxAddresses = 3;

using WallClock = std::chrono::system_clock;

struct GatewayRoutes {
  std::vector<std::string> addresses;  // as the feed writes them
  WallClock::time_point expires;
};

// Checks a feed document against the publisher's Ed25519 key (32 bytes) at time now:
// the signature over the exact payload bytes, then every rule of the payload (version 1,
// issued no more than 30 s ahead, expiring after now and after issue but within 300 s of
// it, at most three global unicast public addresses without zones or IPv4-mapped forms).
// Every defect gives the one error kInvalidRouteFeed.
base::Result<GatewayRoutes> verifyGatewayRoutes(std::string_view document, std::span<const uint8_t> key,
                                                WallClock::time_point now);

// Where the cache gets the feed from. The program uses fromSettings(); tests point it
// at a local server with its own key and a clock they move.
struct RouteFeedSource {
  std::string url;                   // SiteOrigin + kRouteFeedPath
  std::string publicKey;             // 43 characters of unpadded base64url
  http::Transport transport;         // how the site is reached
  std::chrono::milliseconds timeout{3000};   // the whole fetch
  std::chrono::milliseconds negative{5000};  // a failed refresh is not repeated sooner
  std::chrono::milliseconds cap{30000};      // a good feed is used at most this long
  std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
  static RouteFeedSource fromSettings();
};

// The verified alternative addresses. One lock is held across a whole refresh, so
// connections dialled at the same moment wait for one fetch and share its result.
class gatewayRouteCache {
 public:
  explicit gatewayRouteCache(RouteFeedSource source) : source_(std::move(source)) {}
  gatewayRouteCache(const gatewayRouteCache&) = delete;
  gatewayRouteCache& operator=(const gatewayRouteCache&) = delete;

  // The current addresses, fetching the feed when the cached answer has run out; empty
  // when there are none (no feed, a bad one, or one that lists none).
  std::vector<std::string> addresses(const base::Context& ctx);

 private:
  std::vector<std::string> refresh(const base::Context& ctx, WallClock::time_point now);

  RouteFeedSource source_;
  std::mutex mu_;
  WallClock::time_point validTo;  // routes may be served until then without fetching
  std::vector<std::string> routes;
};

// The one cache of the process, shared by every gateway transport.
gatewayRouteCache& processRouteCache();

}  // namespace edgeclient
