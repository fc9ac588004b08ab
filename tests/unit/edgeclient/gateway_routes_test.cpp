// The signed gateway route feed: every payload rule, the signature, and the document's
// own shape, each as a row of one table signed with a key made here.
#include "edgeclient/gateway_routes.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

using edgeclient::verifyGatewayRoutes;
using edgeclient::WallClock;

constexpr int64_t kRoutesNow = 1767225600;  // 2026-01-01T00:00:00Z

struct KeyPair {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pub.data(), secret.data());
  }
};

const KeyPair& signingKey() {
  static KeyPair k;
  return k;
}

std::string b64url(std::string_view s) {
  return base::json::encodeBase64URL(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string signature(std::string_view payload, const KeyPair& k = signingKey()) {
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                       k.secret.data());
  return base::json::encodeBase64URL(sig.data(), sig.size());
}

std::string document(std::string_view payload) {
  return R"({"payload":")" + b64url(payload) + R"(","signature":")" + signature(payload) + R"("})";
}

std::string payload(int64_t issued, int64_t expires, const std::string& addresses, int version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"issued_at":)" + std::to_string(issued) +
         R"(,"expires_at":)" + std::to_string(expires) + R"(,"addresses":)" + addresses + "}";
}

WallClock::time_point at(int64_t seconds) { return WallClock::time_point(std::chrono::seconds(seconds)); }

TEST(GatewayRouteFeed, AValidFeedGivesItsAddressesInOrderAndItsExpiry) {
  auto r = verifyGatewayRoutes(document(payload(kRoutesNow - 10, kRoutesNow + 290, R"(["198.51.100.7","2001:db8::1"])")),
                               signingKey().pub, at(kRoutesNow));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->addresses, (std::vector<std::string>{"198.51.100.7", "2001:db8::1"}));
  EXPECT_EQ(r->expires, at(kRoutesNow + 290));
}

TEST(GatewayRouteFeed, PayloadRules) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
  };
  const std::string one = R"(["198.51.100.7"])";
  const Case cases[] = {
      {"300 s from issue to expiry", payload(kRoutesNow, kRoutesNow + 300, one), true},
      {"301 s from issue to expiry", payload(kRoutesNow, kRoutesNow + 301, one), false},
      {"issued 30 s ahead", payload(kRoutesNow + 30, kRoutesNow + 60, one), true},
      {"issued 31 s ahead", payload(kRoutesNow + 31, kRoutesNow + 60, one), false},
      {"expires one second from now", payload(kRoutesNow - 299, kRoutesNow + 1, one), true},
      {"expires now", payload(kRoutesNow - 200, kRoutesNow, one), false},
      {"expires at its issue", payload(kRoutesNow + 5, kRoutesNow + 5, one), false},
      {"expires before its issue", payload(kRoutesNow + 10, kRoutesNow + 5, one), false},
      {"version 2", payload(kRoutesNow, kRoutesNow + 60, one, 2), false},
      {"version 0", payload(kRoutesNow, kRoutesNow + 60, one, 0), false},
      {"no version", R"({"issued_at":)" + std::to_string(kRoutesNow) + R"(,"expires_at":)" + std::to_string(kRoutesNow + 60) + "}",
       false},
      {"no issued_at (0: a lifetime far too long)", R"({"version":1,"expires_at":)" + std::to_string(kRoutesNow + 60) + "}",
       false},
      {"version as text", R"({"version":"1","issued_at":)" + std::to_string(kRoutesNow) + R"(,"expires_at":)" +
                              std::to_string(kRoutesNow + 60) + "}",
       false},
      {"time as a fraction", R"({"version":1,"issued_at":)" + std::to_string(kRoutesNow) + R"(.5,"expires_at":)" +
                                 std::to_string(kRoutesNow + 60) + "}",
       false},
      {"members matched without regard to case", R"({"VERSION":1,"Issued_At":)" + std::to_string(kRoutesNow) +
                                                    R"(,"EXPIRES_AT":)" + std::to_string(kRoutesNow + 60) +
                                                    R"(,"Addresses":["198.51.100.7"]})",
       true},
      {"unknown members ignored", R"({"version":1,"note":"x","issued_at":)" + std::to_string(kRoutesNow) +
                                      R"(,"expires_at":)" + std::to_string(kRoutesNow + 60) + "}",
       true},
      {"no addresses member", payload(kRoutesNow, kRoutesNow + 60, "null"), true},
      {"an empty list", payload(kRoutesNow, kRoutesNow + 60, "[]"), true},
      {"three addresses", payload(kRoutesNow, kRoutesNow + 60, R"(["198.51.100.1","198.51.100.2","2001:db8::7"])"), true},
      {"four addresses", payload(kRoutesNow, kRoutesNow + 60, R"(["198.51.100.1","198.51.100.2","198.51.100.3","198.51.100.4"])"),
       false},
      {"addresses not a list", payload(kRoutesNow, kRoutesNow + 60, R"("198.51.100.1")"), false},
      {"an address that is a number", payload(kRoutesNow, kRoutesNow + 60, "[3325256711]"), false},
      {"10.0.0.0/8", payload(kRoutesNow, kRoutesNow + 60, R"(["198.51.100.1","10.1.2.3"])"), false},
      {"172.16.0.0/12", payload(kRoutesNow, kRoutesNow + 60, R"(["172.31.255.1"])"), false},
      {"172.32.0.1 is public", payload(kRoutesNow, kRoutesNow + 60, R"(["172.32.0.1"])"), true},
      {"192.168.0.0/16", payload(kRoutesNow, kRoutesNow + 60, R"(["192.168.1.1"])"), false},
      {"127.0.0.1", payload(kRoutesNow, kRoutesNow + 60, R"(["127.0.0.1"])"), false},
      {"::1", payload(kRoutesNow, kRoutesNow + 60, R"(["::1"])"), false},
      {"IPv4 link-local", payload(kRoutesNow, kRoutesNow + 60, R"(["169.254.10.20"])"), false},
      {"IPv6 link-local", payload(kRoutesNow, kRoutesNow + 60, R"(["fe80::1"])"), false},
      {"an address with a zone", payload(kRoutesNow, kRoutesNow + 60, R"(["fe80::1%eth0"])"), false},
      {"a global address with a zone", payload(kRoutesNow, kRoutesNow + 60, R"(["2001:db8::1%1"])"), false},
      {"IPv4-mapped IPv6", payload(kRoutesNow, kRoutesNow + 60, R"(["::ffff:198.51.100.7"])"), false},
      {"IPv4-mapped IPv6 in hex", payload(kRoutesNow, kRoutesNow + 60, R"(["::ffff:c633:6407"])"), false},
      {"unique local IPv6", payload(kRoutesNow, kRoutesNow + 60, R"(["fd00::1"])"), false},
      {"IPv4 multicast", payload(kRoutesNow, kRoutesNow + 60, R"(["224.0.0.1"])"), false},
      {"IPv6 multicast", payload(kRoutesNow, kRoutesNow + 60, R"(["ff02::1"])"), false},
      {"unspecified IPv4", payload(kRoutesNow, kRoutesNow + 60, R"(["0.0.0.0"])"), false},
      {"unspecified IPv6", payload(kRoutesNow, kRoutesNow + 60, R"(["::"])"), false},
      {"broadcast", payload(kRoutesNow, kRoutesNow + 60, R"(["255.255.255.255"])"), false},
      {"a host name", payload(kRoutesNow, kRoutesNow + 60, R"(["gw.example.com"])"), false},
      {"an address with a port", payload(kRoutesNow, kRoutesNow + 60, R"(["198.51.100.7:443"])"), false},
      {"leading zeros", payload(kRoutesNow, kRoutesNow + 60, R"(["198.051.100.7"])"), false},
      {"payload not an object", "[1,2,3]", false},
      {"payload not JSON", "version=1", false},
      {"payload with trailing text", payload(kRoutesNow, kRoutesNow + 60, one) + "x", false},
      // Lifetimes that only look short once the subtraction wraps around.
      {"issued at the far past", payload(-9223372036854775000, kRoutesNow + 60, one), false},
      {"issued at the earliest time, expiring at the last", payload(INT64_MIN, INT64_MAX, one), false},
  };
  for (const auto& c : cases) {
    auto r = verifyGatewayRoutes(document(c.payload), signingKey().pub, at(kRoutesNow));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().text(), "invalid gateway route feed") << c.name;
    }
  }
}

