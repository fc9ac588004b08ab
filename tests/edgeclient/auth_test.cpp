// The authorization client against the stand-in over loopback, through the gateway
// transport: a browser sign-in from start to token, the checks of the start answer, the
// polling pace with its slow-down steps (shortened, and once at real seconds), refusal,
// expiry and cancellation, the token's own checks, the envelope's answers as the stand-in
// gives them, and the plain two-line presentation.
#include "toolauth/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "base/canceled.h"
#include "edgeclient/gateway.h"
#include "edgeclient/standin.h"
#include "platform/env.h"
#include "support/fake_terminal.h"
#include "toolauth/terminal_copy.h"

namespace {

namespace http = edgeclient::http;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kStartPath = "/api/v1/tools/auth/start";
constexpr const char* kExchangePath = "/api/v1/tools/auth/exchange";

class Auth : public standin::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // Polls come as fast as the shortened pace makes them.
    S().scenario(R"({"auth":{"enforce_interval":false}})");
  }

  toolauth::Client client(std::string timeZone = "Asia/Shanghai") {
    edgeclient::GatewayDialing d;
    d.host = S().gateway;
    auto g = edgeclient::gatewayTransportFor(
        S().transport(), [](const base::Context&) { return std::vector<std::string>{}; }, d);
    EXPECT_TRUE(g);
    toolauth::Services s;
    s.gatewayOrigin = "https://" + S().gateway;
    s.siteOrigin = "https://" + S().site;
    s.gateway = std::make_shared<edgeclient::gatewayTransport>(*g);
    s.site = http::roundTripperOf(S().transport());
    // The zone is captured by value because the service calls this after client() has returned.
    s.timeZone = [timeZone] { return timeZone; };
    toolauth::Client c = toolauth::newClient("codex-cli", s);
    c.WithLoginDevice("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    return c;
  }

  // A pace of ten milliseconds per second (a request then lives at most 3 s), or the
  // pace given, that records each wait, in those seconds.
  void shorten(toolauth::Client& c, toolauth::Millis second = 10ms) {
    // One protocol second becomes this long. With 10 ms, an interval of 3 is a real wait of 30 ms
    // and is recorded as 30 / 10 = 3, so the expected values read as seconds at whatever pace. The
    // wait function keeps a pointer to the fixture, so the client must not outlive it.
    c.pace.second = second;
    c.pace.wait = [this, second](const base::Context& ctx, toolauth::Millis d) {
      {
        // The lock covers the recording only and is released before the real wait, so waits() is
        // not held up by a sleeping client.
        std::lock_guard lock(mu_);
        // The division below drops a remainder: 35 ms at a pace of 10 ms would be recorded as 3.
        // This check exposes such a wait.
        EXPECT_EQ(d.count() % second.count(), 0) << d.count();
        waits_.push_back(d / second);
      }
      return toolauth::wait(ctx, d);
    };
  }
  std::vector<int64_t> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

  // A presenter that records what it was shown.
  toolauth::Presenter recorder() {
    // It accepts each presentation, so the client goes on to poll. A test that wants to stop after
    // the start passes a presenter that fails instead.
    return [this](const base::Context&, const std::string& url, const std::string& code) -> base::Status {
      std::lock_guard lock(mu_);
      shown_.emplace_back(url, code);
      return {};
    };
  }
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

  // Every call fetches the log afresh. The control calls the tests make, such as the one that sets
  // a scenario, are not in it, which is why a test can expect an empty log after SetUp.
  json log() const { return json::parse(S().call("GET", "/log")); }
  // Entries keep the log's order, so front() is the earliest match. Only the path is compared; a
  // test that cares about host, method or status checks them on the entry.
  std::vector<json> entries(const std::string& path) const {
    std::vector<json> out;
    for (const auto& e : log())
      if (e["path"] == path) out.push_back(e);
    return out;
  }
  json requests() const { return json::parse(S().call("GET", "/requests")); }

  // Guards waits_ and shown_, which the client's callbacks fill.
  std::mutex mu_;
  std::vector<int64_t> waits_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

TEST_F(Auth, BrowserSignInFromStartToToken) {
  // Approval after one poll gives one "not yet" and then the token, hence the two exchanges and
  // two waits expected below.
  S().scenario(R"({"auth":{"auto_approve_after_polls":1}})");
  auto c = client();
  shorten(c);
  auto token = c.Authorize(base::Context::background(), recorder());
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(toolauth::isIdentifier(*token)) << *token;

  // The presenter saw the connect page of the request and its code.
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u) << reqs.dump();
  const std::string id = reqs[0]["request_id"].get<std::string>();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].first, "https://" + S().site + "/tool-connect?request=" + id);
  EXPECT_EQ(shown()[0].second, reqs[0]["user_code"].get<std::string>());
  EXPECT_EQ(reqs[0]["mode"], "browser");
  EXPECT_EQ(reqs[0]["open_app"], false);

  // The start carried the login headers and a proof key; nothing else did.
  auto starts = entries(kStartPath);
  ASSERT_EQ(starts.size(), 1u);
  const json& h = starts[0]["headers"];
  EXPECT_EQ(h["X-Kestrune-Time-Zone"], "Asia/Shanghai") << h.dump();
  EXPECT_EQ(h["X-Kestrune-Login-Device"], "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(h["Accept"], "application/json");
  EXPECT_EQ(h["Content-Type"], "application/json");
  EXPECT_FALSE(h.contains("User-Agent")) << h.dump();
  EXPECT_FALSE(h.contains("Authorization"));
  json body = json::parse(starts[0]["body"].get<std::string>());
  EXPECT_EQ(body["client_id"], "codex-cli");
  EXPECT_EQ(body["scope"], "configure");
  EXPECT_EQ(body["code_challenge_method"], "S256");
  // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits, and
  // at 6 bits a character that makes 43 characters.
  EXPECT_EQ(body["code_challenge"].get<std::string>().size(), 43u);
  // A plain browser sign-in leaves the optional members out altogether instead of sending them as
  // false or empty.
  EXPECT_FALSE(body.contains("approval_method"));
  EXPECT_FALSE(body.contains("open_app"));
  auto exchanges = entries(kExchangePath);
  ASSERT_EQ(exchanges.size(), 2u);  // "not yet", then the token
  EXPECT_EQ(exchanges[0]["status"], 409);
  EXPECT_EQ(exchanges[1]["status"], 200);
  for (const auto& e : exchanges) {
    EXPECT_FALSE(e["headers"].contains("X-Kestrune-Time-Zone"));
    EXPECT_FALSE(e["headers"].contains("X-Kestrune-Login-Device"));
    json b = json::parse(e["body"].get<std::string>());
    EXPECT_EQ(b["request_id"], id);
    // The verifier appears at the exchange, while the start carried only its hash; 43 characters
    // is the shortest verifier PKCE allows.
    EXPECT_EQ(b["code_verifier"].get<std::string>().size(), 43u);
  }
  // One interval before the first exchange, the same after "not yet".
  EXPECT_EQ(waits(), (std::vector<int64_t>{3, 3}));

  // The token opens the key list.
  toolauth::Reply keys = c.request(base::Context::background(), "GET", "/keys?page=1&page_size=20", *token, nullptr,
                                   [](const base::json::Value& data) -> base::Status {
                                     if (!data.is_object()) return base::fail("no object");
                                     return {};
                                   });
  EXPECT_TRUE(keys.ok()) << (keys.err ? keys.err->text() : "");
  // request() takes a path relative to the tools API, so "/keys?page=1&page_size=20" is logged
  // under this full path, with the query not part of it.
  auto list = entries("/api/v1/tools/keys");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["authorization"], "Bearer " + *token);
  EXPECT_FALSE(list[0]["headers"].contains("X-Kestrune-Login-Device"));
}

