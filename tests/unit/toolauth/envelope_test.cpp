// The envelope every gateway call goes through, over a scripted gateway: statuses and
// their texts, the envelope's own rules, the 2 MiB limit on the first value, the headers
// each call carries, and what a failed or cancelled send returns.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/json.h"
#include "toolauth/auth.h"

namespace {

namespace http = edgeclient::http;
namespace json = base::json;
using toolauth::Reply;

// A body handed out in fixed pieces, optionally ending with an error instead of its end.
class PieceReader final : public http::Reader {
 public:
  // The pieces make a body arrive over several reads, as it would from a network. With failAtEnd
  // the whole body is still handed out first; the error takes the place of the end.
  PieceReader(std::string body, size_t piece, bool failAtEnd) : body_(std::move(body)), piece_(piece), fail_(failAtEnd) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    // The end is reported by the read after the last byte, either as 0 or as the error. A caller
    // that stops reading once it has what it needs does not meet the error.
    if (off_ == body_.size()) {
      if (fail_) return base::fail("connection reset");
      return size_t{0};
    }
    // The smallest of the caller's buffer, the piece size and what is left. With pieces of 7000, a
    // body of 10000 and a large buffer, the reads give 7000, 3000 and then the end.
    size_t k = std::min({n, piece_, body_.size() - off_});
    body_.copy(buf, k, off_);
    off_ += k;
    read_ += k;
    return k;
  }
  // Written when the reader is destroyed, so the count is there once the response body is gone. It
  // is assigned and not added up, so it belongs to the last body alone.
  size_t* readCounter = nullptr;
  ~PieceReader() override {
    if (readCounter) *readCounter = read_;
  }

 private:
  std::string body_;
  size_t piece_;
  bool fail_;
  size_t off_ = 0, read_ = 0;
};

struct Answer {
  // Not explicit, so the tables can write an answer in braces: {401, ""} is a status with an empty
  // body, {0, "", true} a send that fails, and {200, body, false, true} a connection that breaks
  // after the body.
  Answer(int status = 200, std::string body = "", bool sendFails = false, bool breakAfterBody = false)
      : status(status), body(std::move(body)), sendFails(sendFails), breakAfterBody(breakAfterBody) {}
  int status;
  std::string body;
  bool sendFails;
  bool breakAfterBody;
};

class FakeGateway final : public http::RoundTripper {
 public:
  // Takes the scripted answers in the order they were queued and ignores the deadline it is given.
  base::Result<http::Response> roundTrip(const http::Request& req,
                                         std::optional<std::chrono::steady_clock::time_point>) const override {
    // Recorded before any scripted failure, so seen also holds the requests whose send failed, and
    // an empty seen means that nothing reached the transport.
    seen.push_back(req);
    // With no script left the answer is a 200 with an empty body. The header test relies on this,
    // as it looks at the request and not at the reply.
    Answer a = answers.empty() ? Answer{} : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (a.sendFails) return base::fail("connection refused");
    http::Response r;
    r.status = a.status;
    // In pieces of 7000 bytes a body of 2 MiB takes at least 300 reads, so the size limit has to
    // hold across reads and not just within one.
    auto reader = std::make_unique<PieceReader>(a.body, 7000, a.breakAfterBody);
    reader->readCounter = &bytesRead;
    r.body = std::move(reader);
    return r;
  }
  // These members are mutable because roundTrip is const.
  mutable std::vector<http::Request> seen;
  mutable std::deque<Answer> answers;
  mutable size_t bytesRead = 0;
};

// A client wired to one fake that stands in for both the gateway and the site, with two different
// origins so that a URL shows which one it was built from.
struct Fixture {
  std::shared_ptr<FakeGateway> gateway = std::make_shared<FakeGateway>();
  toolauth::Client client;
  explicit Fixture(std::string timeZone = "Asia/Shanghai") {
    toolauth::Services s;
    s.gatewayOrigin = "https://api.kestrune.test";
    s.siteOrigin = "https://www.kestrune.test";
    s.gateway = gateway;
    s.site = gateway;
    s.timeZone = [timeZone] { return timeZone; };
    client = toolauth::newClient("codex-cli", s);
  }
  // Queues one answer and sends one request whose decoder wants an object with a text member
  // "value". The caller's string is set after decoding has worked, so it stays empty on failure.
  Reply call(const Answer& a, std::string* value = nullptr) {
    gateway->answers.push_back(a);
    return client.request(base::Context::background(), "GET", "/keys?page=1&page_size=20", "tok", nullptr,
                          [value](const json::Value& data) -> base::Status {
                            if (!data.is_object()) return base::fail("not an object");
                            std::string v;
                            // TRY hands a wrong type back as the decoder's error, which the
                            // envelope reports with its one text for unreadable answers.
                            TRY(json::read(data, "value", v));
                            if (value) *value = v;
                            return {};
                          });
  }
};

