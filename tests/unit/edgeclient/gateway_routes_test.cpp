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

constexpr int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

struct KeyPair {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pub.data(), secret.data());
  }
};

const KeyPair& key() {
  static KeyPair k;
  return k;
}

std::string b64url(std::string_view s) {
  return base::json::encodeBase64URL(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string signature(std::string_view payload, const KeyPair& k = key()) {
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
  auto r = verifyGatewayRoutes(document(payload(kNow - 10, kNow + 290, R"(["198.51.100.7","2001:db8::1"])")),
                               key().pub, at(kNow));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->addresses, (std::vector<std::string>{"198.51.100.7", "2001:db8::1"}));
  EXPECT_EQ(r->expires, at(kNow + 290));
}

TEST(GatewayRouteFeed, PayloadRules) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
  };
  const std::string one = R"(["198.51.100.7"])";
  const Case cases[] = {
      {"300 s from issue to expiry", payload(kNow, kNow + 300, one), true},
      {"301 s from issue to expiry", payload(kNow, kNow + 301, one), false},
      {"issued 30 s ahead", payload(kNow + 30, kNow + 60, one), true},
      {"issued 31 s ahead", payload(kNow + 31, kNow + 60, one), false},
      {"expires one second from now", payload(kNow - 299, kNow + 1, one), true},
      {"expires now", payload(kNow - 200, kNow, one), false},
      {"expires at its issue", payload(kNow + 5, kNow + 5, one), false},
      {"expires before its issue", payload(kNow + 10, kNow + 5, one), false},
      {"version 2", payload(kNow, kNow + 60, one, 2), false},
      {"version 0", payload(kNow, kNow + 60, one, 0), false},
      {"no version", R"({"issued_at":)" + std::to_string(kNow) + R"(,"expires_at":)" + std::to_string(kNow + 60) + "}",
       false},
      {"no issued_at (0: a lifetime far too long)", R"({"version":1,"expires_at":)" + std::to_string(kNow + 60) + "}",
       false},
      {"version as text", R"({"version":"1","issued_at":)" + std::to_string(kNow) + R"(,"expires_at":)" +
                              std::to_string(kNow + 60) + "}",
       false},
      {"time as a fraction", R"({"version":1,"issued_at":)" + std::to_string(kNow) + R"(.5,"expires_at":)" +
                                 std::to_string(kNow + 60) + "}",
       false},
      {"members matched without regard to case", R"({"VERSION":1,"Issued_At":)" + std::to_string(kNow) +
                                                    R"(,"EXPIRES_AT":)" + std::to_string(kNow + 60) +
                                                    R"(,"Addresses":["198.51.100.7"]})",
       true},
      {"unknown members ignored", R"({"version":1,"note":"x","issued_at":)" + std::to_string(kNow) +
                                      R"(,"expires_at":)" + std::to_string(kNow + 60) + "}",
       true},
      {"no addresses member", payload(kNow, kNow + 60, "null"), true},
      {"an empty list", payload(kNow, kNow + 60, "[]"), true},
      {"three addresses", payload(kNow, kNow + 60, R"(["198.51.100.1","198.51.100.2","2001:db8::7"])"), true},
      {"four addresses", payload(kNow, kNow + 60, R"(["198.51.100.1","198.51.100.2","198.51.100.3","198.51.100.4"])"),
       false},
      {"addresses not a list", payload(kNow, kNow + 60, R"("198.51.100.1")"), false},
      {"an address that is a number", payload(kNow, kNow + 60, "[3325256711]"), false},
      {"10.0.0.0/8", payload(kNow, kNow + 60, R"(["198.51.100.1","10.1.2.3"])"), false},
      {"172.16.0.0/12", payload(kNow, kNow + 60, R"(["172.31.255.1"])"), false},
      {"172.32.0.1 is public", payload(kNow, kNow + 60, R"(["172.32.0.1"])"), true},
      {"192.168.0.0/16", payload(kNow, kNow + 60, R"(["192.168.1.1"])"), false},
      {"127.0.0.1", payload(kNow, kNow + 60, R"(["127.0.0.1"])"), false},
      {"::1", payload(kNow, kNow + 60, R"(["::1"])"), false},
      {"IPv4 link-local", payload(kNow, kNow + 60, R"(["169.254.10.20"])"), false},
      {"IPv6 link-local", payload(kNow, kNow + 60, R"(["fe80::1"])"), false},
      {"an address with a zone", payload(kNow, kNow + 60, R"(["fe80::1%eth0"])"), false},
      {"a global address with a zone", payload(kNow, kNow + 60, R"(["2001:db8::1%1"])"), false},
      {"IPv4-mapped IPv6", payload(kNow, kNow + 60, R"(["::ffff:198.51.100.7"])"), false},
      {"IPv4-mapped IPv6 in hex", payload(kNow, kNow + 60, R"(["::ffff:c633:6407"])"), false},
      {"unique local IPv6", payload(kNow, kNow + 60, R"(["fd00::1"])"), false},
      {"IPv4 multicast", payload(kNow, kNow + 60, R"(["224.0.0.1"])"), false},
      {"IPv6 multicast", payload(kNow, kNow + 60, R"(["ff02::1"])"), false},
      {"unspecified IPv4", payload(kNow, kNow + 60, R"(["0.0.0.0"])"), false},
      {"unspecified IPv6", payload(kNow, kNow + 60, R"(["::"])"), false},
      {"broadcast", payload(kNow, kNow + 60, R"(["255.255.255.255"])"), false},
      {"a host name", payload(kNow, kNow + 60, R"(["gw.example.com"])"), false},
      {"an address with a port", payload(kNow, kNow + 60, R"(["198.51.100.7:443"])"), false},
      {"leading zeros", payload(kNow, kNow + 60, R"(["198.051.100.7"])"), false},
      {"payload not an object", "[1,2,3]", false},
      {"payload not JSON", "version=1", false},
      {"payload with trailing text", payload(kNow, kNow + 60, one) + "x", false},
      // Lifetimes that only look short once the subtraction wraps around.
      {"issued at the far past", payload(-9223372036854775000, kNow + 60, one), false},
      {"issued at the earliest time, expiring at the last", payload(INT64_MIN, INT64_MAX, one), false},
  };
  for (const auto& c : cases) {
    auto r = verifyGatewayRoutes(document(c.payload), key().pub, at(kNow));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().text(), "invalid gateway route feed") << c.name;
    }
  }
}

TEST(GatewayRouteFeed, DocumentAndSignatureRules) {
  const std::string good = payload(kNow, kNow + 60, R"(["198.51.100.7"])");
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
    auto r = verifyGatewayRoutes(c.doc, key().pub, at(kNow));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
  }
  // The key must be exactly 32 bytes.
  const std::string doc = document(good);
  std::vector<uint8_t> longer(key().pub.begin(), key().pub.end());
  longer.push_back(0);
  EXPECT_FALSE(verifyGatewayRoutes(doc, longer, at(kNow)));
  EXPECT_FALSE(verifyGatewayRoutes(doc, std::span<const uint8_t>(key().pub.data(), 31), at(kNow)));
  EXPECT_TRUE(verifyGatewayRoutes(doc, key().pub, at(kNow)));
}

}  // namespace
