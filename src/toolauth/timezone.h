// The client's IANA time zone, sent with the start of every sign-in so that the
// service can show the user local times.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace toolauth {

// The IANA name CLDR maps a Windows time-zone key name ("China Standard Time") to, or
// empty for a name that is not in the table. The match is exact and case-sensitive.
std::string windowsIANAZone(std::string_view windowsName);

// Whether the tz database built into the program knows name (a zone or a link).
bool knownIANAZone(std::string_view name);

// The Windows time-zone key name of this computer as the registry stores it, or
// nothing when it cannot be read (always nothing off Windows).
std::optional<std::string> timeZoneKeyName();

// This computer's zone from the registry, mapped to its IANA name; empty when the
// registry cannot be read or names a zone the table does not know.
std::string systemTimeZone();

// Where clientTimeZone looks; the program uses the process environment and the
// registry, tests their own answers.
struct TimeZoneSources {
  std::function<std::optional<std::string>(std::string_view)> getEnv;
  std::function<std::string()> systemTimeZone;
};
TimeZoneSources systemTimeZoneSources();

// The zone to report: TZ (one leading ":" dropped) or else the system zone, whichever
// comes first that is not empty, not "Local" and known to the tz database. Empty when
// neither qualifies; then no zone is sent at all.
std::string clientTimeZone(const TimeZoneSources& sources = systemTimeZoneSources());

}  // namespace toolauth
