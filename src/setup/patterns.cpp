#include "setup/patterns.h"

#include <regex>
#include <string>

namespace setup {
namespace {

// Compiled once, before the entry point runs.
const std::regex kVersion(R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)");
const std::regex kDigest(R"(^[0-9a-f]{64}$)");
const std::regex kModel(R"(^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$)");
const std::regex kComponent(R"(^(?:codex(?:-[a-zA-Z0-9-]+)?|rg)\.exe$)");

bool whole(const std::regex& re, std::string_view s) {
  // regex_match demands that the whole text matches, so a trailing line break fails.
  return std::regex_match(s.begin(), s.end(), re);
}

}  // namespace

bool matchVersion(std::string_view s) { return whole(kVersion, s); }
bool matchDigest(std::string_view s) { return whole(kDigest, s); }
bool matchModel(std::string_view s) { return whole(kModel, s); }
bool matchComponent(std::string_view s) { return whole(kComponent, s); }

}  // namespace setup
