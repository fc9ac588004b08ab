// The state record: which Codex CLI a setup runs and where its home and workspace are. The
// saved launch profile holds one, and so does the command record that managed commands
// forward through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace setup {

struct State {
  std::string Profile;
  std::string Executable;
  std::string CodexHome;
  std::string Workspace;
  std::string KeyFile;

  bool operator==(const State&) const = default;
};

// The profile file's bytes: the five keys in order, two spaces of indentation, no line
// break at the end.
std::string encodeState(const State& s);
// Reads a profile record. Unknown keys are ignored, missing ones stay empty; a key of
// the wrong kind, or a document that is not an object (or null), is an error.
base::Result<State> decodeState(std::string_view text);

// The most a profile file may hold.
inline constexpr size_t kProfileLimit = 1 << 20;

}  // namespace setup
