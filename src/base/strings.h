// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Removes leading and trailing ASCII and Unicode white space.
std::string_view trimSpace(std::string_view s);

// s repeated n times (nothing for n <= 0).
std::string repeat(std::string_view s, int n);

// s with the ASCII capitals made small; every other byte as it was.
std::string lowerASCII(std::string_view s);
inline char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a equals b, or s starts with prefix, when ASCII capitals count as small ones.
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWithFoldASCII(std::string_view s, std::string_view prefix);

// Whether s is a SHA-256 digest in hexadecimal: 64 hex digits, of either case.
bool isSHA256Hex(std::string_view s);

// The lines of s, split at each '\n' (a text ending in '\n' has an empty last line).
std::vector<std::string_view> splitLines(std::string_view s);

}  // namespace base
