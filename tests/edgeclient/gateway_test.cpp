// The gateway transport against the stand-in over loopback, counted at the stand-in
// (request log, TLS connections with their ALPN offers): the canonical-host guard, reads
// that share a connection and offer h2, writes that each get a fresh HTTP/1.1 connection
// and are never sent twice, the alternative addresses of a failed connection; and the
// process route cache with a clock the tests move.
#include "edgeclient/gateway.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/json.h"
#include "edgeclient/gateway_routes.h"
#include "edgeclient/standin.h"

namespace {

namespace http = edgeclient::http;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFeedPath = "/.well-known/kestrune-gateway-routes.json";
constexpr const char* kModels = "/v1/models";
constexpr const char* kStart = "/api/v1/tools/auth/start";

class Gateway : public standin::StandinTest {
 protected:
  edgeclient::GatewayDialing dialing() const {
    edgeclient::GatewayDialing d;
    d.host = S().gateway;
    d.dialPort = S().port;
    d.direct = 2000ms;
    d.each = 2000ms;
    return d;
  }
  // A gateway transport whose alternative addresses are counted and come from addresses.
  edgeclient::gatewayTransport transport(const http::Transport& base, std::vector<std::string> addresses = {"127.0.0.1"}) {
    auto g = edgeclient::gatewayTransportFor(
        base,
        [this, addresses](const base::Context&) {
          ++asked;
          return addresses;
        },
        dialing());
    EXPECT_TRUE(g) << (g ? "" : g.error().text());
    return g ? *g : edgeclient::gatewayTransport{};
  }
  http::Request get(const std::string& path) const {
    http::Request r;
    r.url = "https://" + S().gateway + path;
    r.headers.set("Authorization", "Bearer sk-kestrune-test-101");
    return r;
  }
  http::Request startPost() const {
    http::Request r;
    r.method = "POST";
    r.url = "https://" + S().gateway + kStart;
    r.headers.set("Content-Type", "application/json");
    r.body = R"({"client_id":"codex-cli","scope":"configure","code_challenge_method":"S256",)"
             R"("code_challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"})";
    return r;
  }
  // Sends through g and reads the whole answer, so its connection can be kept.
  int send(const edgeclient::gatewayTransport& g, const http::Request& r) const {
    auto resp = g.RoundTrip(r);
    EXPECT_TRUE(resp) << r.method << " " << r.url << ": " << (resp ? "" : resp.error().text());
    if (!resp) return 0;
    (void)http::readAll(*resp->body, 1 << 20);
    return resp->status;
  }
  json log() const { return json::parse(S().call("GET", "/log")); }
  json connections() const { return json::parse(S().call("GET", "/connections")); }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& e : log())
      if (e["path"] == path) ++n;
    return n;
  }
  json connection(int64_t id) const {
    for (const auto& c : connections())
      if (c["id"] == id) return c;
    return json();
  }

  std::atomic<int> asked{0};
};

// curl's Schannel code offers no ALPN at all under Wine (Wine's Schannel did not carry
// it when curl decided so); on Windows, and with OpenSSL, it offers what it is asked to.
bool alpnUnderWine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}
json offered(std::initializer_list<const char*> protocols) {
  if (alpnUnderWine()) return json();
  json list = json::array();
  for (const char* p : protocols) list.push_back(p);
  return list;
}

// The stand-in's own transport with the gateway's name sent to a closed port.
http::Transport unreachableGateway(const standin::Server& s) {
  http::Transport t = s.transport();
  t.connectTo.insert(t.connectTo.begin(), s.gateway + ":443:127.0.0.1:1");
  return t;
}

TEST_F(Gateway, OnlyTheCanonicalHttpsHostIsCarriedAndNothingElseLeaves) {
  auto g = transport(S().transport());
  struct Case {
    std::string url;
    std::string host;  // Host header, empty: none
    bool carried;
  };
  const std::string gw = S().gateway;
  const Case cases[] = {
      {"https://" + gw + kModels, "", true},
      {"https://" + gw + kModels, gw, true},
      {"https://" + gw + ":443" + kModels, "", false},
      {"https://" + gw + ":" + std::to_string(S().port) + kModels, "", false},
      {"http://" + gw + kModels, "", false},
      {"https://user@" + gw + kModels, "", false},
      {"https://user:pw@" + gw + kModels, "", false},
      {"https://" + S().site + kModels, "", false},
      {"https://API." + gw.substr(gw.find('.') + 1) + kModels, "", false},
      {"https://" + gw + kModels, S().site, false},
      {"https://" + gw + kModels, gw + ":443", false},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      S().reset();
      http::Request r = get(kModels);
      r.method = method;
      r.url = c.url;
      if (!c.host.empty()) r.headers.set("Host", c.host);
      auto resp = g.RoundTrip(r);
      if (c.carried) {
        EXPECT_TRUE(resp) << method << " " << c.url;
        continue;
      }
      ASSERT_FALSE(resp) << method << " " << c.url << " Host: " << c.host;
      EXPECT_EQ(resp.error().text(), "gateway connection must use the canonical HTTPS host");
      EXPECT_TRUE(log().empty()) << c.url;
      EXPECT_TRUE(connections().empty()) << c.url;
    }
  }
  EXPECT_EQ(asked.load(), 0);
}

