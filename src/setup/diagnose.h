// A report a user can paste to support: what this program is, where it keeps its files
// and which proxies it would use. It holds no key, token or password, and makes no
// network request.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "setup/app.h"

namespace setup {

// A proxy setting with any user name and password in it replaced by "***".
std::string maskProxy(std::string_view value);

// The report as text, one fact a line.
std::string diagnosisReport(const App& app);

// Writes the report to standard output.
base::Status diagnose(const App& app);

}  // namespace setup
