// A report a user can paste to support: what this program is, where it keeps its files
// and which proxies it would use. It holds no key, token or password, and makes no
// network request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "setup/app.h"

namespace setup {

// What the report says of the system: the Windows version ("10.0.19045"), the console's
// input and output code pages, and the free bytes on the drive of a folder; each empty
// when it cannot be had.
struct SystemFacts {
  std::string windows;
  std::optional<uint32_t> inputCodePage, outputCodePage;
  std::optional<uint64_t> freeBytes;
};
SystemFacts systemFacts(std::string_view folder);

// A proxy setting with any user name and password in it replaced by "***".
std::string maskProxy(std::string_view value);

// The report as text, one fact a line.
std::string diagnosisReport(const App& app);

// Writes the report to standard output.
base::Status diagnose(const App& app);

}  // namespace setup
