// Every saved fuzz input (tests/fuzz/corpus/<target>/*) through every fuzz target: the
// inputs that once crashed or broke a property stay fixed, and each target meets the
// others' inputs too. A failing input ends the program with the target's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/file.h"
#include "support/build_paths.h"

namespace {

std::string corpusDir() { return KCS_FUZZ_CORPUS; }

std::vector<std::string> savedInputs() {
  std::vector<std::string> paths;
  auto dirs = platform::listDirectory(corpusDir());
  if (!dirs) return paths;
  for (const std::string& d : *dirs) {
    auto files = platform::listDirectory(corpusDir() + "/" + d);
    if (!files) continue;
    for (const std::string& f : *files) paths.push_back(corpusDir() + "/" + d + "/" + f);
  }
  return paths;
}

TEST(FuzzCorpus, EverySavedInputPassesEveryTarget) {
  const auto inputs = savedInputs();
  ASSERT_FALSE(inputs.empty()) << "no saved inputs under " << corpusDir();
  ASSERT_FALSE(fuzz::targets().empty());
  for (const std::string& path : inputs) {
    auto bytes = platform::readFile(path, 1 << 22);
    ASSERT_TRUE(bytes) << bytes.error().text();
    for (const auto& [name, target] : fuzz::targets()) {
      SCOPED_TRACE(name + " <- " + path);
      EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), 0);
    }
  }
}

}  // namespace
