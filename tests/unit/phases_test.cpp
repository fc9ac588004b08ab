// The times of an installation's phases and the file they are written to for
// measurements.
#include "runtime/phases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/settings.h"
#include "platform/env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Phases, TimesAddUpPerPhaseInTheOrderFirstSeenAndGoToTheNamedFile) {
  (void)setup::phases::take();
  setup::phases::add("probe", 1500ms);
  setup::phases::add("transfer", 2s);
  setup::phases::add("probe", 250ms);  // a second attempt adds to the first
  { setup::phases::Timer t("unpack"); }

  const fs::path file = fs::temp_directory_path() / ("kcs-phases-" + std::to_string(std::random_device{}()));
  const std::string variable = "KCS_TEST_PHASES_FILE";
  ASSERT_TRUE(platform::setEnv(variable, file.string()));
  ASSERT_TRUE(setup::phases::writeReport(variable));
  ASSERT_TRUE(platform::unsetEnv(variable));
  EXPECT_EQ(readAll(file), "probe\t1.750\ntransfer\t2.000\nunpack\t0.000\n");
  fs::remove(file);

  // Written once: the record starts over. Without the variable nothing is written.
  setup::phases::add("check", 10ms);
  ASSERT_TRUE(setup::phases::writeReport(variable));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(setup::phases::take(), "check\t0.010\n");
}

TEST(Phases, ThePublishedSettingsNameNoReportFile) {
  // The tests link the published settings: their programs never write a report.
  EXPECT_TRUE(settings::PhaseReportVariable.empty());
}

}  // namespace
