#include "base/json.h"

#include <gtest/gtest.h>

namespace {

using base::json::Value;

TEST(JsonParseFirst, OnlyTheFirstValueWithinTheLimitCounts) {
  struct Case {
    std::string text;
    size_t limit;
    bool ok;
    std::string dumped;
  } cases[] = {
      {R"({"a":1} trailing garbage)", 100, true, R"({"a":1})"},
      {R"(  {"a":1}{"b":2})", 100, true, R"({"a":1})"},
      {R"({"a":"0123456789"})", 18, true, R"({"a":"0123456789"})"},
      {R"({"a":"0123456789"})", 17, false, ""},  // cut off by the limit
      {"", 10, false, ""},
      {"{", 10, false, ""},
      {"nul", 10, false, ""},
      {"[1,2]x", 10, true, "[1,2]"},
  };
  for (const auto& c : cases) {
    auto v = base::json::parseFirst(c.text, c.limit);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(v->dump(), c.dumped) << c.text;
    }
  }
}

TEST(JsonMember, MatchesWithoutCaseAndTheLastMatchWins) {
  auto v = *base::json::parseFirst(R"({"Version":"1","other":true,"VERSION":"2"})", 1000);
  std::string s;
  ASSERT_TRUE(base::json::read(v, "version", s));
  EXPECT_EQ(s, "2");
  EXPECT_EQ(base::json::member(v, "missing"), nullptr);
  EXPECT_EQ(base::json::member(*base::json::parseFirst("[1]", 10), "a"), nullptr);
}

TEST(JsonRead, TypesAreStrictAndMissingOrNullKeepsTheTarget) {
  auto v = *base::json::parseFirst(R"({"s":"x","n":42,"f":1.5,"b":true,"z":null,"big":18446744073709551615})", 1000);
  std::string s = "keep";
  int64_t n = -1;
  bool b = false;
  EXPECT_TRUE(base::json::read(v, "z", s));
  EXPECT_TRUE(base::json::read(v, "absent", s));
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(base::json::read(v, "n", s));  // a number is not a string
  EXPECT_FALSE(base::json::read(v, "s", n));
  EXPECT_FALSE(base::json::read(v, "f", n));  // not an integer
  EXPECT_FALSE(base::json::read(v, "big", n));  // beyond int64
  EXPECT_FALSE(base::json::read(v, "s", b));
  ASSERT_TRUE(base::json::read(v, "n", n));
  EXPECT_EQ(n, 42);
  ASSERT_TRUE(base::json::read(v, "b", b));
  EXPECT_TRUE(b);
}

TEST(JsonBase64, BothFormsAreStrict) {
  struct Case {
    std::string text;
    bool url;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"aGk=", false, true, "hi"},
      {"aGk", false, false, ""},         // padding missing
      {"aG\r\nk=", false, true, "hi"},  // line breaks ignored
      {"aGl=", false, false, ""},        // unused bits set
      {"-_8", true, true, "\xfb\xff"},
      {"-_8=", true, false, ""},  // no padding in the URL form
      {"+/8", true, false, ""},   // wrong alphabet
      {"-_9", true, false, ""},   // unused bits set
  };
  for (const auto& c : cases) {
    auto r = c.url ? base::json::decodeBase64URL(c.text) : base::json::decodeBase64(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << c.text;
    }
  }
  auto v = *base::json::parseFirst(R"({"sig":"aGk=","bad":5})", 100);
  std::vector<uint8_t> out;
  ASSERT_TRUE(base::json::readBase64(v, "SIG", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hi");
  EXPECT_FALSE(base::json::readBase64(v, "bad", out));
  const uint8_t raw[] = {0xfb, 0xff};
  EXPECT_EQ(base::json::encodeBase64URL(raw, 2), "-_8");
  EXPECT_EQ(base::json::encodeBase64(raw, 2), "+/8=");
}

}  // namespace