TEST_F(Auth, EachAttemptHasItsOwnProofKey) {
  // With zero polls to wait for, the first exchange already brings the token.
  S().scenario(R"({"auth":{"auto_approve_after_polls":0}})");
  auto c = client();
  shorten(c);
  // Both attempts use the same client, so a proof key made once per client instead of once per
  // attempt would give equal challenges and fail below.
  ASSERT_TRUE(c.Authorize(base::Context::background(), recorder()));
  ASSERT_TRUE(c.Authorize(base::Context::background(), recorder()));
  auto starts = entries(kStartPath);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(json::parse(starts[0]["body"].get<std::string>())["code_challenge"],
            json::parse(starts[1]["body"].get<std::string>())["code_challenge"]);
}

TEST_F(Auth, EmptyTimeZoneAndDeviceLeaveTheirHeadersOut) {
  S().scenario(R"({"auth":{"auto_approve_after_polls":0}})");
  auto c = client("");
  // Overrides the device that client() has set. Both headers must then be absent, not sent with an
  // empty value.
  c.WithLoginDevice("");
  shorten(c);
  ASSERT_TRUE(c.Authorize(base::Context::background(), recorder()));
  auto starts = entries(kStartPath);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(starts[0]["headers"].contains("X-Kestrune-Time-Zone"));
  EXPECT_FALSE(starts[0]["headers"].contains("X-Kestrune-Login-Device"));
}

TEST_F(Auth, AppReturnAndPhoneModeInTheStartBody) {
  struct Case {
    const char* name;
    bool openApp, phone;
    json approval, openAppMember;  // null: absent
  };
  // The last row sets both options: phone mode wins, so the body has approval_method and no
  // open_app even though the app return was requested.
  const Case cases[] = {
      {"browser", false, false, nullptr, nullptr},
      {"browser with app return", true, false, nullptr, true},
      {"phone", false, true, "phone-password", nullptr},
      {"phone never asks for the app", true, true, "phone-password", nullptr},
  };
  for (const auto& c : cases) {
    // Clears the log, so that each case can expect exactly one start. The scenario has to be set
    // again afterwards.
    S().reset();
    S().scenario(R"({"auth":{"enforce_interval":false}})");
    auto cl = client();
    if (c.openApp) cl.WithAppReturn();
    // The presenter stops the attempt once the start has been seen.
    auto r = cl.approve(base::Context::background(),
                        [](const base::Context&, const std::string&, const std::string&) -> base::Status {
                          return base::fail("stop here");
                        },
                        c.phone);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "stop here") << c.name;
    auto starts = entries(kStartPath);
    ASSERT_EQ(starts.size(), 1u) << c.name;
    json body = json::parse(starts[0]["body"].get<std::string>());
    // value() falls back to a null json when the member is missing, so one comparison covers both
    // "absent" and "present with this value".
    EXPECT_EQ(body.value("approval_method", json()), c.approval) << c.name;
    EXPECT_EQ(body.value("open_app", json()), c.openAppMember) << c.name;
    EXPECT_TRUE(entries(kExchangePath).empty()) << c.name;
  }
}

