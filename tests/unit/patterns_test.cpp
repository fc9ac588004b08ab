/*
 * Checks four hand-written text matchers, for versions, digests, model names and component file
 * names. The first tests pin the limits of the matchers with texts just inside and just outside
 * them. A second group runs the matchers and std::regex patterns over one shared list and prints
 * the text on which they differ. Very long inputs come last and are tested without std::regex.
 */
#include "runtime/patterns.h"

#include <gtest/gtest.h>

namespace {

TEST(Patterns, Version) {
  for (const char* ok : {"0.0.0", "0.157.0", "1.2.15", "999999.0.1"}) EXPECT_TRUE(setup::matchVersion(ok)) << ok;
  // A leading zero (1.02.3) and a seventh digit (1000000) are refused, as are a wrong number of
  // parts, a prefix, a suffix and surrounding white space, the final newline included.
  for (const char* bad : {"1.02.3", "1000000.0.0", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-beta", "1.2.3\n", " 1.2.3", ""})
    EXPECT_FALSE(setup::matchVersion(bad)) << bad;
}

TEST(Patterns, Digest) {
  EXPECT_TRUE(setup::matchDigest(std::string(64, 'a')));
  EXPECT_TRUE(setup::matchDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(setup::matchDigest(std::string(64, 'A')));
  EXPECT_FALSE(setup::matchDigest(std::string(63, 'a')));
  EXPECT_FALSE(setup::matchDigest(std::string(65, 'a')));
  EXPECT_FALSE(setup::matchDigest(std::string(64, 'g')));
}

TEST(Patterns, Model) {
  for (const char* ok : {"gpt-5-codex", "a", "o4-mini:2025/x_y.z", "9"}) EXPECT_TRUE(setup::matchModel(ok)) << ok;
  // 128 is the longest name allowed: one leading letter or digit and up to 127 further characters.
  EXPECT_TRUE(setup::matchModel(std::string(128, 'm')));
  EXPECT_FALSE(setup::matchModel(std::string(129, 'm')));
  for (const char* bad : {"", "-model", ".x", "gpt 5", "模型", "a\"b"}) EXPECT_FALSE(setup::matchModel(bad)) << bad;
}

TEST(Patterns, Component) {
  for (const char* ok : {"codex.exe", "codex-command-runner.exe", "codex-windows-sandbox-setup.exe", "rg.exe"})
    EXPECT_TRUE(setup::matchComponent(ok)) << ok;
  for (const char* bad : {"Codex.exe", "codex.EXE", "codex-.exe.bak", "rg.dll", "..\\codex.exe", "codex_x.exe", "xrg.exe"})
    EXPECT_FALSE(setup::matchComponent(bad)) << bad;
}

}  // namespace

#include <regex>

namespace {

// The hand-written matchers must agree with the patterns they stand for. std::regex is
// fine as the reference on short texts.
TEST(Patterns, AgreeWithTheRegularExpressionsTheyStandFor) {
  const std::regex version(R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)");
  const std::regex digest(R"(^[0-9a-f]{64}$)");
  const std::regex model(R"(^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$)");
  const std::regex component(R"(^(?:codex(?:-[a-zA-Z0-9-]+)?|rg)\.exe$)");
  // codex-.exe fails because at least one character must follow the hyphen, while codex--.exe
  // passes because the hyphen itself is allowed there.
  std::vector<std::string> texts = {
      "", ".", "..", "0.0.0", "00.0.0", "1.2.3", "1..3", ".1.2", "1.2.", "123456.123456.123456",
      "1234567.1.1", "1.2.3.", "1.2.3\n", "a.b.c", "codex.exe", "codex-.exe", "codex--.exe",
      "codex-a.exe", "codex-a_b.exe", "codexx.exe", "rg.exe", "rgg.exe", "codex-A-9.exe",
      "codex.exe.exe", ".exe", "codex-.exe.exe", "-x", "x-", "a/b:c.d_e", "Z", "a b", "é",
      std::string(64, 'f'), std::string(64, 'F'), std::string(128, 'a'), std::string(129, 'a'),
  };
  // Every short text over a small alphabet that touches the interesting characters.
  const std::string alphabet = "0.1a-";
  // Five characters in three places give 125 texts, such as 0.1 and a-a. A full version needs at
  // least five characters, so these probe unfinished ones.
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet) texts.push_back({a, b, c});
  for (const auto& t : texts) {
    EXPECT_EQ(setup::matchVersion(t), std::regex_match(t, version)) << t;
    EXPECT_EQ(setup::matchDigest(t), std::regex_match(t, digest)) << t;
    EXPECT_EQ(setup::matchModel(t), std::regex_match(t, model)) << t;
    EXPECT_EQ(setup::matchComponent(t), std::regex_match(t, component)) << t;
  }
}

TEST(Patterns, LongTextsFromOutsideAreAnsweredWithoutRecursion) {
  std::string name = "codex-" + std::string(10000, 'a') + ".exe";
  EXPECT_TRUE(setup::matchComponent(name));
  // Index 5000 falls inside the run of a's, which fills positions 6 to 10005, so one wrong
  // character deep in the name must still be found.
  name[5000] = '_';
  EXPECT_FALSE(setup::matchComponent(name));
  EXPECT_FALSE(setup::matchModel(std::string(10000, 'a')));
  EXPECT_FALSE(setup::matchVersion(std::string(10000, '1')));
}

}  // namespace