TEST_F(Gateway, ConstructionRefusesAnotherTLSIdentityOrADialerOfItsOwn) {
  auto source = [](const base::Context&) { return std::vector<std::string>{}; };
  http::Transport other = S().transport();
  other.tls.serverName = S().site;
  auto refused = edgeclient::gatewayTransportFor(other, source, dialing());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "gateway transport requires the canonical TLS identity");

  http::Transport same = S().transport();
  same.tls.serverName = S().gateway;
  EXPECT_TRUE(edgeclient::gatewayTransportFor(same, source, dialing()));

  http::Transport dialer = S().transport();
  dialer.alternatives = std::make_shared<http::AlternativeAddresses>();
  auto external = edgeclient::gatewayTransportFor(dialer, source, dialing());
  ASSERT_FALSE(external);
  EXPECT_EQ(external.error().text(), "external TLS dialers are unsupported for gateway routing");
}

TEST_F(Gateway, ReadsShareOneConnectionOfferingH2AndEveryWriteHasAFreshHTTP1Connection) {
  auto g = transport(S().transport());
  std::vector<std::pair<std::string, int>> sent;  // path, status
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(send(g, get(kModels)), 200);
    EXPECT_EQ(send(g, startPost()), 200);
  }
  http::Request use;
  use.method = "POST";
  use.url = "https://" + S().gateway + "/api/v1/tools/keys/101/use";
  EXPECT_EQ(send(g, use), 401);
  EXPECT_EQ(send(g, get(kModels)), 200);

  auto entries = log();
  ASSERT_EQ(entries.size(), 8u) << entries.dump() << "\n" << connections().dump();
  std::set<int64_t> readConnections, writeConnections;
  for (const auto& e : entries) {
    int64_t id = e["connection"].get<int64_t>();
    if (e["method"] == "GET") {
      readConnections.insert(id);
    } else {
      EXPECT_TRUE(writeConnections.insert(id).second) << "two writes on connection " << id;
      json c = connection(id);
      EXPECT_EQ(c["alpn_offered"], offered({"http/1.1"})) << c.dump();
      EXPECT_EQ(c["requests"], 1) << c.dump();
    }
  }
  ASSERT_EQ(readConnections.size(), 1u);
  EXPECT_EQ(writeConnections.size(), 4u);
  EXPECT_FALSE(writeConnections.contains(*readConnections.begin()));
  json reads = connection(*readConnections.begin());
  EXPECT_EQ(reads["alpn_offered"], offered({"h2", "http/1.1"})) << reads.dump();
  EXPECT_EQ(reads["requests"], 4) << reads.dump();
  // The gateway answered: the route feed was never needed.
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(count(kFeedPath), 0);
}

TEST_F(Gateway, CloseIdleConnectionsEndsTheReadConnection) {
  auto g = transport(S().transport());
  EXPECT_EQ(send(g, get(kModels)), 200);
  g.CloseIdleConnections();
  EXPECT_EQ(send(g, get(kModels)), 200);
  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0]["connection"], entries[1]["connection"]);
}

TEST_F(Gateway, APostWhoseConnectionBreaksAfterItWasSentIsNotSentAgain) {
  S().fault(R"({"host":"gateway","path":"/api/v1/tools/auth/start","method":"POST","kind":"drop","times":1})");
  auto g = transport(S().transport());
  auto resp = g.RoundTrip(startPost());
  ASSERT_FALSE(resp);
  EXPECT_TRUE(http::requestMaybeSent(resp.error())) << resp.error().text();
  EXPECT_EQ(count(kStart), 1);
  // Not even at an alternative address.
  EXPECT_EQ(asked.load(), 0);
  // The rule is spent: the next POST goes through, once.
  EXPECT_EQ(send(g, startPost()), 200);
  EXPECT_EQ(count(kStart), 2);
}

