// Golden files of terminal output under tests/data/golden. Escape bytes are stored as
// the two characters "\e" so that the files read (and diff) as text. With
// KCS_UPDATE_GOLDEN set, the files are written instead of compared.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/env.h"
#include "support/build_paths.h"

namespace testing_support {

inline std::string visibleEscapes(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

inline void expectGolden(const std::string& file, const std::string& output) {
  std::string got = visibleEscapes(output);
  std::string path = std::string(KCS_TEST_DATA) + "/golden/" + file;
  if (platform::getEnv("KCS_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << "missing " << path;
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(got, want.str()) << file;
}

}  // namespace testing_support
