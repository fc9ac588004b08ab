// Backup directories are named after the moment of the save, to the nanosecond, and two
// saves never share one.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "configwriter/files.h"
#include "platform/file.h"

namespace {

TEST(ConfigBackupDir, StampsAreTwentyFiveCharactersWithNanoseconds) {
  EXPECT_EQ(configwriter::backupStamp(2025, 1, 2, 3, 4, 5, 6), "20250102-030405.000000006");
  EXPECT_EQ(configwriter::backupStamp(2025, 12, 31, 23, 59, 59, 999999999), "20251231-235959.999999999");
  EXPECT_EQ(configwriter::backupStamp(2026, 7, 1, 0, 0, 0, 0).size(), 25u);
}

class ConfigBackupDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp);
    const char sep = temp->find('\\') != std::string::npos ? '\\' : '/';
    dir_ = *temp + sep + "kcs-backups-" + std::to_string(std::random_device()());
    ASSERT_TRUE(platform::makeDirs(dir_, 0700));
    prefix_ = dir_ + sep;
  }
  void TearDown() override { (void)platform::removeTree(dir_); }
  std::string dir_, prefix_;
};

TEST_F(ConfigBackupDirs, ATakenNameMovesOnToTheNextNanosecond) {
  // A clock that does not move: the same instant every time it is asked.
  auto frozen = [] { return platform::LocalTime{2025, 6, 1, 8, 30, 0, 999999997}; };
  auto first = configwriter::newBackupDir(dir_, frozen);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, prefix_ + "20250601-083000.999999997");
  auto second = configwriter::newBackupDir(dir_, frozen);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, prefix_ + "20250601-083000.999999998");
  EXPECT_TRUE(platform::pathExists(*first));
  EXPECT_TRUE(platform::pathExists(*second));

  // A clock that has moved on since the clash is read again rather than counted up.
  int calls = 0;
  auto moving = [&] {
    return platform::LocalTime{2025, 6, 1, 8, 30, ++calls > 1 ? 1 : 0, 999999997};
  };
  auto third = configwriter::newBackupDir(dir_, moving);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(*third, prefix_ + "20250601-083001.999999997");
}

TEST_F(ConfigBackupDirs, AClockStuckAtTheLastNanosecondGivesUp) {
  auto stuck = [] { return platform::LocalTime{2025, 6, 1, 8, 30, 0, 999999999}; };
  ASSERT_TRUE(configwriter::newBackupDir(dir_, stuck));
  EXPECT_FALSE(configwriter::newBackupDir(dir_, stuck));
}

}  // namespace