TEST_F(Gateway, AWriteThatCouldNotConnectGoesToAnAlternativeAddressOnce) {
  auto g = transport(unreachableGateway(S()));
  EXPECT_EQ(send(g, startPost()), 200);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(count(kStart), 1);
  // Reads likewise, and each failed connection asks again (the cache decides what that costs).
  EXPECT_EQ(send(g, get(kModels)), 200);
  EXPECT_EQ(asked.load(), 2);
  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  // The certificate was checked for the gateway's name at the alternative address.
  EXPECT_EQ(connection(entries[0]["connection"].get<int64_t>())["server_name"], S().gateway);
}

TEST_F(Gateway, WhenNoAlternativeWorksTheDirectAttemptsErrorIsReported) {
  for (const auto& addresses : {std::vector<std::string>{}, std::vector<std::string>{"127.0.0.2", "::1"}}) {
    auto g = transport(unreachableGateway(S()), addresses);
    for (const auto& req : {get(kModels), startPost()}) {
      auto resp = g.RoundTrip(req);
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().codeOf(base::kCurlError), 7) << resp.error().text();  // CURLE_COULDNT_CONNECT
      EXPECT_FALSE(http::requestMaybeSent(resp.error()));
    }
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(Gateway, AProxiedRequestNeverUsesTheAlternatives) {
  http::Transport base = unreachableGateway(S());
  base.proxy = [](const edgeclient::URL&) -> base::Result<std::optional<std::string>> {
    return std::optional<std::string>("http://127.0.0.1:1");
  };
  auto g = transport(base);
  for (const auto& req : {get(kModels), startPost()}) {
    auto resp = g.RoundTrip(req);
    ASSERT_FALSE(resp);
  }
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(log().empty());
}

// --- the route cache --------------------------------------------------------------------

struct FeedKey {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  FeedKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pub.data(), secret.data());
  }
  std::string publicText() const { return base::json::encodeBase64URL(pub.data(), pub.size()); }
  // A signed document of exactly size bytes (padded with blanks inside the object).
  std::string document(const std::string& payload, size_t size) const {
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                         secret.data());
    std::string doc = R"({"payload":")" +
                      base::json::encodeBase64URL(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()) +
                      R"(","signature":")" + base::json::encodeBase64URL(sig.data(), sig.size()) + "\"";
    EXPECT_LT(doc.size() + 1, size);
    doc += std::string(size - doc.size() - 1, ' ') + "}";
    return doc;
  }
};

class RouteCache : public Gateway {
 protected:
  // Starts at the real time, so that the stand-in's feeds are current; moves when told.
  edgeclient::RouteFeedSource source(const std::string& publicKey) {
    edgeclient::RouteFeedSource s;
    s.url = "https://" + S().site + kFeedPath;
    s.publicKey = publicKey;
    s.transport = S().transport();
    s.now = [this] { return start_ + std::chrono::milliseconds(offset_.load()); };
    return s;
  }
  std::string standinKey() const {
    std::string k = standin::readFile(S().data + "/feed.pub.b64url");
    while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
    return k;
  }
  void advance(std::chrono::milliseconds d) { offset_ += d.count(); }
  std::vector<std::string> ask(edgeclient::gatewayRouteCache& c) { return c.addresses(base::Context::background()); }

  const edgeclient::WallClock::time_point start_ = edgeclient::WallClock::now();
  std::atomic<int64_t> offset_{0};
};

TEST_F(RouteCache, AGoodFeedIsUsedForThirtySecondsAtMost) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.7","2001:db8::7"],"lifetime":300}})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  const std::vector<std::string> want{"198.51.100.7", "2001:db8::7"};
  EXPECT_EQ(ask(cache), want);
  EXPECT_EQ(count(kFeedPath), 1);
  advance(29999ms);
  EXPECT_EQ(ask(cache), want);
  EXPECT_EQ(count(kFeedPath), 1);
  advance(1ms);
  EXPECT_EQ(ask(cache), want);
  EXPECT_EQ(count(kFeedPath), 2);
}

TEST_F(RouteCache, AFeedThatExpiresSoonerIsUsedUntilItExpires) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.7"],"lifetime":10,"issued_offset":0}})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  EXPECT_EQ(ask(cache), std::vector<std::string>{"198.51.100.7"});
  // Whole seconds: the feed's expiry is issued_at + 10, issued_at being the stand-in's
  // second when it answered.
  advance(8000ms);
  EXPECT_EQ(ask(cache).size(), 1u);
  EXPECT_EQ(count(kFeedPath), 1);
  advance(3000ms);
  (void)ask(cache);
  EXPECT_EQ(count(kFeedPath), 2);
}

