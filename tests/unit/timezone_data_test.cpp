/*
 * Checks the bundled time zone data: the list of IANA names and the table from Windows names to
 * IANA names. Both must be sorted, and the name lookups here are binary searches that rely on it.
 * The second test ties the two together by looking up each row's IANA name in the list.
 */
#include "toolauth/timezone_data.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(TimezoneData, ZoneNamesAreSortedUniqueAndIncludeLinks) {
  auto names = toolauth::ianaZoneNames();
  ASSERT_GT(names.size(), 400u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // In a sorted list equal names are neighbours, so finding no equal pair proves there are no
  // duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (std::string_view z : {"Asia/Shanghai", "Asia/Hong_Kong", "Asia/Taipei", "UTC", "Europe/London",
                             "America/Argentina/Buenos_Aires", "PRC" /* a link */}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), z)) << z;
  }
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string_view("Asia/Beijing")));
}

TEST(TimezoneData, WindowsTableIsTheWorldMapping) {
  auto table = toolauth::windowsZoneTable();
  // The count is exact, so adding or dropping a row means changing it here.
  EXPECT_EQ(table.size(), 139u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.windows < b.windows; }));
  // A linear scan, independent of the row order; an unknown name gives an empty view, which fails
  // the comparisons below.
  auto find = [&](std::string_view w) -> std::string_view {
    for (const auto& row : table)
      if (row.windows == w) return row.iana;
    return {};
  };
  EXPECT_EQ(find("China Standard Time"), "Asia/Shanghai");
  EXPECT_EQ(find("Taipei Standard Time"), "Asia/Taipei");
  EXPECT_EQ(find("Tokyo Standard Time"), "Asia/Tokyo");
  EXPECT_EQ(find("UTC"), "Etc/UTC");
  EXPECT_EQ(find("Pacific Standard Time"), "America/Los_Angeles");
  // Every mapped name is a zone the database knows.
  auto names = toolauth::ianaZoneNames();
  for (const auto& row : table) EXPECT_TRUE(std::binary_search(names.begin(), names.end(), row.iana)) << row.iana;
}

}  // namespace
