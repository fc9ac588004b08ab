#include "setup/diagnose.h"

namespace setup {

// The host build reports no system of its own: the report is for Windows.
SystemFacts systemFacts(std::string_view) { return {}; }

}  // namespace setup
