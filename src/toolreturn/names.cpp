#include <string>

#include "toolreturn/toolreturn.h"

namespace toolreturn {

std::u16string mutexName(std::uint32_t pid) {
  std::u16string name = u"Local\\Kestrune.CodexSetup.";
  for (char c : std::to_string(pid)) name.push_back(static_cast<char16_t>(c));
  return name;
}

std::string quoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      // Backslashes before a quote are read as escapes: double them, then escape the quote.
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out.push_back(c);
  }
  // The closing quote follows any trailing backslashes, which must not escape it.
  out.append(slashes, '\\');
  out.push_back('"');
  return out;
}

}  // namespace toolreturn
