// How a program's arguments and environment are handed to a Windows process: one command
// line that the child's runtime splits again, and one environment block. Portable, so the
// rules are tested on every build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument as the command-line splitter of the C runtime (and CommandLineToArgvW)
// gives it back: bare when it has no blank, tab, line break or double quote and is not
// empty; otherwise in double quotes, with backslashes doubled where they precede a quote.
std::string quoteArgument(std::string_view arg);

// The whole command line: the program in double quotes (a path cannot hold one), then
// each argument quoted as above, separated by single blanks.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

// Windows treats environment names that differ only in letter case as one variable; a
// block that holds two would leave the child to pick either. Keeps, for each name, the
// last entry only, in the order of those last entries. The name is the text before the
// first "=" that is not the first character ("=C:=C:\work" is the variable "=C:").
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries);

}  // namespace platform
