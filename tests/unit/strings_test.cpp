// ASCII case folding: only A-Z change; other bytes, UTF-8 included, compare as they are.
#include "base/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerASCII, OnlyCapitalsChange) {
  EXPECT_EQ(base::lowerASCII("HTTPS://Example.TEST/Ä-Z@[`{"), "https://example.test/Ä-z@[`{");
  EXPECT_EQ(base::lowerASCII('A'), 'a');
  EXPECT_EQ(base::lowerASCII('Z'), 'z');
  EXPECT_EQ(base::lowerASCII('@'), '@');  // just before 'A'
  EXPECT_EQ(base::lowerASCII('['), '[');  // just after 'Z'
  EXPECT_EQ(base::lowerASCII('\xC4'), '\xC4');
}

TEST(FoldASCII, EqualAndPrefix) {
  struct Case {
    const char *a, *b;
    bool equal, starts;  // equalFoldASCII(a, b), startsWithFoldASCII(a, b)
  } cases[] = {
      {"Content-Length", "content-length", true, true},
      {"HTTPS_PROXY", "https_proxy", true, true},
      {"codex-cli 0.1", "CODEX-CLI ", false, true},
      {"codex", "codex-cli", false, false},  // the prefix is longer
      {"", "", true, true},
      {"abc", "", false, true},
      {"a@", "a`", false, false},  // '@' and '`' are no pair
      {"ÄB", "äb", false, false},  // only ASCII folds
      {"x-y", "x_y", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::equalFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(base::startsWithFoldASCII(c.a, c.b), c.starts) << c.a << " / " << c.b;
  }
}

}  // namespace
