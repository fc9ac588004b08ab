// The route-feed fallback at its real waits, run only by tests/edgeclient/gateway_netns_test.sh
// inside a private network namespace that it made: there the gateway's name points at
// 198.51.100.3, where a listener takes connections and never answers; the stand-in
// serves on 198.51.100.2:443; 198.51.100.1 is another silent listener (also playing a
// proxy that never answers); 198.51.100.4
// presents a certificate of the stand-in CA for another name.
#include <gtest/gtest.h>

#include <atomic>

#include "edgeclient/gateway.h"
#include "edgeclient/gateway_routes.h"
#include "edgeclient/standin.h"

namespace {

namespace http = edgeclient::http;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSilentGateway = "198.51.100.3";
constexpr const char* kStandin = "198.51.100.2";

class GatewayNetns : public standin::StandinTest {
 protected:
  void SetUp() override {
    if (standin::env("KCS_TEST_NETNS") != "1")
      GTEST_SKIP() << "needs the namespace of tests/edgeclient/gateway_netns_test.sh";
    StandinTest::SetUp();
  }

  http::Transport trusting() const {
    http::Transport t;
    t.tls.caPEM = S().caPEM;
    return t;
  }
  edgeclient::RouteFeedSource feed() const {
    edgeclient::RouteFeedSource s;
    s.url = "https://" + S().site + "/.well-known/kestrune-gateway-routes.json";
    s.publicKey = standin::readFile(S().data + "/feed.pub.b64url");
    while (!s.publicKey.empty() && (s.publicKey.back() == '\n' || s.publicKey.back() == '\r')) s.publicKey.pop_back();
    s.transport = trusting();
    s.transport.resolve = {S().site + ":443:" + kStandin};
    return s;
  }
  // The gateway transport as the program builds it, with the real waits, over a base
  // transport that resolves the gateway's name to the silent address.
  edgeclient::gatewayTransport gateway(edgeclient::gatewayRouteCache& cache) const {
    http::Transport base = trusting();
    base.resolve = {S().gateway + ":443:" + kSilentGateway};
    edgeclient::GatewayDialing d;
    d.host = S().gateway;
    auto g = edgeclient::gatewayTransportFor(base, [&cache](const base::Context& ctx) { return cache.addresses(ctx); }, d);
    EXPECT_TRUE(g);
    return *g;
  }
  json log() const { return json::parse(S().call("GET", "/log")); }
};

TEST_F(GatewayNetns, ABlockedGatewayIsReachedAtTheSecondFeedAddressAfterSixAndFourSeconds) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.1","198.51.100.2"]}})");
  edgeclient::gatewayRouteCache cache(feed());
  auto g = gateway(cache);

  http::Request read;
  read.url = "https://" + S().gateway + "/v1/models";
  read.headers.set("Authorization", "Bearer sk-kestrune-test-101");
  auto begin = Clock::now();
  auto resp = g.RoundTrip(read);
  auto took = Clock::now() - begin;
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 200);
  resp->close();
  EXPECT_GE(took, 9800ms);
  EXPECT_LT(took, 13s);

  // A write comes the same way, at most once, over its own connection.
  http::Request write;
  write.method = "POST";
  write.url = "https://" + S().gateway + "/api/v1/tools/auth/start";
  write.headers.set("Content-Type", "application/json");
  write.body = R"({"client_id":"codex-cli","scope":"configure","code_challenge_method":"S256",)"
               R"("code_challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"})";
  begin = Clock::now();
  auto posted = g.RoundTrip(write);
  took = Clock::now() - begin;
  ASSERT_TRUE(posted) << posted.error().text();
  EXPECT_EQ(posted->status, 200);
  EXPECT_GE(took, 9800ms);
  EXPECT_LT(took, 13s);

  int feeds = 0, models = 0, starts = 0;
  for (const auto& e : log()) {
    if (e["path"] == "/.well-known/kestrune-gateway-routes.json") ++feeds;
    if (e["path"] == "/v1/models") ++models;
    if (e["path"] == "/api/v1/tools/auth/start") ++starts;
    if (e["host"] == S().gateway) {
      // The connection named the gateway (SNI) and passed its certificate check.
      json conns = json::parse(S().call("GET", "/connections"));
      for (const auto& c : conns) {
        if (c["id"] == e["connection"]) {
          EXPECT_EQ(c["server_name"], S().gateway);
        }
      }
    }
  }
  EXPECT_EQ(feeds, 1);  // the second failure found the feed cached
  EXPECT_EQ(models, 1);
  EXPECT_EQ(starts, 1);
}

TEST_F(GatewayNetns, ACertificateForAnotherNameAtTheSecondAddressIsRefused) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.1","198.51.100.4"]}})");
  edgeclient::gatewayRouteCache cache(feed());
  auto g = gateway(cache);
  http::Request read;
  read.url = "https://" + S().gateway + "/v1/models";
  auto begin = Clock::now();
  auto resp = g.RoundTrip(read);
  auto took = Clock::now() - begin;
  ASSERT_FALSE(resp);
  // The direct attempt's error: it ran out of time at the silent address.
  EXPECT_EQ(resp.error().codeOf(base::kCurlError), 28) << resp.error().text();  // CURLE_OPERATION_TIMEDOUT
  EXPECT_GE(took, 9800ms);
  EXPECT_LT(took, 13s);
  for (const auto& e : log()) EXPECT_NE(e["host"], S().gateway) << e.dump();
}

TEST_F(GatewayNetns, AProxyIsReachedUnderTheTransportsOwnLimitAndNeverAtTheFeedAddresses) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.2"]}})");
  http::Transport base = trusting();
  base.resolve = {S().gateway + ":443:" + kSilentGateway};
  // A proxy that takes the connection and never answers.
  base.proxy = [](const edgeclient::URL&) -> base::Result<std::optional<std::string>> {
    return std::optional<std::string>("http://198.51.100.1:443");
  };
  base.connectTimeout = 3000ms;
  edgeclient::GatewayDialing d;
  d.host = S().gateway;
  d.direct = 1000ms;  // the gateway's own limit, which does not apply to a proxy
  std::atomic<int> asked{0};
  auto g = edgeclient::gatewayTransportFor(
      base,
      [&asked](const base::Context&) {
        ++asked;
        return std::vector<std::string>{"198.51.100.2"};
      },
      d);
  ASSERT_TRUE(g);
  http::Request read;
  read.url = "https://" + S().gateway + "/v1/models";
  auto begin = Clock::now();
  auto resp = g->RoundTrip(read);
  auto took = Clock::now() - begin;
  ASSERT_FALSE(resp);
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(log().empty());
}

}  // namespace
