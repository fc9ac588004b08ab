#include "edgeclient/gateway_routes.h"

#include <sodium.h>

#include <algorithm>

#include "base/json.h"
#include "base/settings.h"
#include "edgeclient/netaddr.h"

namespace edgeclient {
namespace {

namespace json = base::json;

constexpr int64_t kIssuedAhead = 30;   // seconds a feed may be issued ahead of our clock
constexpr int64_t kMaxLifetime = 300;  // seconds from issue to expiry

base::Error invalidFeed() { return base::Error::make(std::string(kInvalidRouteFeed)); }

// Addresses a client may be sent to: global unicast, and not in the private ranges. The
// feed publisher has no business naming loopback, link-local, multicast, private or
// unspecified addresses, and a mapped IPv4 text is a second spelling we do not accept.
bool publicUnicast(const IPAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.isV4Mapped()) {
    if (!ip.v4) return false;  // an IPv4 address written as IPv6
    uint8_t a = b[12], c = b[13];
    if (a == 0 && c == 0 && b[14] == 0 && b[15] == 0) return false;             // unspecified
    if (a == 255 && c == 255 && b[14] == 255 && b[15] == 255) return false;     // broadcast
    if (a == 127) return false;                                                 // loopback
    if (a >= 224 && a <= 239) return false;                                     // multicast
    if (a == 169 && c == 254) return false;                                     // link-local
    if (a == 10 || (a == 172 && (c & 0xf0) == 16) || (a == 192 && c == 168)) return false;  // private
    return true;
  }
  if (std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; })) return false;  // unspecified
  if (ip.isLoopback()) return false;
  if (b[0] == 0xff) return false;                          // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  if ((b[0] & 0xfe) == 0xfc) return false;                 // unique local (private)
  return true;
}

}  // namespace

base::Result<GatewayRoutes> verifyGatewayRoutes(std::string_view document, std::span<const uint8_t> key,
                                                WallClock::time_point now) {
  auto doc = json::parseWhole(document);
  if (!doc || !doc->is_object() || key.size() != crypto_sign_PUBLICKEYBYTES) return base::fail(invalidFeed());
  std::string payloadText, signatureText;
  if (!json::read(*doc, "payload", payloadText) || !json::read(*doc, "signature", signatureText))
    return base::fail(invalidFeed());
  auto payload = json::decodeBase64URL(payloadText);
  auto signature = json::decodeBase64URL(signatureText);
  if (!payload || !signature || signature->size() != crypto_sign_BYTES) return base::fail(invalidFeed());
  if (sodium_init() < 0 ||
      crypto_sign_verify_detached(signature->data(), payload->data(), payload->size(), key.data()) != 0)
    return base::fail(invalidFeed());

  auto body = json::parseWhole(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!body || !body->is_object()) return base::fail(invalidFeed());
  int64_t version = 0, issuedAt = 0, expiresAt = 0;
  if (!json::read(*body, "version", version) || !json::read(*body, "issued_at", issuedAt) ||
      !json::read(*body, "expires_at", expiresAt))
    return base::fail(invalidFeed());
  const int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Both times come from the feed: a lifetime that does not fit in 64 bits is no lifetime.
  int64_t lifetime = 0;
  if (version != 1 || issuedAt > nowSeconds + kIssuedAhead || expiresAt <= nowSeconds || expiresAt <= issuedAt ||
      __builtin_sub_overflow(expiresAt, issuedAt, &lifetime) || lifetime > kMaxLifetime)
    return base::fail(invalidFeed());

  GatewayRoutes routes;
  if (const json::Value* list = json::member(*body, "addresses"); list != nullptr && !list->is_null()) {
    if (!list->is_array() || list->size() > kRouteFeedMaxAddresses) return base::fail(invalidFeed());
    for (const auto& item : *list) {
      if (!item.is_string()) return base::fail(invalidFeed());
      const auto& text = item.get_ref<const std::string&>();
      auto ip = parseIP(text);  // a zone ("%eth0") does not parse
      if (!ip || !publicUnicast(*ip)) return base::fail(invalidFeed());
      routes.addresses.push_back(text);
    }
  }
  routes.expires = WallClock::time_point(std::chrono::seconds(expiresAt));
  return routes;
}

RouteFeedSource RouteFeedSource::fromSettings() {
  RouteFeedSource s;
  s.url = std::string(settings::SiteOrigin) + std::string(kRouteFeedPath);
  s.publicKey = std::string(settings::RouteFeedPublicKey);
  s.transport = http::defaultTransport();
  return s;
}

std::vector<std::string> gatewayRouteCache::addresses(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  const auto now = source_.now();
  if (now < validTo) return routes;
  // Until a refresh succeeds, nobody asks again for a while.
  validTo = now + source_.negative;
  routes.clear();
  return refresh(ctx, now);
}

std::vector<std::string> gatewayRouteCache::refresh(const base::Context& ctx, WallClock::time_point now) {
  http::Client client;
  client.transport = source_.transport;
  client.timeout = source_.timeout;
  client.redirects = http::Redirects::kNever;
  http::Request req;
  req.url = source_.url;
  req.ctx = ctx;
  auto resp = client.send(req);
  if (!resp || resp->status != 200) return routes;
  // One byte more than the limit tells a feed that is too long from one that fits.
  auto body = http::readAll(*resp->body, kRouteFeedMaxBytes + 1);
  resp->close();
  if (!body || body->size() > kRouteFeedMaxBytes) return routes;
  auto key = base::json::decodeBase64URL(source_.publicKey);
  if (!key) return routes;
  auto verified = verifyGatewayRoutes(*body, *key, now);
  if (!verified) return routes;
  routes = std::move(verified->addresses);
  validTo = std::min(verified->expires, now + source_.cap);
  return routes;
}

gatewayRouteCache& processRouteCache() {
  static gatewayRouteCache cache(RouteFeedSource::fromSettings());
  return cache;
}

}  // namespace edgeclient
