// Answers made to hurt the reader: nesting deep enough to exhaust a stack, members of one
// name many times over, bytes outside the base64 alphabet, a number running past the
// limit. Each is refused (or read by the documented rule) through the call that meets it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "setup/access.h"
#include "setup/model_check.h"
#include "toolauth/auth.h"
#include "toolauth/keys.h"
#include "support/whole_body.h"

namespace {

namespace http = edgeclient::http;
namespace json = base::json;

using testing_support::WholeBody;

// Every request gets a 200 with the same body.
class OneAnswer final : public http::RoundTripper {
 public:
  explicit OneAnswer(std::string body) : body_(std::move(body)) {}
  base::Result<http::Response> roundTrip(const http::Request&,
                                         std::optional<std::chrono::steady_clock::time_point>) const override {
    http::Response r;
    r.status = 200;
    r.body = std::make_unique<WholeBody>(body_);
    return r;
  }

 private:
  std::string body_;
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string nestedArrays(size_t n) { return repeat("[", n) + repeat("]", n); }
std::string nestedObjects(size_t n) { return repeat(R"({"x":)", n) + "1" + repeat("}", n); }

// The key list call as the wizard makes it: the envelope, then the list's own decoder.
toolauth::Reply listKeys(const std::string& body, const base::Context& ctx = base::Context::background()) {
  toolauth::Services s;
  s.gatewayOrigin = "https://api.kestrune.test";
  s.siteOrigin = "https://www.kestrune.test";
  s.gateway = std::make_shared<OneAnswer>(body);
  s.site = s.gateway;
  s.timeZone = [] { return std::string(); };
  toolauth::Client client = toolauth::newClient("codex-cli", s);
  toolauth::ListAnswer answer;
  return client.request(ctx, "GET", "/keys?page=1&page_size=20", "tok", nullptr,
                        [&](const json::Value& data) { return toolauth::decodeListAnswer(data, answer); });
}

std::string modelCheck(const std::string& body) {
  http::Client c;
  c.roundTripper = std::make_shared<OneAnswer>(body);
  return setup::requestModels(c, "https://api.kestrune.test/v1/models", "sk-abcdefgh").Kind;
}

TEST(HostileAnswers, DeepNestingIsRefusedWithTheCallsOwnMessage) {
  const std::string unreadable = "网关授权响应无法读取";
  const std::string invalid(setup::kind::kInvalid);
  struct Case {
    const char* name;
    bool keys;  // the key list call, else the model list check
    std::string body;
    std::string want;  // the call's error text, or the check's kind
  } cases[] = {
      {"200,000 nested arrays as the key items", true,
       R"({"code":0,"data":{"items":)" + nestedArrays(200000) + "}}", unreadable},
      {"200,000 nested arrays as the model list", false, R"({"data":)" + nestedArrays(200000) + "}", invalid},
      {"50,000 nested objects inside a model", false,
       R"({"data":[{"id":"gpt-5","x":)" + nestedObjects(50000) + "}]}", invalid},
      {"one level beyond the limit in a model", false,
       R"({"data":[{"id":"gpt-5","x":)" + nestedArrays(json::kMaxDepth - 2) + "}]}", invalid},
      {"at the limit in a model", false, R"({"data":[{"id":"gpt-5","x":)" + nestedArrays(json::kMaxDepth - 3) + "}]}",
       std::string(setup::kind::kOK)},
      {"at the limit in the key items", true,
       R"({"code":0,"data":{"items":[],"page":1,"pages":1,"x":)" + nestedArrays(json::kMaxDepth - 2) + "}}", "(ok)"},
  };
  for (const auto& c : cases) {
    if (c.keys) {
      auto r = listKeys(c.body);
      EXPECT_EQ(r.err ? r.err->text() : "(ok)", c.want) << c.name;
    } else {
      EXPECT_EQ(modelCheck(c.body), c.want) << c.name;
    }
  }
}

TEST(HostileAnswers, DocumentedRulesHoldOnOddInput) {
  struct Case {
    const char* name;
    std::string text;
    size_t limit;
    std::string want;  // what member "a" reads as, or "(error)" when the text is refused
  } cases[] = {
      {"the last of three members of one name", R"({"a":"1st","A":"2nd","a":"3rd"})", 100, "3rd"},
      {"the last even when it differs in case", R"({"a":"1st","a":"2nd","A":"3rd"})", 100, "3rd"},
      {"a number running past the limit", "1234567890", 8, "(error)"},
      {"a number ending at the limit", "12345678 9", 8, "(number)"},
      {"a number ending at the end", "12345678", 8, "(number)"},
      {"200,000 nested arrays", nestedArrays(200000), 1 << 21, "(error)"},
      {"65 nested arrays", nestedArrays(json::kMaxDepth + 1), 1000, "(error)"},
      {"64 nested arrays", nestedArrays(json::kMaxDepth), 1000, "(array)"},
  };
  for (const auto& c : cases) {
    auto v = json::parseFirst(c.text, c.limit);
    std::string got = "(error)";
    if (v && v->is_object()) {
      got.clear();
      EXPECT_TRUE(json::read(*v, "a", got)) << c.name;
    } else if (v) {
      got = v->is_number() ? "(number)" : v->is_array() ? "(array)" : "(other)";
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The same rules for a whole document.
  EXPECT_FALSE(json::parseWhole(nestedArrays(json::kMaxDepth + 1)));
  EXPECT_TRUE(json::parseWhole(nestedArrays(json::kMaxDepth)));
}

TEST(HostileAnswers, Base64RefusesEveryByteOutsideItsAlphabet) {
  // Lengths that would decode if these bytes counted as digits (libsodium reads every
  // byte from 0x80 up as 63).
  for (const char* text : {"\xff" "88", "\x80" "88", "88\xc3\xbf", "YW\tJ"})
    EXPECT_FALSE(json::decodeBase64URL(text)) << text;
  for (const char* text : {"\xff\xff\xff\xff", "YW\xffj", "YWJ\x80", "YW J"})
    EXPECT_FALSE(json::decodeBase64(text)) << text;
  // An envelope's text field of four "ÿ" is not "////".
  auto v = json::parseFirst(R"({"sig":"ÿÿÿÿ"})", 100);
  ASSERT_TRUE(v);
  std::vector<uint8_t> out;
  EXPECT_FALSE(json::readBase64(*v, "sig", out));
  EXPECT_FALSE(json::decodeBase64URL(json::member(*v, "sig")->get_ref<const std::string&>()));
}

TEST(HostileAnswers, AnEndedContextStopsTheParse) {
  const std::string big = "[" + repeat("1,", 100000) + "1]";
  const base::Context ctx = base::Context::background().withCancel();
  ASSERT_TRUE(json::parseFirst(big, 1 << 21, ctx));
  ctx.cancel();
  auto v = json::parseFirst(big, 1 << 21, ctx);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), base::Context::canceledError().text());
  // The envelope passes the context's own error on, as for a cancelled send.
  auto r = listKeys(R"({"code":0,"data":{"items":[],"x":)" + big + "}}", ctx);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), base::Context::canceledError().text());
}

}  // namespace
