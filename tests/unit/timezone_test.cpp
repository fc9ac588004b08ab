// The zone sent with a sign-in: the Windows-to-IANA table, the TZ variable and the
// fallback to the system zone.
#include "toolauth/timezone.h"
#include "toolauth/timezone_data.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

struct WindowsCase {
  std::string windows;
  std::string iana;
};

TEST(WindowsIANAZone, MapsRegistryKeyNamesExactly) {
  const WindowsCase cases[] = {
      {"China Standard Time", "Asia/Shanghai"},
      {"Taipei Standard Time", "Asia/Taipei"},
      // CLDR keeps its own identifiers where tz has renamed a zone.
      {"India Standard Time", "Asia/Calcutta"},
      {"FLE Standard Time", "Europe/Kiev"},
      {"UTC", "Etc/UTC"},
      // Etc/GMT signs are the reverse of the usual notation.
      {"UTC+12", "Etc/GMT-12"},
      {"UTC-02", "Etc/GMT+2"},
      {"Dateline Standard Time", "Etc/GMT+12"},
      {"Yukon Standard Time", "America/Whitehorse"},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"Russia Time Zone 3", "Europe/Samara"},
      {"Pacific Standard Time (Mexico)", "America/Tijuana"},
      // Lookup is exact and case-sensitive: near misses are unknown.
      {"china standard time", ""},
      {"China Standard Time ", ""},
      {" China Standard Time", ""},
      {"China Standard", ""},
      {"China Standard Time\0"s, ""},
      {"UTC+12:00", ""},
      {"Coordinated Universal Time", ""},  // the display name, not the key
      {"Asia/Shanghai", ""},               // an IANA name is no Windows key
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(toolauth::windowsIANAZone(c.windows), c.iana) << '"' << c.windows << '"';
}

TEST(WindowsIANAZone, EveryRowOfTheTableIsFound) {
  // The binary search must reach every row, first and last included.
  for (const auto& row : toolauth::windowsZoneTable())
    EXPECT_EQ(toolauth::windowsIANAZone(row.windows), row.iana) << row.windows;
}

TEST(KnownIANAZone, TakesZonesAndLinksOfTheBundledDatabase) {
  for (const char* z : {"Asia/Shanghai", "Asia/Calcutta", "Asia/Kolkata", "Europe/Kiev", "UTC", "Etc/GMT-12", "PRC",
                        "America/Argentina/Buenos_Aires"})
    EXPECT_TRUE(toolauth::knownIANAZone(z)) << z;
  for (const char* z : {"", "Local", "asia/shanghai", "Asia/Beijing", "Asia/Shanghai/", "/Asia/Shanghai",
                        "../zoneinfo/Asia/Shanghai", "CST-8", "Asia"})
    EXPECT_FALSE(toolauth::knownIANAZone(z)) << z;
}

struct ClientCase {
  const char* name;
  std::optional<std::string> tz;  // nothing: TZ is not set
  std::string system;             // what the registry gives
  std::string want;
};

TEST(ClientTimeZone, TakesTZFirstThenTheSystemZone) {
  const ClientCase cases[] = {
      {"TZ with a leading colon", ":Asia/Shanghai", "Europe/Berlin", "Asia/Shanghai"},
      {"TZ without a colon", "Asia/Tokyo", "Europe/Berlin", "Asia/Tokyo"},
      {"only one colon is removed", "::Asia/Shanghai", "Europe/Berlin", "Europe/Berlin"},
      {"a link name counts", "PRC", "Europe/Berlin", "PRC"},
      {"TZ Local falls back", "Local", "Asia/Shanghai", "Asia/Shanghai"},
      {"TZ :Local falls back", ":Local", "Asia/Shanghai", "Asia/Shanghai"},
      {"unknown TZ falls back", "Asia/Beijing", "Asia/Shanghai", "Asia/Shanghai"},
      {"a POSIX rule is no zone name", "CST-8", "Asia/Shanghai", "Asia/Shanghai"},
      {"letter case matters", "asia/shanghai", "Asia/Shanghai", "Asia/Shanghai"},
      {"empty TZ falls back", "", "Asia/Shanghai", "Asia/Shanghai"},
      {"a lone colon falls back", ":", "Asia/Shanghai", "Asia/Shanghai"},
      {"unset TZ falls back", std::nullopt, "Asia/Shanghai", "Asia/Shanghai"},
      {"nothing usable", "Local", "", ""},
      {"system Local is not sent", std::nullopt, "Local", ""},
      {"unknown system zone is not sent", "bogus", "Mars/Olympus_Mons", ""},
  };
  for (const auto& c : cases) {
    toolauth::TimeZoneSources src{
        [&](std::string_view name) -> std::optional<std::string> {
          EXPECT_EQ(name, "TZ");
          return c.tz;
        },
        [&] { return c.system; },
    };
    EXPECT_EQ(toolauth::clientTimeZone(src), c.want) << c.name;
  }
}

TEST(ClientTimeZone, RegistryNameGoesThroughTheTable) {
  // The system source as the program builds it: registry key name, then the table.
  toolauth::TimeZoneSources src{[](std::string_view) { return std::optional<std::string>("Local"); },
                                [] { return toolauth::windowsIANAZone("China Standard Time"); }};
  EXPECT_EQ(toolauth::clientTimeZone(src), "Asia/Shanghai");
}

}  // namespace
