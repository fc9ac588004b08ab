// The parsed configuration as toml++ holds it. Only this package and its tests see it.
#pragma once

// Errors are values here: the parser reports a bad file through its result, never by
// throwing.
#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
// toml++ with our fixes applied (cmake/deps.cmake): TOML 1.1, which Codex reads, and no
// undefined behaviour on odd bytes.
#include <tomlpp/toml.h>
#if !defined(TOML_LANG_1_1)
#error "configwriter needs the patched toml++ headers"
#endif

#include "configwriter/configwriter.h"

namespace configwriter {

struct Tree {
  toml::table root;
};

}  // namespace configwriter
