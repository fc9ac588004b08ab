#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"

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

// Objects and arrays inside one another read back as written, each held in storage of
// its own size; members of one name ignoring case become one, in the first one's place,
// with the last one's spelling and value.
TEST(JsonParse, NestedValuesAndMembersOfOneName) {
  // Without names seen twice, no object or array holds room for more than it has.
  const auto tight = [](const Value& v, auto& self) -> bool {
    if (v.is_object()) {
      if (v.get_ref<const Value::object_t&>().capacity() != v.size()) return false;
      for (const auto& [name, m] : v.items())
        if (!self(m, self)) return false;
    } else if (v.is_array()) {
      if (v.get_ref<const Value::array_t&>().capacity() != v.size()) return false;
      for (const auto& m : v)
        if (!self(m, self)) return false;
    }
    return true;
  };
  struct Case {
    std::string text;
    std::string dumped;
    bool merged;  // names seen twice
  } cases[] = {
      {R"({"a":[1,{"b":[]},[[],{}]],"c":{},"d":[{"e":null}]})", R"({"a":[1,{"b":[]},[[],{}]],"c":{},"d":[{"e":null}]})",
       false},
      {R"( [ [1, 2] , [3,[4,[5]]], {"x":{"y":{"z":"w"}}} ] )", R"([[1,2],[3,[4,[5]]],{"x":{"y":{"z":"w"}}}])", false},
      {"\xEF\xBB\xBF" R"({"b":{"c":1,"d":2},"a":[1,2,3]})", R"({"b":{"c":1,"d":2},"a":[1,2,3]})", false},
      {R"({"s":"a,b\",\\","t":[",",",{"],"u":[1,2,3]})", R"({"s":"a,b\",\\","t":[",",",{"],"u":[1,2,3]})", false},
      {R"(["]}{[",[1,2,3]])", R"(["]}{[",[1,2,3]])", false},
      {R"({"a":1,"b":2,"A":3,"c":4,"B":5})", R"({"A":3,"B":5,"c":4})", true},
      {R"({"x":{"k":1,"K":2},"y":0,"X":[{"k":3,"j":1,"K":4}]})", R"({"X":[{"K":4,"j":1}],"y":0})", true},
      {R"([{"a":1,"a":2},{"a":[{"b":1,"B":{"c":1,"C":2}}]}])", R"([{"a":2},{"a":[{"B":{"C":2}}]}])", true},
  };
  for (const auto& c : cases) {
    auto v = base::json::parseWhole(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->dump(), c.dumped) << c.text;
    if (!c.merged) {
      EXPECT_TRUE(tight(*v, tight)) << c.text;
    }
  }
}

// The room reserved before reading: exact for JSON, and for text that is not JSON never
// more than JSON of the same size could fill, whatever the commas say.
TEST(JsonParse, RoomReservedIsBoundedByTheText) {
  const std::string commas(1000000, ',');
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> counts;
  } cases[] = {
      {"json", R"({"a":[1,2,3],"b":{},"c":[[]]})", {3, 3, 0, 1, 0}},
      {"commas in an array", "[" + commas + "]", {500000}},
      {"commas in an object", "{" + commas + "}", {200000}},
      {"cut short", "[1,{" + commas, {2, 200000}},
      {"nested", "[[" + commas + "]]", {1, 500000}},
  };
  for (const Case& c : cases) EXPECT_EQ(base::json::countItems(c.text), c.counts) << c.name;
}

// Objects long enough to be searched through a table: the same rule, checked against
// a plain reading of it, with names seen again near the start, the middle and the end;
// short names, long ones (hashed another way) and both in one object.
TEST(JsonParse, LongObjectsKeepOneMemberPerName) {
  for (const std::string longer : {"", "-and-a-longer-name", "-odd"}) {
    // The name of member i, and the same ignoring case.
    const auto name = [&](int i, bool upper) {
      std::string n = (upper ? "M" : "m") + std::to_string(i);
      return longer == "-odd" ? (i % 2 ? n + "-and-a-longer-name" : n) : n + longer;
    };
    std::vector<std::pair<std::string, int>> written;
    for (int i = 0; i < 60; ++i) written.emplace_back(name(i, false), i);
    for (int i : {0, 31, 59, 7, 31}) written.emplace_back(name(i, true), 100 + i);
    for (int i = 60; i < 80; ++i) written.emplace_back(name(i, false), i);
    written.emplace_back(name(0, false), 200);
    std::vector<std::pair<std::string, int>> want;
    std::string text = "{";
    for (const auto& [n, value] : written) {
      if (text.size() > 1) text += ',';
      text += '"' + n + "\":" + std::to_string(value);
      auto same = std::find_if(want.begin(), want.end(),
                               [&](const auto& m) { return base::lowerASCII(m.first) == base::lowerASCII(n); });
      if (same != want.end()) {
        *same = {n, value};
      } else {
        want.emplace_back(n, value);
      }
    }
    text += '}';
    std::string dumped = "{";
    for (const auto& [n, value] : want) {
      if (dumped.size() > 1) dumped += ',';
      dumped += '"' + n + "\":" + std::to_string(value);
    }
    dumped += '}';
    ASSERT_EQ(want.size(), 80u);
    for (const std::string& t : {text, "[" + text + "," + text + "]"}) {
      auto v = base::json::parseWhole(t);
      ASSERT_TRUE(v);
      const Value& obj = v->is_array() ? (*v)[1] : *v;
      EXPECT_EQ(obj.dump(), dumped) << "names ending in \"" << longer << "\"";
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
