/*
 * Turns arguments into one command line, quoting them one at a time, and thins an environment list
 * by comparing case-folded names, all as plain string work that keeps no state between calls.
 */
#include "platform/cmdline.h"

#include <algorithm>
#include <unordered_set>

namespace platform {
namespace {

std::string foldedName(std::string_view entry) {
  size_t eq = entry.find('=', 1);
  std::string name(entry.substr(0, eq));
  // Only ASCII letters fold; names differing in the case of other letters stay separate.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

}  // namespace

std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Before the closing quote every backslash must be doubled, or the last one would
      // escape the quote.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // The doubled backslashes stay literal and the extra one escapes the quote: two before a
      // quote become five.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += arg[i];
    }
  }
  out += '"';
  return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = "\"";
  out += program;
  out += '"';
  for (const std::string& a : args) {
    out += ' ';
    out += quoteArgument(a);
  }
  return out;
}

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Walking backwards meets the last entry of a name first: A=1, B=2, a=3 yields a=3, B=2, then
  // reversed B=2, a=3.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (seen.insert(foldedName(*it)).second) out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace platform
