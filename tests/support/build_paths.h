// Folders of this checkout and of its build that the tests read. Their names are compiled
// into one small file of their own, made when the build is configured, so that every other
// test source compiles to the same text in any checkout and a compiler cache serves them all.
#pragma once

namespace testing_support {

extern const char* const kTestDataDir;    // tests/data
extern const char* const kFuzzCorpusDir;  // tests/fuzz/corpus
extern const char* const kToolsDir;       // the build's tools/ (Windows builds)
extern const char* const kStandinDir;     // the stand-in's data in the build (Windows builds)

}  // namespace testing_support

#define KCS_TEST_DATA ::testing_support::kTestDataDir
#define KCS_FUZZ_CORPUS ::testing_support::kFuzzCorpusDir
#define KCS_TOOLS_DIR ::testing_support::kToolsDir
#define KCS_STANDIN_DIR ::testing_support::kStandinDir