TEST_F(Auth, TheStartAnswerIsCheckedBeforeAnythingIsShown) {
  struct Case {
    const char* name;
    std::string patch;  // start_patch
    std::string error;  // empty: accepted
  };
  const std::string invalid = "网关返回的授权地址或有效期无效";
  // The numeric cases sit on both sides of each limit: expires_in passes at 1 and 300 and fails at
  // 0 and 301; interval passes at 3 and 30 and fails at 2 and 31. A member of the wrong JSON type
  // makes the answer unreadable, which is a different message from a readable value out of range.
  const Case cases[] = {
      {"expires_in 0", R"({"expires_in":0})", invalid},
      {"expires_in 301", R"({"expires_in":301})", invalid},
      {"expires_in 1", R"({"expires_in":1})", ""},
      {"expires_in 300", R"({"expires_in":300})", ""},
      {"interval 2", R"({"interval":2})", invalid},
      {"interval 31", R"({"interval":31})", invalid},
      {"interval 3", R"({"interval":3})", ""},
      {"interval 30", R"({"interval":30})", ""},
      {"authorize_path of another request", R"({"authorize_path":"/tool-authorize?request=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
       invalid},
      {"authorize_path on another page", R"({"authorize_path":"/tool-connect?request=x"})", invalid},
      {"request id of 42 characters", R"({"request_id":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", invalid},
      {"request id with padding", R"({"request_id":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})", invalid},
      {"user code in lower case", R"({"user_code":"abcd2345"})", invalid},
      {"user code with a 1", R"({"user_code":"ABCD2341"})", invalid},
      {"user code of 9 characters", R"({"user_code":"ABCD23456"})", invalid},
      {"expires_in as text", R"({"expires_in":"300"})", "网关授权响应无法读取"},
      {"request id as a number", R"({"request_id":5})", "网关授权响应无法读取"},
  };
  for (const auto& c : cases) {
    S().reset();
    // The patch text is parsed first so that it is nested as an object; inserted as it is, it
    // would become a JSON string.
    json patch = {{"auth", {{"enforce_interval", false}, {"start_patch", json::parse(c.patch)}}}};
    S().scenario(patch.dump());
    auto cl = client();
    bool presented = false;
    auto r = cl.Authorize(base::Context::background(),
                          [&](const base::Context&, const std::string&, const std::string&) -> base::Status {
                            presented = true;
                            return base::fail("presented");
                          });
    // Authorize fails in the accepted cases too, because the presenter itself returns an error to
    // avoid polling. The flag and the error text tell the two outcomes apart.
    ASSERT_FALSE(r) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(presented) << c.name;
      EXPECT_EQ(r.error().text(), "presented") << c.name;
    } else {
      EXPECT_FALSE(presented) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

TEST_F(Auth, SlowDownRaisesTheDelayByThreeSecondsUpToFifteen) {
  struct Case {
    int interval;
    std::vector<int64_t> waits;
  };
  // A step of 3 is added while the delay is below 15, and the sum is not cut back to 15. From 4
  // the delays run 7, 10, 13, and 13 is still below the limit, so 16 follows and stays. From 14 a
  // single step gives 17. An interval of 30 is above the limit from the start and is neither
  // raised nor lowered.
  const Case cases[] = {
      {3, {3, 6, 9, 12, 15, 15, 15}},
      {4, {4, 7, 10, 13, 16, 16, 16}},
      {14, {14, 17, 17, 17, 17, 17, 17}},
      {30, {30, 30, 30, 30, 30, 30, 30}},
  };
  for (const auto& c : cases) {
    S().reset();
    // Six slow-down answers and then the token make seven exchanges, each with one wait before it.
    json patch = {{"auth",
                   {{"enforce_interval", false}, {"interval", c.interval}, {"slow_down_polls", 6},
                    {"auto_approve_after_polls", 0}}}};
    S().scenario(patch.dump());
    // The fixture's vector outlives the case and would otherwise still hold the previous
    // interval's waits. The previous Authorize has returned, so nothing else is using it.
    waits_.clear();
    auto cl = client();
    // Seven waits of 30 seconds take 210 of the request's 300: at a slower pace the eight
    // round trips keep room on a busy machine.
    shorten(cl, 25ms);
    auto token = cl.Authorize(base::Context::background(), recorder());
    ASSERT_TRUE(token) << c.interval << ": " << token.error().text();
    EXPECT_EQ(waits(), c.waits) << c.interval;
    EXPECT_EQ(entries(kExchangePath).size(), 7u) << c.interval;
  }
}

TEST_F(Auth, NotYetKeepsTheDelay) {
  S().scenario(R"({"auth":{"interval":5,"slow_down_polls":1,"auto_approve_after_polls":3}})");
  auto c = client();
  shorten(c);
  ASSERT_TRUE(c.Authorize(base::Context::background(), recorder()));
  // The slow-down answer comes first and lifts 5 to 8. The three "not yet" answers that follow
  // leave 8 alone, and the fifth exchange brings the token, so 8 appears four times.
  EXPECT_EQ(waits(), (std::vector<int64_t>{5, 8, 8, 8, 8}));
}

TEST_F(Auth, PollingAtRealSeconds) {
  // The stand-in answers "too fast" to an exchange that comes more than half a second
  // before the interval: with three seconds, then six, then nine, none does. Shortened,
  // the same three waits at the shortened pace.
  const bool real = standin::realWaits();
  S().scenario(std::string(R"({"auth":{"enforce_interval":)") + (real ? "true" : "false") +
               R"(,"interval":3,"slow_down_polls":2,"auto_approve_after_polls":0}})");
  auto c = client();
  if (!real) shorten(c);
  auto token = c.Authorize(base::Context::background(), recorder());
  ASSERT_TRUE(token) << token.error().text();
  auto starts = entries(kStartPath);
  auto exchanges = entries(kExchangePath);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0]["status"], 429);
  EXPECT_EQ(exchanges[1]["status"], 429);
  EXPECT_EQ(exchanges[2]["status"], 200);
  if (!real) {
    // The log's timestamps mean nothing at the shortened pace, so the recorded waits are compared
    // instead.
    EXPECT_EQ(waits(), (std::vector<int64_t>{3, 6, 9}));
    return;
  }
  // The start's time goes first, so times[i + 1] - times[i] is the gap before exchange i + 1. Four
  // times give three gaps, the first counted from the start.
  std::vector<double> times{starts[0]["time"].get<double>()};
  for (const auto& e : exchanges) times.push_back(e["time"].get<double>());
  const double want[] = {3, 6, 9};
  for (int i = 0; i < 3; ++i) {
    double gap = times[i + 1] - times[i];
    // A poll may be early only by a small timing error but late by a slow round trip: the third
    // gap, for example, must lie from 8.95 up to 11.5 seconds.
    EXPECT_GE(gap, want[i] - 0.05) << "exchange " << i + 1;
    EXPECT_LT(gap, want[i] + 2.5) << "exchange " << i + 1;
  }
}

