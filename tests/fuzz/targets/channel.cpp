// The runtime channel and the gateway route feed, both signed: the raw bytes as a served
// document, and the same bytes as a payload signed with a key made here, so that the
// payload's own rules are reached, not only the signature check.
#include <sodium.h>

#include <array>
#include <chrono>
#include <string>

#include "base/json.h"
#include "edgeclient/gateway_routes.h"
#include "fuzz/fuzz_target.h"
#include "runtime/channel.h"

namespace {

struct TestKey {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  TestKey() {
    if (sodium_init() < 0) fuzz::fail("channel", "no random source");
    // A fixed seed: a saved input must give the same run every time it is replayed.
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
  }
  std::string sign(std::string_view payload, bool url) const {
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
    crypto_sign_detached(sig.data(), nullptr, p, payload.size(), secret.data());
    if (url)
      return R"({"payload":")" + base::json::encodeBase64URL(p, payload.size()) + R"(","signature":")" +
             base::json::encodeBase64URL(sig.data(), sig.size()) + R"("})";
    return R"({"payload":")" + base::json::encodeBase64(p, payload.size()) + R"(","signature":")" +
           base::json::encodeBase64(sig.data(), sig.size()) + R"("})";
  }
};

constexpr int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

}  // namespace

KCS_FUZZ_TARGET(channel) {
  static const TestKey key;
  const std::string_view in = fuzz::text(data, size);
  const auto at = edgeclient::WallClock::time_point(std::chrono::seconds(kNow));
  for (const std::string& doc : {std::string(in), key.sign(in, false)})
    (void)setup::decodeRuntimeChannel(doc, key.pub, "windows-amd64", "https://www.kestrune.test", kNow);
  for (const std::string& doc : {std::string(in), key.sign(in, true)})
    (void)edgeclient::verifyGatewayRoutes(doc, key.pub, at);
  return 0;
}