// Gives success a text of its own, so a table needs one column for both outcomes.
std::string replyError(const Reply& r) { return r.err ? r.err->text() : "(ok)"; }

// An answer counts when its status is 200, its first JSON value is whole, "code" is the integer 0
// and "data" is there and decodes. The status goes first: 201 and 401 fail even with a good body.
TEST(Envelope, AnswersAndTheirResults) {
  const std::string unreadable = "网关授权响应无法读取";
  struct Case {
    const char* name;
    Answer answer;
    int status;
    std::string error;  // "(ok)" for success
    std::string value;
  };
  // The close pairs mark the borders. 0 is accepted where "0", 0.0 and null are not, and a
  // connection may break after the first value is complete but not inside it.
  const Case cases[] = {
      {"code 0 with data", {200, R"({"code":0,"data":{"value":"x"}})"}, 200, "(ok)", "x"},
      {"members in any case", {200, R"({"CODE":0,"Data":{"VALUE":"y"}})"}, 200, "(ok)", "y"},
      {"unknown members ignored", {200, R"({"code":0,"message":"ok","data":{"value":"x","more":1}})"}, 200, "(ok)", "x"},
      {"only the first value counts", {200, R"({"code":0,"data":{"value":"x"}} {"code":7} garbage)"}, 200, "(ok)", "x"},
      {"code 7", {200, R"({"code":7,"data":{"value":"x"}})"}, 200, unreadable, ""},
      {"no code", {200, R"({"data":{"value":"x"}})"}, 200, unreadable, ""},
      {"code null", {200, R"({"code":null,"data":{"value":"x"}})"}, 200, unreadable, ""},
      {"code as text", {200, R"({"code":"0","data":{"value":"x"}})"}, 200, unreadable, ""},
      {"code as a fraction", {200, R"({"code":0.0,"data":{"value":"x"}})"}, 200, unreadable, ""},
      {"no data", {200, R"({"code":0})"}, 200, unreadable, ""},
      {"data null", {200, R"({"code":0,"data":null})"}, 200, unreadable, ""},
      {"data of the wrong kind", {200, R"({"code":0,"data":"x"})"}, 200, unreadable, ""},
      {"a member of the wrong type", {200, R"({"code":0,"data":{"value":5}})"}, 200, unreadable, ""},
      {"not JSON", {200, "<html>busy</html>"}, 200, unreadable, ""},
      {"an array", {200, R"([{"code":0,"data":{}}])"}, 200, unreadable, ""},
      {"cut off", {200, R"({"code":0,"data":{"value":"x")"}, 200, unreadable, ""},
      {"empty", {200, ""}, 200, unreadable, ""},
      {"the whole value before a broken connection", {200, R"({"code":0,"data":{"value":"x"}})", false, true}, 200,
       "(ok)", "x"},
      {"part of the value before a broken connection", {200, R"({"code":0,"data":{"value":"x")", false, true}, 200,
       unreadable, ""},
      {"401", {401, R"({"code":0,"data":{"value":"x"}})"}, 401, "授权已过期或已使用，请重新发起", ""},
      {"302", {302, ""}, 302, "网关授权请求失败（HTTP 302）", ""},
      {"201", {201, R"({"code":0,"data":{"value":"x"}})"}, 201, "网关授权请求失败（HTTP 201）", ""},
      {"204", {204, ""}, 204, "网关授权请求失败（HTTP 204）", ""},
      {"403", {403, R"({"code":40300})"}, 403, "网关授权请求失败（HTTP 403）", ""},
      {"409", {409, ""}, 409, "网关授权请求失败（HTTP 409）", ""},
      {"500", {500, ""}, 500, "网关授权请求失败（HTTP 500）", ""},
      {"no answer", {0, "", true}, 0, "无法连接 Kestrune 网关，请检查网络", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string value;
    Reply r = f.call(c.answer, &value);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(replyError(r), c.error) << c.name;
    // For the failing rows this checks that nothing of a refused answer reached the caller.
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// The table above compares the text; this checks the value, by which a caller can tell an expired
// authorization from other failures.
TEST(Envelope, A401IsTheOneExpiredErrorValue) {
  Fixture f;
  Reply r = f.call({401, ""});
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->is(toolauth::errExpired()));
}

TEST(Envelope, TheFirstValueMustEndWithinTwoMebibytes) {
  const size_t limit = 2 * 1024 * 1024;
  // Pads the value so that the whole JSON has exactly the wanted size. Head and tail take 27 + 3 =
  // 30 bytes, so 2097152 bytes in total need 2097122 letters.
  auto sized = [](size_t total) {
    const std::string head = R"({"code":0,"data":{"value":")", tail = R"("}})";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The limit is on the first value and not on the body. What follows a complete value may be of
  // any length, while one byte more inside the value fails.
  const Case cases[] = {
      {"exactly 2 MiB", sized(limit), true},
      {"one byte more", sized(limit + 1), false},
      {"2 MiB followed by more", sized(limit) + std::string(100000, ' ') + "{}", true},
      {"a small value followed by far more", R"({"code":0,"data":{"value":"x"}})" + std::string(3 * limit, 'z'), true},
  };
  for (const auto& c : cases) {
    Fixture f;
    Reply r = f.call({200, c.body});
    EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << replyError(r);
    // Never more than the limit is read, and nothing past the value is waited for.
    EXPECT_LE(f.gateway->bytesRead, limit) << c.name;
  }
  Fixture small;
  (void)small.call({200, R"({"code":0,"data":{"value":"x"}})" + std::string(3 * limit, 'z')});
  // One piece of 7000 bytes holds the whole small value. The bound leaves room for that piece but
  // not for two full ones, so reading has to stop as soon as the value is complete.
  EXPECT_LT(small.gateway->bytesRead, 10000u);
}

TEST(Envelope, AFailedSendWhileTheCallersContextEndedGivesThatContextsError) {
  Fixture f;
  f.gateway->answers.push_back({0, "", true});
  auto ctx = base::Context::background().withCancel();
  // Cancelled before the request is made, together with a send scripted to fail. The caller should
  // then learn of its own cancellation and not be told to check the network.
  ctx.cancel(base::errCanceled());
  Reply r = f.client.request(ctx, "GET", "/keys?page=1&page_size=20", "", nullptr, nullptr);
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->is(base::errCanceled())) << r.err->text();
}

TEST(Envelope, ARequestThatCannotBeBuiltIsNeverSent) {
  Fixture f;
  // The control character makes the path unfit for a URL, so the request fails while it is being
  // built. The status stays 0 because no answer was received.
  Reply r = f.client.request(base::Context::background(), "GET", "/keys\x01", "", nullptr, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(replyError(r), "无法创建网关授权请求");
  EXPECT_TRUE(f.gateway->seen.empty());

  // A body that is not valid JSON text (a string that is not UTF-8) is not sent either.
  json::Value body = {{"client_id", std::string("\xff\xfe")}};
  // Turning the body into text fails on these bytes, which happens before the transport is called.
  // Some error is required here, not a particular text.
  Reply bad = f.client.request(base::Context::background(), "POST", "/auth/start", "", &body, nullptr);
  EXPECT_EQ(bad.status, 0);
  EXPECT_TRUE(bad.err);
  EXPECT_TRUE(f.gateway->seen.empty());
}

// The time zone and the login device go with the start call alone. The other calls run with the
// same zone and device set and have to leave both out. A token brings Authorization, and a body
// brings Content-Type.
TEST(Envelope, HeadersOfEachCall) {
  struct Case {
    const char* name;
    std::string method, path, token;
    bool body;
    std::string timeZone, device;
    std::vector<std::pair<std::string, std::string>> expect;  // every header, in any order
  };
  const Case cases[] = {
      {"start", "POST", "/auth/start", "", true, "Asia/Shanghai", "dev-id",
       {{"Accept", "application/json"},
        {"X-Kestrune-Time-Zone", "Asia/Shanghai"},
        {"X-Kestrune-Login-Device", "dev-id"},
        {"Content-Type", "application/json"}}},
      {"start without zone or device", "POST", "/auth/start", "", true, "", "", {{"Accept", "application/json"}, {"Content-Type", "application/json"}}},
      {"exchange", "POST", "/auth/exchange", "", true, "Asia/Shanghai", "dev-id",
       {{"Accept", "application/json"}, {"Content-Type", "application/json"}}},
      {"key list", "GET", "/keys?page=1&page_size=20", "tok", false, "Asia/Shanghai", "dev-id",
       {{"Accept", "application/json"}, {"Authorization", "Bearer tok"}}},
      {"key use", "POST", "/keys/101/use", "tok", false, "Asia/Shanghai", "dev-id",
       {{"Accept", "application/json"}, {"Authorization", "Bearer tok"}}},
  };
  for (const auto& c : cases) {
    Fixture f(c.timeZone);
    // The return value is dropped, so the call has to change this client in place for the device
    // header to appear.
    f.client.WithLoginDevice(c.device);
    json::Value body = {{"a", 1}};
    (void)f.client.request(base::Context::background(), c.method, c.path, c.token, c.body ? &body : nullptr, nullptr);
    ASSERT_EQ(f.gateway->seen.size(), 1u) << c.name;
    const auto& req = f.gateway->seen[0];
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.url, "https://api.kestrune.test/api/v1/tools" + c.path) << c.name;
    // The count together with the lookups below proves the exact set: each expected header is
    // there, and there is no room for another.
    EXPECT_EQ(req.headers.fields().size(), c.expect.size()) << c.name;
    for (const auto& [name, value] : c.expect) EXPECT_EQ(req.headers.get(name), value) << c.name << " " << name;
    EXPECT_EQ(req.body.has_value(), c.body) << c.name;
    if (c.body) {
      EXPECT_EQ(*req.body, R"({"a":1})") << c.name;
    }
  }
}

// Both HTTP clients are checked, since a limit or redirect rule set on one would say nothing about
// the other. The phone URL is built from the site's origin, the rest from the gateway's.
TEST(Envelope, ClientsHaveTheCallTimeLimitAndFollowNoRedirect) {
  Fixture f;
  EXPECT_EQ(f.client.http.timeout, std::chrono::seconds(22));
  EXPECT_EQ(f.client.phoneHTTP.timeout, std::chrono::seconds(22));
  EXPECT_EQ(f.client.http.redirects, http::Redirects::kNever);
  EXPECT_EQ(f.client.phoneHTTP.redirects, http::Redirects::kNever);
  EXPECT_EQ(f.client.phoneURL, "https://www.kestrune.test/auth/cli/phone");
  EXPECT_EQ(f.client.origin, "https://api.kestrune.test");
  EXPECT_EQ(f.client.clientID, "codex-cli");
  EXPECT_EQ(f.client.timeZone, "Asia/Shanghai");
  // Checked before WithAppReturn is called, which turns the setting on.
  EXPECT_FALSE(f.client.openApp);
  EXPECT_TRUE(f.client.WithAppReturn().openApp);
}

// Three ways for a wait to end: the time passes and it succeeds, the context was cancelled, or the
// context's deadline comes first. The last two give different errors, so a caller can tell them
// apart.
TEST(Envelope, WaitEndsWithTheContext) {
  using namespace std::chrono_literals;
  EXPECT_TRUE(toolauth::wait(base::Context::background(), 1ms));
  auto ctx = base::Context::background().withCancel();
  ctx.cancel(base::errCanceled());
  auto start = std::chrono::steady_clock::now();
  auto r = toolauth::wait(ctx, 10s);
  // Far below the ten seconds asked for, yet loose enough for a slow machine; it shows that the
  // cancelled context cut the wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled()));
  auto deadline = toolauth::wait(base::Context::background().withTimeout(20ms), 10s);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().is(base::Context::deadlineError()));
}

}  // namespace
