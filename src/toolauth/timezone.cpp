/*
 * Finds the IANA zone name to report for this computer. The TZ variable is tried first, then the
 * Windows key name translated through the generated table, and each candidate must be in the
 * built-in name list.
 */
#include "toolauth/timezone.h"

#include <algorithm>

#include "platform/env.h"
#include "toolauth/timezone_data.h"

namespace toolauth {

std::string windowsIANAZone(std::string_view windowsName) {
  auto table = windowsZoneTable();
  // Binary search needs the table sorted by Windows name. It yields the first row not below the
  // name, which may be a different zone, hence the equality check.
  auto it = std::lower_bound(table.begin(), table.end(), windowsName,
                             [](const WindowsZoneMapping& row, std::string_view name) { return row.windows < name; });
  if (it == table.end() || it->windows != windowsName) return {};
  return std::string(it->iana);
}

bool knownIANAZone(std::string_view name) {
  auto names = ianaZoneNames();
  return std::binary_search(names.begin(), names.end(), name);
}

std::string systemTimeZone() {
  auto name = timeZoneKeyName();
  if (!name) return {};
  return windowsIANAZone(*name);
}

TimeZoneSources systemTimeZoneSources() {
  return TimeZoneSources{platform::getEnv, [] { return systemTimeZone(); }};
}

std::string clientTimeZone(const TimeZoneSources& sources) {
  // "Local" is what several runtimes call "whatever this machine uses": it names no
  // zone, so it must never reach the service.
  auto usable = [](std::string_view zone) { return !zone.empty() && zone != "Local" && knownIANAZone(zone); };

  std::string tz = sources.getEnv("TZ").value_or("");
  // ":Asia/Tokyo" becomes "Asia/Tokyo". An unusable TZ falls through to the system zone.
  if (tz.starts_with(':')) tz.erase(0, 1);
  if (usable(tz)) return tz;

  std::string system = sources.systemTimeZone();
  if (usable(system)) return system;
  return {};
}

}  // namespace toolauth
