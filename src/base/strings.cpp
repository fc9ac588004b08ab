/*
 * Text helpers that work on bytes and know UTF-8 only where white space is concerned. Trimming
 * peels one space character at a time off the front, then off the back. Letter case is folded for
 * A to Z alone, so multi-byte characters pass through unchanged. trimSpace and splitLines return
 * views into the caller's text, which must outlive them.
 */
#include "base/strings.h"

namespace base {
namespace {

// Length of a white-space character at the start of s, 0 if there is none.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  // Unsigned, because a plain char may be signed and would then never equal 0xC2 or the other lead
  // bytes.
  unsigned char c = s[0];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 ||
                                     static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+3000 ideographic space
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    unsigned char d = s[2];
    if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x81 &&
      static_cast<unsigned char>(s[2]) == 0x9F)
    return 3;  // U+205F
  if (s.size() >= 3 && c == 0xE1 && static_cast<unsigned char>(s[1]) == 0x9A &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+1680
  return 0;
}

// Tries the last one, two and three bytes and accepts a suffix only when one space fills it
// exactly. For text ending in E3 80 80 the two shorter suffixes match nothing and the third gives
// 3.
size_t spaceBefore(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  while (size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool startsWithFoldASCII(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lowerASCII(s[i]) != lowerASCII(prefix[i])) return false;
  return true;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithFoldASCII(a, b);
}

bool isSHA256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t nl = s.find('\n');
    // With no newline left, nl is npos and substr takes the whole rest, so empty text still yields
    // one empty line.
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

}  // namespace base