TEST_F(Auth, ExchangeOutcomes) {
  struct Case {
    const char* name;
    std::string scenario;
    std::string error;
  };
  // The token type is compared with its case, so "bearer" is turned down just like "MAC". A token
  // of the wrong JSON type fails earlier, as an unreadable answer. The last row has no scenario,
  // which selects the HTTP 500 fault in the loop.
  const Case cases[] = {
      {"refused", R"({"auth":{"auto_refuse_after_polls":1}})", "已拒绝授权"},
      {"token type in lower case", R"({"auth":{"auto_approve_after_polls":0,"exchange_patch":{"token_type":"bearer"}}})",
       "网关返回的授权令牌无效"},
      {"another token type", R"({"auth":{"auto_approve_after_polls":0,"exchange_patch":{"token_type":"MAC"}}})",
       "网关返回的授权令牌无效"},
      {"a short token", R"({"auth":{"auto_approve_after_polls":0,"exchange_patch":{"access_token":"abc"}}})",
       "网关返回的授权令牌无效"},
      {"a token of the wrong type", R"({"auth":{"auto_approve_after_polls":0,"exchange_patch":{"access_token":7}}})",
       "网关授权响应无法读取"},
      {"a server error", "", "网关授权请求失败（HTTP 500）"},
  };
  for (const auto& c : cases) {
    S().reset();
    S().scenario(R"({"auth":{"enforce_interval":false}})");
    if (!c.scenario.empty()) S().scenario(c.scenario);
    if (c.scenario.empty())
      S().fault(R"({"host":"gateway","path":"/api/v1/tools/auth/exchange","kind":"status","status":500})");
    auto cl = client();
    shorten(cl);
    auto r = cl.Authorize(base::Context::background(), recorder());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST_F(Auth, ARequestThatExpiresEndsWithTheExpiredError) {
  // At the client: the request's own lifetime runs out while it is still "not yet".
  S().scenario(R"({"auth":{"expires_in":5}})");
  auto c = client();
  c.pace.second = 200ms;  // expires after 1 s, polls every 0.6 s
  // The pace's own wait function stays in place here; only the length of a second has changed.
  auto r = c.Authorize(base::Context::background(), recorder());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(toolauth::errExpired())) << r.error().text();
  // The first poll falls due at 0.6 s and the second would at 1.2 s, after the request's end at 1
  // s. One exchange is therefore the least to expect.
  EXPECT_GE(entries(kExchangePath).size(), 1u);

  // At the service: it answers 401.
  S().reset();
  S().scenario(R"({"auth":{"enforce_interval":false}})");
  auto c2 = client();
  shorten(c2);
  auto r2 = c2.Authorize(base::Context::background(),
                         [this](const base::Context&, const std::string&, const std::string&) -> base::Status {
                           // The request is ended between the start and the first exchange, so the
                           // client still believes it valid and learns of the expiry from the 401.
                           S().call("POST", "/expire", "{}");
                           return {};
                         });
  ASSERT_FALSE(r2);
  // Both ways of expiring give the same error, so a caller needs only one check.
  EXPECT_TRUE(r2.error().is(toolauth::errExpired())) << r2.error().text();
  EXPECT_EQ(entries(kExchangePath).back()["status"], 401);
}

TEST_F(Auth, CancellingTheCallersContextEndsPollingWithItsError) {
  auto c = client();
  c.pace.second = 10ms;
  auto ctx = base::Context::background().withCancel();
  // Nothing approves this request, so without the cancellation it would poll until its lifetime
  // ran out.
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    ctx.cancel(base::errCanceled());
  });
  auto start = Clock::now();
  auto r = c.Authorize(ctx, recorder());
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled())) << r.error().text();
  // At 10 ms a second, a lifetime of 300 seconds lasts 3 s. Ending sooner shows that the
  // cancellation, not the expiry, stopped the polling.
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(Auth, WithoutAPresenterNothingIsSent) {
  auto c = client();
  // The presenter is checked before the start call; otherwise a request would be opened that
  // nobody could be asked to approve.
  auto r = c.Authorize(base::Context::background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "无法显示浏览器授权入口");
  EXPECT_TRUE(log().empty());
}

