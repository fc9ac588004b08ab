// The parsed configuration as toml++ holds it. Only this package and its tests see it.
#pragma once

// Errors are values here: the parser reports a bad file through its result, never by
// throwing.
#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
#include <toml++/toml.h>

#include "configwriter/configwriter.h"

namespace configwriter {

struct Tree {
  toml::table root;
};

}  // namespace configwriter
