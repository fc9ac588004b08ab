/*
 * Answers whether a whole string fits one of a few fixed patterns, using plain loops and no shared
 * state. Length or fixed parts are checked before characters are looped over, which also keeps the
 * indexing and substr calls in range. The character classes are plain ASCII comparisons, so the
 * locale has no influence.
 */
#include "runtime/patterns.h"

namespace setup {
namespace {

// The patterns are matched by hand: they are small, and a backtracking engine recurses
// once per character, which a long name from outside turns into a stack overflow.

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Upper case is refused: fileHash produces lower case and digests are compared as text.
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// (0|[1-9][0-9]{0,5})
bool versionNumber(std::string_view s) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  // "0" passes while "00" and "01" fail, so each number has a single spelling.
  return s == "0" || s[0] != '0';
}

}  // namespace

// ^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$
bool matchVersion(std::string_view s) {
  size_t a = s.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = s.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  return versionNumber(s.substr(0, a)) && versionNumber(s.substr(a + 1, b - a - 1)) &&
         versionNumber(s.substr(b + 1));
}

// ^[0-9a-f]{64}$
bool matchDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!isLowerHex(c)) return false;
  return true;
}

// ^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$
bool matchModel(std::string_view s) {
  if (s.empty() || s.size() > 128 || !isAlnum(s[0])) return false;
  for (char c : s.substr(1))
    if (!isAlnum(c) && c != '.' && c != '_' && c != ':' && c != '/' && c != '-') return false;
  return true;
}

// ^(?:codex(?:-[a-zA-Z0-9-]+)?|rg)\.exe$
bool matchComponent(std::string_view s) {
  constexpr std::string_view ext = ".exe";
  if (s.size() < ext.size() || s.substr(s.size() - ext.size()) != ext) return false;
  std::string_view stem = s.substr(0, s.size() - ext.size());
  if (stem == "rg" || stem == "codex") return true;
  // "codex-" is 6 characters long, so this refuses "codex-.exe" with nothing after the hyphen.
  if (!stem.starts_with("codex-") || stem.size() == 6) return false;
  for (char c : stem.substr(6))
    if (!isAlnum(c) && c != '-') return false;
  return true;
}

}  // namespace setup