TEST_F(Auth, ARedirectIsNotFollowed) {
  S().fault(R"({"host":"gateway","path":"/api/v1/tools/auth/start","kind":"redirect","status":302})");
  auto c = client();
  auto r = c.Authorize(base::Context::background(), recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "网关授权请求失败（HTTP 302）");
  // One entry means that the redirect's target was not requested and that the start was not
  // repeated.
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Auth, EnvelopeAnswersOfTheStandin) {
  // The status is the HTTP status the reply keeps even when it also carries an error. It is 0 for
  // a dropped connection, where no answer came.
  struct Case {
    const char* name;
    std::string fault;
    int status;
    std::string error;
  };
  const std::string unreadable = "网关授权响应无法读取";
  // The body travels as a string inside the fault, so it need not be valid JSON itself; the case
  // with text after the object depends on that.
  auto body = [](const std::string& b) {
    return json({{"host", "gateway"}, {"path", "/api/v1/tools/keys"}, {"kind", "json"}, {"body", b}}).dump();
  };
  // An answer counts only with code 0 and a data member, even under HTTP 200. Text after the JSON
  // value is tolerated.
  const Case cases[] = {
      {"code 7", body(R"({"code":7,"data":{}})"), 200, unreadable},
      {"no code", body(R"({"data":{}})"), 200, unreadable},
      {"no data", body(R"({"code":0})"), 200, unreadable},
      {"code 0 and data", body(R"({"code":0,"data":{}} trailing)"), 200, ""},
      {"html", R"({"host":"gateway","path":"/api/v1/tools/keys","kind":"html"})", 200, unreadable},
      {"403", R"({"host":"gateway","path":"/api/v1/tools/keys","kind":"status","status":403})", 403,
       "网关授权请求失败（HTTP 403）"},
      {"401", R"({"host":"gateway","path":"/api/v1/tools/keys","kind":"status","status":401})", 401,
       "授权已过期或已使用，请重新发起"},
      {"302", R"({"host":"gateway","path":"/api/v1/tools/keys","kind":"redirect","status":302})", 302,
       "网关授权请求失败（HTTP 302）"},
      {"dropped", R"({"host":"gateway","path":"/api/v1/tools/keys","kind":"drop"})", 0,
       "无法连接 Kestrune 网关，请检查网络"},
  };
  for (const auto& c : cases) {
    S().reset();
    S().fault(c.fault);
    auto cl = client();
    toolauth::Reply r = cl.request(base::Context::background(), "GET", "/keys?page=1&page_size=20", "token", nullptr,
                                   [](const base::json::Value& d) -> base::Status {
                                     if (!d.is_object()) return base::fail("no object");
                                     return {};
                                   });
    EXPECT_EQ(r.status, c.status) << c.name;
    // An accepted answer has no err, which is compared here as an empty text.
    EXPECT_EQ(r.err ? r.err->text() : "", c.error) << c.name;
    // Whatever the answer, the call went out once.
    EXPECT_EQ(log().size(), 1u) << c.name;
  }
}

TEST_F(Auth, AStartWhoseConnectionBreaksIsNotSentAgain) {
  // The fault applies once, so a second start would get through and appear in the log. A single
  // entry therefore proves that there was no retry.
  S().fault(R"({"host":"gateway","path":"/api/v1/tools/auth/start","method":"POST","kind":"drop","times":1})");
  auto c = client();
  auto r = c.Authorize(base::Context::background(), recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "无法连接 Kestrune 网关，请检查网络");
  EXPECT_EQ(entries(kStartPath).size(), 1u);
  EXPECT_TRUE(shown().empty());
}

// --- the plain presentation ----------------------------------------------------------------

