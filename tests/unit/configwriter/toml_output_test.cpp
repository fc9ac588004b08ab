// How the configuration is written back: quoting of texts and keys, order and sections.
#include <gtest/gtest.h>

#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"

namespace {

using configwriter::Tree;
using testing_support::mustParse;
using testing_support::treeDifference;

using testing_support::written;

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

// Every form a TOML value can take, read and written back. What the parser keeps of a value
// is its kind, its value, an integer's base and a float's sign (a NaN's too); not its
// spelling: digit separators, a "+", the case of hexadecimal digits, which of the four
// string forms, a space or "T" in a date-time, "+00:00" or "Z", seconds left out. So
// "as written" is: the same kind, value, base and sign, in the writer's spelling.
TEST(ConfigToml, EveryValueFormComesBackAsWritten) {
  struct Case {
    std::string in;   // the value as a user wrote it
    std::string out;  // as it is written back
  };
  const Case cases[] = {
      // Strings: basic, literal, multi-line basic, multi-line literal.
      {R"("plain")", "'plain'"},
      {R"("tab\there")", R"("tab\there")"},
      {R"("\u00e9\U0001F600")", "'é😀'"},
      {R"("it's \"x\"")", R"("it's \"x\"")"},
      {R"('C:\Users\me')", R"('C:\Users\me')"},
      {"\"\"\"\nline one\nline \\\n   two\"\"\"", R"("line one\nline two")"},
      {"'''\nraw \\n\n'''", R"("raw \\n\n")"},
      {"''''quoted'''''", R"("'quoted''")"},
      // Integers in every base, signs and separators.
      {"42", "42"},
      {"+42", "42"},
      {"-17", "-17"},
      {"1_000_000", "1000000"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0xDEAD_beef", "0xdeadbeef"},
      {"0x0", "0x0"},
      {"0x7FFFFFFFFFFFFFFF", "0x7fffffffffffffff"},
      {"0o755", "0o755"},
      {"0o0", "0o0"},
      {"0o7_7", "0o77"},
      {"0b1010", "0b1010"},
      {"0b0", "0b0"},
      {"0b1_0000_0000", "0b100000000"},
      // Floats.
      {"3.14", "3.14"},
      {"+1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"+0.0", "0.0"},
      {"1e10", "1e+10"},
      {"6.02E-23", "6.02e-23"},
      {"1_000.5", "1000.5"},
      {"5e-324", "5e-324"},
      {"inf", "inf"},
      {"+inf", "inf"},
      {"-inf", "-inf"},
      {"nan", "nan"},
      {"+nan", "nan"},
      {"-nan", "-nan"},
      // Booleans.
      {"true", "true"},
      {"false", "false"},
      // Offset date-times.
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"1979-05-27t07:32:00z", "1979-05-27T07:32:00Z"},
      {"1979-05-27 07:32:00+00:00", "1979-05-27T07:32:00Z"},
      {"1979-05-27T00:32:00.999999-07:00", "1979-05-27T00:32:00.999999-07:00"},
      {"1979-05-27T07:32:00.123456789+05:45", "1979-05-27T07:32:00.123456789+05:45"},
      // Local date-times, dates and times.
      {"1979-05-27T07:32:00", "1979-05-27T07:32:00"},
      {"1979-05-27 00:32:00.5", "1979-05-27T00:32:00.5"},
      {"1979-05-27", "1979-05-27"},
      {"07:32:00", "07:32:00"},
      {"00:32:00.999999", "00:32:00.999999"},
      {"07:32", "07:32:00"},
      // Arrays and inline tables.
      {"[]", "[]"},
      {"[ 1, 'a', [2.5, true], { x = 1 } ]", "[1, 'a', [2.5, true], { x = 1 }]"},
      {"[\n  0o17,\n  -nan, # note\n]", "[0o17, -nan]"},
      {"{}", "{}"},
      {"{ b = 0b11, a = { c = 'x' } }", "{ a = { c = 'x' }, b = 0b11 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Tree before = mustParse("v = " + c.in + "\n");
    const std::string out = written(before);
    EXPECT_EQ(out, "v = " + c.out + "\n");
    EXPECT_EQ(treeDifference(before.root, mustParse(out).root), "");
  }

  // Tables and arrays of tables keep their form too.
  const Tree sections = mustParse("[[v]]\nx = 0o644\n[[v]]\n[v.sub]\ny = -nan\n[t]\n");
  const std::string out = written(sections);
  EXPECT_EQ(out, "[t]\n\n[[v]]\nx = 0o644\n\n[[v]]\n\n[v.sub]\ny = -nan\n");
  EXPECT_EQ(treeDifference(sections.root, mustParse(out).root), "");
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
