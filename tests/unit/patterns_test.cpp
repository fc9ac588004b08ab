#include "setup/patterns.h"

#include <gtest/gtest.h>

namespace {

TEST(Patterns, Version) {
  for (const char* ok : {"0.0.0", "0.157.0", "1.2.15", "999999.0.1"}) EXPECT_TRUE(setup::matchVersion(ok)) << ok;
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