struct RecordingShell {
  std::mutex mu;
  std::vector<std::vector<std::string>> started;
  // The returned functions keep a pointer to this object, so it must outlive the shell. The first
  // records a program start and reports success without running anything; the second discards its
  // text and also reports success.
  toolauth::Shell shell() {
    return {[this](const base::Context&, const std::string& program, const std::vector<std::string>& args) {
              std::lock_guard lock(mu);
              // Program and arguments are joined in one vector so that a test can compare the
              // whole command at once.
              std::vector<std::string> line{program};
              line.insert(line.end(), args.begin(), args.end());
              started.push_back(line);
              return true;
            },
            [](const base::Context&, const std::string&, const std::vector<std::string>&, std::string_view)
                -> base::Status { return {}; }};
  }
};

// Sets TERM for one scope, or removes it when given a null pointer, and puts the former state back
// at the end. The old value is read in the initializer, before the body changes it.
class ScopedTerm {
 public:
  explicit ScopedTerm(const char* value) : saved_(platform::getEnv("TERM")) {
    if (value) {
      EXPECT_TRUE(platform::setEnv("TERM", value));
    } else {
      (void)platform::unsetEnv("TERM");
    }
  }
  ~ScopedTerm() {
    if (saved_) {
      (void)platform::setEnv("TERM", *saved_);
    } else {
      (void)platform::unsetEnv("TERM");
    }
  }

 private:
  // Empty when TERM was not set at all, in which case the destructor removes the variable again
  // instead of leaving an empty one.
  std::optional<std::string> saved_;
};

TEST_F(Auth, PlainTwoLinesWithADumbTerminalOrRedirectedInput) {
  struct Case {
    const char* name;
    const char* term;
    bool inputConsole, outputConsole;
  };
  // Each row has exactly one reason for the plain form. The two redirected rows run with TERM
  // removed, so that a dumb terminal inherited from the environment cannot be what triggers it.
  const Case cases[] = {
      {"TERM=dumb on a console", "dumb", true, true},
      {"standard input redirected", nullptr, false, true},
      {"output redirected", nullptr, true, false},
  };
  for (const auto& c : cases) {
    S().reset();
    S().scenario(R"({"auth":{"enforce_interval":false,"auto_approve_after_polls":0}})");
    // Restored at the end of each pass, before the next case sets its own value.
    ScopedTerm term(c.term);
    auto in = std::make_shared<testing_support::FakeTerminal>(c.inputConsole);
    auto out = std::make_shared<testing_support::FakeTerminal>(c.outputConsole);
    RecordingShell shell;
    auto cl = client();
    shorten(cl);
    auto token = toolauth::authorizeInTerminal(cl, base::Context::background(), in, out, shell.shell());
    ASSERT_TRUE(token) << c.name << ": " << token.error().text();
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const std::string url = "https://" + S().site + "/tool-connect?request=" + reqs[0]["request_id"].get<std::string>();
    // The two lines, then one that says what is awaited and until when (the clock of the
    // request's end).
    const std::string lines =
        "\n请在主站登录并输入验证码：" + reqs[0]["user_code"].get<std::string>() + "\n授权地址：" + url + "\n";
    ASSERT_TRUE(out->written.starts_with(lines)) << c.name << ": " << out->written;
    // The clock time differs from run to run, so it is matched by its shape. regex_match needs the
    // entire rest of the output to fit, so anything printed after this line fails too.
    EXPECT_TRUE(std::regex_match(out->written.substr(lines.size()),
                                 std::regex("等待在浏览器中确认，有效至 [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n")))
        << c.name << ": " << out->written;
    ASSERT_EQ(shell.started.size(), 1u) << c.name;
    // The browser is opened once even in the plain form, with the address as an argument of its
    // own.
    EXPECT_EQ(shell.started[0], (std::vector<std::string>{"rundll32.exe", "url.dll,FileProtocolHandler", url}))
        << c.name;
    EXPECT_TRUE(in->written.empty());
  }
}

}  // namespace

// --- phone approval and App scan ---------------------------------------------------------

namespace phone {

// This call goes to the site's host, unlike the start and exchange calls, which go to the gateway.
constexpr const char* kPhonePath = "/auth/cli/phone";

// Account and password are captured by value, so the source can be called after given() has
// returned, and each call builds new Credentials.
toolauth::CredentialsSource given(std::string account, std::string password) {
  return [account, password]() -> base::Result<toolauth::Credentials> {
    return toolauth::Credentials(account, password);
  };
}
toolauth::CredentialsSource demoAccount() { return given("demo@kestrune.test", "kestrune-demo"); }

}  // namespace phone

