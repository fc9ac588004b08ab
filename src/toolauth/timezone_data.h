// Time-zone name tables, generated at build time from the tz database and CLDR
// (cmake/gen_timezone_tables.py), so that the names we send match the data the
// build was made with instead of a hand-kept list.
#pragma once

#include <span>
#include <string_view>

namespace toolauth {

// Every IANA zone and link name known to the bundled tz database, sorted.
std::span<const std::string_view> ianaZoneNames();

struct WindowsZoneMapping {
    std::string_view windows;
    std::string_view iana;
};

// CLDR's territory-001 mapping from Windows time-zone key names to IANA names, sorted by Windows name.
std::span<const WindowsZoneMapping> windowsZoneTable();

}  // namespace toolauth
