// Windows path text: joining, cleaning and absoluteness, the same on every build so that
// the portable core and its tests agree with the program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base::winpath {

// A drive letter followed by a separator ("C:\"), or a network path that names a server
// and a share ("\\server\share").
bool isAbs(std::string_view p);

// The volume an absolute path lies on, as the user names it: "C:" (upper case) for a
// drive path, "\\server\share" for a network path; empty for anything else.
std::string volume(std::string_view p);

// Lexical clean-up: "/" becomes "\", repeated separators collapse, "." and ".." are
// resolved, no trailing separator except at a root ("C:\").
std::string clean(std::string_view p);

// Joins the non-empty elements with "\" and cleans the result.
std::string join(std::initializer_list<std::string_view> parts);

// The folder that holds p, taken lexically with either separator (the host build's tests
// hand in POSIX paths): "C:\a\b" → "C:\a", "C:\a" → "C:\", "/tmp/x" → "/tmp", a bare
// name → ".".
std::string parent(std::string_view p);

}  // namespace base::winpath