TEST_F(Auth, PhoneSignInHandsTheCredentialsToTheSiteOnceAndWaitsForTheApp) {
  S().scenario(R"({"auth":{"auto_approve_after_polls":0}})");
  auto c = client();
  c.WithAppReturn();  // never asked for in phone mode
  shorten(c);
  std::vector<std::string> noticed;
  // The notice callback receives only the code, because in phone mode there is no address for the
  // user to open.
  auto token = c.AuthorizePhone(base::Context::background(), phone::demoAccount(),
                                [&](const base::Context&, const std::string& code) { noticed.push_back(code); });
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(toolauth::isIdentifier(*token));

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["mode"], "phone");
  EXPECT_EQ(noticed, (std::vector<std::string>{reqs[0]["user_code"].get<std::string>()}));

  auto starts = entries(kStartPath);
  ASSERT_EQ(starts.size(), 1u);
  json start = json::parse(starts[0]["body"].get<std::string>());
  EXPECT_EQ(start["approval_method"], "phone-password");
  EXPECT_FALSE(start.contains("open_app")) << start.dump();

  auto phones = entries(phone::kPhonePath);
  ASSERT_EQ(phones.size(), 1u);
  // The credentials belong to the site. They are sent without an Authorization header, since no
  // token exists yet, but with the same zone and device headers as the start.
  EXPECT_EQ(phones[0]["host"], S().site);
  EXPECT_EQ(phones[0]["method"], "POST");
  EXPECT_EQ(phones[0]["status"], 201);
  EXPECT_TRUE(phones[0]["authorization"].is_null());
  const json& h = phones[0]["headers"];
  EXPECT_EQ(h["Content-Type"], "application/json");
  EXPECT_EQ(h["X-Kestrune-Time-Zone"], "Asia/Shanghai");
  EXPECT_EQ(h["X-Kestrune-Login-Device"], "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  json body = json::parse(phones[0]["body"].get<std::string>());
  // The whole object is compared, so an extra member in the body fails as well as a missing one.
  EXPECT_EQ(body, (json{{"id", reqs[0]["request_id"]},
                        {"user_code", reqs[0]["user_code"]},
                        {"account", "demo@kestrune.test"},
                        {"password", "kestrune-demo"}}));
  // The password went to the site's phone call and nowhere else.
  for (const auto& e : log())
    if (e["path"] != phone::kPhonePath) {
      // The dump covers headers and body alike, so the password would be found wherever in another
      // call it had slipped in.
      EXPECT_EQ(e.dump().find("kestrune-demo"), std::string::npos) << e.dump();
    }
  // The App could confirm only after the phone call; the exchange came after it.
  EXPECT_LT(phones[0]["seq"].get<int64_t>(), entries(kExchangePath).front()["seq"].get<int64_t>());
}

TEST_F(Auth, PhoneApprovalAnswers) {
  struct Case {
    const char* name;
    std::string scenario, fault;
    std::string password;
    std::string error;
  };
  // The opening members of a fault object, without its braces; each row adds those together with
  // the kind of answer.
  const std::string site = R"("host":"site","path":"/auth/cli/phone",)";
  // On this call a 401 means wrong credentials, while on the gateway it means that the
  // authorization has expired. Here 409 and 410 carry that second meaning. A 201 is accepted only
  // with a positive numeric expires_in.
  const Case cases[] = {
      {"wrong password (401)", "", "", "wrong", "账号或密码错误"},
      {"blocked account (403)", R"({"account":{"phone":"blocked"}})", "", "kestrune-demo", "账号暂不能发起手机确认"},
      {"not waiting (409)", "", "{" + site + R"("kind":"status","status":409})", "kestrune-demo",
       "授权已过期或已使用，请重新发起"},
      {"expired (410)", "", "{" + site + R"("kind":"status","status":410})", "kestrune-demo",
       "授权已过期或已使用，请重新发起"},
      {"too many tries (429)", "", "{" + site + R"("kind":"status","status":429})", "kestrune-demo",
       "请求过于频繁，请稍后重试"},
      {"a redirect (302), not followed", "", "{" + site + R"("kind":"redirect","status":302})", "kestrune-demo",
       "手机授权请求失败（HTTP 302）"},
      {"a server error (500)", "", "{" + site + R"("kind":"status","status":500})", "kestrune-demo",
       "手机授权请求失败（HTTP 500）"},
      {"201 without expires_in", "", "{" + site + R"("kind":"json","status":201,"body":{}})", "kestrune-demo",
       "手机授权响应无法读取"},
      {"201 with expires_in 0", "", "{" + site + R"("kind":"json","status":201,"body":{"expires_in":0}})",
       "kestrune-demo", "手机授权响应无法读取"},
      {"201 with expires_in as text", "", "{" + site + R"("kind":"json","status":201,"body":{"expires_in":"60"}})",
       "kestrune-demo", "手机授权响应无法读取"},
      {"201 that is not JSON", "", "{" + site + R"("kind":"html","status":201,"body":"<p>ok</p>"})", "kestrune-demo",
       "手机授权响应无法读取"},
      {"no answer at all", "", "{" + site + R"("kind":"drop"})", "kestrune-demo", "无法连接主站，请检查网络"},
  };
  for (const auto& tc : cases) {
    S().reset();
    S().scenario(R"({"auth":{"enforce_interval":false,"auto_approve_after_polls":0}})");
    if (!tc.scenario.empty()) S().scenario(tc.scenario);
    if (!tc.fault.empty()) S().fault(tc.fault);
    auto c = client();
    shorten(c);
    int notices = 0;
    auto r = c.AuthorizePhone(base::Context::background(), phone::given("demo@kestrune.test", tc.password),
                              [&](const base::Context&, const std::string&) { ++notices; });
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().text(), tc.error) << tc.name;
    // The user is told to look at the phone only once the site has taken the credentials, so a
    // failed call gives no notice.
    EXPECT_EQ(notices, 0) << tc.name;
    // The attempt ended at the phone call, which went once and was not followed anywhere.
    EXPECT_EQ(entries(phone::kPhonePath).size(), 1u) << tc.name;
    EXPECT_TRUE(entries(kExchangePath).empty()) << tc.name;
    // The start and the phone call, and nothing else.
    EXPECT_EQ(log().size(), 2u) << tc.name << ": " << log().dump();
  }
}