TEST_F(RouteCache, AFailedFetchIsNotRepeatedForFiveSeconds) {
  struct Case {
    const char* name;
    std::string fault;     // a fault rule for the feed, or empty
    std::string scenario;  // a scenario patch, or empty
  };
  const Case cases[] = {
      {"500", R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"status","status":500})", ""},
      {"302 (not followed)",
       R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"redirect","status":302})", ""},
      {"bad signature", "", R"({"feed":{"addresses":["198.51.100.7"],"corrupt_signature":true}})"},
      {"a private address", "", R"({"feed":{"addresses":["198.51.100.7","10.0.0.1"]}})"},
      {"a lifetime of 301 s", "", R"({"feed":{"addresses":["198.51.100.7"],"lifetime":301}})"},
      {"issued 31 s ahead", "", R"({"feed":{"addresses":["198.51.100.7"],"issued_offset":31}})"},
      {"html", R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"html"})", ""},
  };
  for (const auto& c : cases) {
    S().reset();
    offset_ = 0;
    if (!c.fault.empty()) S().fault(c.fault);
    if (!c.scenario.empty()) S().scenario(c.scenario);
    edgeclient::gatewayRouteCache cache(source(standinKey()));
    EXPECT_TRUE(ask(cache).empty()) << c.name;
    EXPECT_EQ(count(kFeedPath), 1) << c.name;
    advance(4999ms);
    EXPECT_TRUE(ask(cache).empty()) << c.name;
    EXPECT_EQ(count(kFeedPath), 1) << c.name;
    advance(1ms);
    (void)ask(cache);
    EXPECT_EQ(count(kFeedPath), 2) << c.name;
    // The redirect's target (the same path on a download host) was never asked: both
    // requests for the feed went to one host. Other paths in the log may be late
    // entries of earlier cases on a busy machine.
    std::set<std::string> hosts;
    for (const auto& e : log())
      if (e["path"] == kFeedPath) hosts.insert(e["host"].get<std::string>());
    EXPECT_EQ(hosts.size(), 1u) << c.name;
  }
}

TEST_F(RouteCache, AValidEmptyListIsCachedLikeAnyGoodFeed) {
  S().scenario(R"({"feed":{"addresses":[]}})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  EXPECT_TRUE(ask(cache).empty());
  advance(20000ms);
  EXPECT_TRUE(ask(cache).empty());
  EXPECT_EQ(count(kFeedPath), 1);
}

TEST_F(RouteCache, AFeedOf8192BytesIsReadAndOneOf8193IsNot) {
  FeedKey key;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(start_.time_since_epoch()).count();
  const std::string payload = R"({"version":1,"issued_at":)" + std::to_string(now) + R"(,"expires_at":)" +
                              std::to_string(now + 60) + R"(,"addresses":["198.51.100.9"]})";
  // The longer one is the shorter one and a line break: valid JSON, and too long.
  const std::string fits = key.document(payload, 8192);
  for (const std::string& doc : {fits, fits + "\n"}) {
    const size_t size = doc.size();
    S().reset();
    json rule = {{"host", "site"}, {"path", kFeedPath}, {"kind", "json"}, {"body", doc}};
    S().fault(rule.dump());
    edgeclient::gatewayRouteCache cache(source(key.publicText()));
    auto got = ask(cache);
    if (size == 8192) {
      EXPECT_EQ(got, std::vector<std::string>{"198.51.100.9"});
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(RouteCache, ConcurrentDialsWaitForOneFetch) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.7"]}})");
  S().fault(R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"delay","seconds":1})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = ask(cache); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, std::vector<std::string>{"198.51.100.7"});
  EXPECT_EQ(count(kFeedPath), 1);
}

TEST_F(RouteCache, AFetchGetsThreeSeconds) {
  S().fault(R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"delay","seconds":20})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  auto begin = Clock::now();
  EXPECT_TRUE(ask(cache).empty());
  auto took = Clock::now() - begin;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 10s);
}

TEST_F(RouteCache, AFetchEndsWithTheDialsContext) {
  S().fault(R"({"host":"site","path":"/.well-known/kestrune-gateway-routes.json","kind":"delay","seconds":20})");
  edgeclient::gatewayRouteCache cache(source(standinKey()));
  auto begin = Clock::now();
  EXPECT_TRUE(cache.addresses(base::Context::background().withTimeout(200ms)).empty());
  EXPECT_LT(Clock::now() - begin, 2s);
}

TEST_F(RouteCache, AWrongKeyGivesNoAddresses) {
  S().scenario(R"({"feed":{"addresses":["198.51.100.7"]}})");
  FeedKey other;
  for (const std::string& key : {other.publicText(), std::string("not base64url!"), standinKey() + "A"}) {
    edgeclient::gatewayRouteCache cache(source(key));
    EXPECT_TRUE(ask(cache).empty()) << key;
  }
}

}  // namespace
