// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Removes leading and trailing ASCII and Unicode white space.
std::string_view trimSpace(std::string_view s);

// s repeated n times (nothing for n <= 0).
std::string repeat(std::string_view s, int n);

}  // namespace base