TEST_F(Auth, PhoneSignInWithoutUsableCredentialsSendsNothing) {
  struct Case {
    const char* name;
    toolauth::CredentialsSource source;
    std::string error;
  };
  // All four fail while the credentials are being obtained or checked, which happens before the
  // start. The failed question's own error is passed through unchanged.
  const Case cases[] = {
      {"no way to ask", nullptr, "无法读取账号和密码"},
      {"the question failed", [] { return base::Result<toolauth::Credentials>(base::fail("已取消")); }, "已取消"},
      {"empty account", phone::given("", "kestrune-demo"), "账号或密码不能为空"},
      {"empty password", phone::given("demo@kestrune.test", ""), "账号或密码不能为空"},
  };
  for (const auto& tc : cases) {
    auto c = client();
    auto r = c.AuthorizePhone(base::Context::background(), tc.source, nullptr);
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().text(), tc.error) << tc.name;
    EXPECT_TRUE(log().empty()) << tc.name << ": " << log().dump();
  }
}

TEST_F(Auth, PhoneSignInAfterTooManyWrongPasswords) {
  // A single wrong password uses up the allowance, so the next call is refused whatever it
  // contains.
  S().scenario(R"({"phone":{"max_failures":1}})");
  auto c = client();
  shorten(c);
  auto wrong = c.AuthorizePhone(base::Context::background(), phone::given("demo@kestrune.test", "nope"), nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "账号或密码错误");
  // The credentials are right this time, yet the site answers 429; the client must report that and
  // not a wrong password.
  auto next = c.AuthorizePhone(base::Context::background(), phone::demoAccount(), nullptr);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(), "请求过于频繁，请稍后重试");
  auto phones = entries(phone::kPhonePath);
  ASSERT_EQ(phones.size(), 2u);
  EXPECT_EQ(phones[1]["status"], 429);
}

TEST_F(Auth, PhoneSignInRefusedInTheApp) {
  // Refused in the App after the site took the credentials.
  S().scenario(R"({"auth":{"auto_refuse_after_polls":0}})");
  auto c = client();
  shorten(c);
  // The site accepts the credentials here, so the null notice callback has to be tolerated at the
  // point where a notice would be given.
  auto r = c.AuthorizePhone(base::Context::background(), phone::demoAccount(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "已拒绝授权");
  // The phone call had gone through, so the refusal reached the client from the exchange.
  EXPECT_EQ(entries(phone::kPhonePath).size(), 1u);
}

TEST_F(Auth, ScanSignInShowsTheScanPageOfTheRequest) {
  auto c = client();
  shorten(c);
  std::vector<std::string> shownContent;
  auto token = c.AuthorizeScan(base::Context::background(),
                               [&](const base::Context&, const std::string& content) -> base::Status {
                                 // Approving from inside the callback means that the first
                                 // exchange already finds the request confirmed.
                                 shownContent.push_back(content);
                                 // The App confirms on the page the code leads to.
                                 S().call("POST", "/approve", "{}");
                                 return {};
                               });
  ASSERT_TRUE(token) << token.error().text();
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The code holds a site address with the request id in its path, unlike the browser's connect
  // page, which takes it as a query parameter.
  EXPECT_EQ(shownContent,
            (std::vector<std::string>{"https://" + S().site + "/auth/qr/tool/" + reqs[0]["request_id"].get<std::string>()}));
  json start = json::parse(entries(kStartPath)[0]["body"].get<std::string>());
  // The start names no approval method for a scan; only the content shown differs from a browser
  // sign-in.
  EXPECT_FALSE(start.contains("approval_method"));
  EXPECT_TRUE(entries(phone::kPhonePath).empty());
}

TEST_F(Auth, ScanSignInEnds) {
  // Nothing to show the code on: nothing is sent.
  auto c = client();
  // As with a missing presenter, this is refused before the start, and the same client remains
  // usable for the next attempt.
  auto none = c.AuthorizeScan(base::Context::background(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "无法显示扫码登录");
  EXPECT_TRUE(log().empty());

  // The request expires while the code is shown.
  shorten(c);
  // The callback reports success after ending the request, so the client begins to poll and meets
  // the expiry there.
  auto expired = c.AuthorizeScan(base::Context::background(), [this](const base::Context&, const std::string&) {
    S().call("POST", "/expire", "{}");
    return base::Status{};
  });
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().is(toolauth::errExpired())) << expired.error().text();

  // Whatever shows the code fails: that error, and no exchange.
  S().reset();
  // This client keeps its real pace: the attempt ends when the code cannot be shown, before the
  // first wait.
  auto c2 = client();
  auto failed = c2.AuthorizeScan(base::Context::background(), [](const base::Context&, const std::string&) {
    return base::Status(base::fail("当前终端无法显示登录二维码"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "当前终端无法显示登录二维码");
  EXPECT_TRUE(entries(kExchangePath).empty());
}
