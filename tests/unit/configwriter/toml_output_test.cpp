// How the configuration is written back: quoting of texts and keys, order and sections.
#include <gtest/gtest.h>

#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"

namespace {

using configwriter::Tree;
using testing_support::mustParse;
using testing_support::treeDifference;

std::string written(const Tree& t) {
  auto out = configwriter::writeToml(t);
  EXPECT_TRUE(out) << out.error().text();
  return out.value_or("");
}

TEST(ConfigToml, TextsAreLiteralUnlessAQuoteALineBreakOrAControlCharacterNeedsEscapes) {
  struct Case {
    std::string value;
    std::string line;  // how "v = ..." is written
  };
  const Case cases[] = {
      {"gpt-5", "v = 'gpt-5'"},
      {"", "v = ''"},
      {"C:\\Users\\张三\\code", "v = 'C:\\Users\\张三\\code'"},
      {"say \"hi\"", "v = 'say \"hi\"'"},
      {"it's", "v = \"it's\""},
      {"one\ntwo", "v = \"one\\ntwo\""},
      {"crlf\r\n", "v = \"crlf\\r\\n\""},
      {"tab\there", "v = \"tab\\there\""},
      {"bell\a", "v = \"bell\\u0007\""},
      {"del\x7F", "v = \"del\\u007F\""},
      {"nel\u0085", "v = \"nel\\u0085\""},
      {"ls\u2028", "v = \"ls\\u2028\""},
      {"it's \"C:\\x\"", "v = \"it's \\\"C:\\\\x\\\"\""},
      {"中文 and emoji 😀", "v = '中文 and emoji 😀'"},
      {"\xEF\xBF\xBD", "v = '\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Tree t;
    t.root.insert_or_assign("v", c.value);
    const std::string out = written(t);
    EXPECT_EQ(out, c.line + "\n");
    const Tree back = mustParse(out);
    ASSERT_TRUE(back.root.get("v") && back.root.get("v")->is_string());
    EXPECT_EQ(back.root.get("v")->as_string()->get(), c.value);
  }
}

TEST(ConfigToml, KeysAreBareWhereTomlAllows) {
  struct Case {
    std::string key;
    std::string line;
  };
  const Case cases[] = {
      {"model_reasoning_effort", "model_reasoning_effort = 1"},
      {"X-Api-Version", "X-Api-Version = 1"},
      {"007", "007 = 1"},
      {"a.b", "'a.b' = 1"},
      {"with space", "'with space' = 1"},
      {"中文键", "'中文键' = 1"},
      {"", "'' = 1"},
      {"it's", "\"it's\" = 1"},
      {"C:\\Users\\me\\repo", "'C:\\Users\\me\\repo' = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Tree t;
    t.root.insert_or_assign(c.key, 1);
    const std::string out = written(t);
    EXPECT_EQ(out, c.line + "\n");
    EXPECT_TRUE(mustParse(out).root.contains(c.key));
  }
}

TEST(ConfigToml, PairsComeFirstThenSectionsEachInKeyOrder) {
  const Tree top = mustParse(
      "zeta = 1\nalpha = 'a'\narr = [[1, 2], ['x']]\n"
      "[z]\nb = 1\na = 2\n"
      "[[rules]]\nname = 'x'\n"
      "[a.deep.er]\nk = 1\n"
      "[empty]\n"
      "[[rules]]\nname = 'y'\n[rules.sub]\nq = 1\n"
      "[m]\n"
      "inline = { b = 1, a = [1, { c = 2 }] }\n"
      "[m.child]\nx = 1\n");
  const std::string out = written(top);
  EXPECT_EQ(out,
            "alpha = 'a'\n"
            "arr = [[1, 2], ['x']]\n"
            "zeta = 1\n"
            "\n"
            "[a.deep.er]\n"
            "k = 1\n"
            "\n"
            "[empty]\n"
            "\n"
            "[m]\n"
            "inline = { a = [1, { c = 2 }], b = 1 }\n"
            "\n"
            "[m.child]\n"
            "x = 1\n"
            "\n"
            "[[rules]]\n"
            "name = 'x'\n"
            "\n"
            "[[rules]]\n"
            "name = 'y'\n"
            "\n"
            "[rules.sub]\n"
            "q = 1\n"
            "\n"
            "[z]\n"
            "a = 2\n"
            "b = 1\n");
  EXPECT_EQ(treeDifference(top.root, mustParse(out).root), "");
}

TEST(ConfigToml, KeptNumbersDatesAndTimesReadBackTheSame) {
  const std::string file =
      "hex = 0xDEAD_beef\noct = 0o755\nbin = 0b1010\nneg = -17\nbig = 9223372036854775807\n"
      "small = -9223372036854775808\n"
      "f1 = 0.1\nf2 = -0.0\nf3 = 1e300\nf4 = 6.02e-23\nf5 = inf\nf6 = -inf\nf7 = nan\nf8 = 3.0\nf9 = 1_000.5\nf10 = 3.141592653589793\n"
      "odt = 1979-05-27T07:32:00.999999-07:00\nutc = 1979-05-27T07:32:00Z\nldt = 1979-05-27T07:32:00\n"
      "ld = 1979-05-27\nlt = 00:32:00.5\n";
  const Tree before = mustParse(file);
  const std::string out = written(before);
  EXPECT_EQ(treeDifference(before.root, mustParse(out).root), "") << out;
  // Written as a person would, not with every digit of the binary value.
  EXPECT_NE(out.find("f1 = 0.1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hex = 0xdeadbeef\n"), std::string::npos) << out;
  EXPECT_NE(out.find("f8 = 3.0\n"), std::string::npos) << out;
}

TEST(ConfigToml, TextThatIsNotUtf8CannotBeWritten) {
  Tree t;
  t.root.insert_or_assign("experimental_bearer_token", std::string("sk-\xFF\xFE-12345678"));
  EXPECT_FALSE(configwriter::writeToml(t));
  Tree key;
  key.root.insert_or_assign(std::string("bad\xC0key"), 1);
  EXPECT_FALSE(configwriter::writeToml(key));
}

}  // namespace
