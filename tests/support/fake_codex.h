// Copies of the stand-in Codex CLI, each in a folder of its own with its side file.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/build_paths.h"

namespace testing_support {

inline std::string fakeCodexBuild() { return hostToWindows(std::string(KCS_TOOLS_DIR) + "/fake-codex.exe"); }

// Puts the stand-in at path (normally ...\codex.exe) and writes its side file, one
// "key=value" per line; no lines means no side file.
inline void placeFakeCodex(const std::string& path, const std::vector<std::string>& side = {}) {
  copyFile(fakeCodexBuild(), path);
  std::string dir = path.substr(0, path.find_last_of('\\'));
  std::string ini;
  for (const std::string& line : side) ini += line + "\n";
  if (!side.empty()) writeText(dir + "\\fake-codex.ini", ini);
}

// Rewrites the subsystem field of the program at path (2: graphical, 3: console).
inline void setSubsystem(const std::string& path, uint16_t subsystem) {
  std::string b = readText(path);
  ASSERT_GE(b.size(), 0x40u);
  uint32_t pe = 0;
  std::memcpy(&pe, b.data() + 0x3C, 4);
  ASSERT_LT(size_t{pe} + 24 + 70, b.size());
  b[pe + 24 + 68] = static_cast<char>(subsystem & 0xFF);
  b[pe + 24 + 69] = static_cast<char>(subsystem >> 8);
  writeText(path, b);
}

// The "key=value" lines of the stand-in CLI's start report.
inline std::map<std::string, std::string> reportOf(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string text = readText(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace testing_support