TEST(GatewayRouteFeed, DocumentAndSignatureRules) {
  const std::string good = payload(kRoutesNow, kRoutesNow + 60, R"(["198.51.100.7"])");
  const std::string sig = signature(good);
  KeyPair other;
  std::string padded = b64url(good);
  while (padded.size() % 4) padded += '=';
  std::string flipped = sig;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  const Case cases[] = {
      {"as signed", R"({"payload":")" + b64url(good) + R"(","signature":")" + sig + R"("})", true},
      {"member names in another case", R"({"Payload":")" + b64url(good) + R"(","SIGNATURE":")" + sig + R"("})", true},
      {"signature changed", R"({"payload":")" + b64url(good) + R"(","signature":")" + flipped + R"("})", false},
      {"signed by another key", R"({"payload":")" + b64url(good) + R"(","signature":")" + signature(good, other) +
                                    R"("})",
       false},
      {"payload changed after signing", R"({"payload":")" + b64url(good + " ") + R"(","signature":")" + sig + R"("})",
       false},
      {"padded base64url", R"({"payload":")" + padded + R"(","signature":")" + sig + R"("})", false},
      {"short signature", R"({"payload":")" + b64url(good) + R"(","signature":")" + sig.substr(0, 40) + R"("})",
       false},
      {"no signature", R"({"payload":")" + b64url(good) + R"("})", false},
      {"payload a number", R"({"payload":5,"signature":")" + sig + R"("})", false},
      {"not an object", R"(["x"])", false},
      {"trailing text after the document", R"({"payload":")" + b64url(good) + R"(","signature":")" + sig + R"("}x)",
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto r = verifyGatewayRoutes(c.doc, signingKey().pub, at(kRoutesNow));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
  }
  // The key must be exactly 32 bytes.
  const std::string doc = document(good);
  std::vector<uint8_t> longer(signingKey().pub.begin(), signingKey().pub.end());
  longer.push_back(0);
  EXPECT_FALSE(verifyGatewayRoutes(doc, longer, at(kRoutesNow)));
  EXPECT_FALSE(verifyGatewayRoutes(doc, std::span<const uint8_t>(signingKey().pub.data(), 31), at(kRoutesNow)));
  EXPECT_TRUE(verifyGatewayRoutes(doc, signingKey().pub, at(kRoutesNow)));
}

}  // namespace
