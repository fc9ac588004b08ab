/*
 * Decides whether a command path is used as it stands or is a wrapper to be followed to the
 * executable in the command record. The marker test on a file's first bytes serves twice: on the
 * candidate, and on the recorded target before it is returned.
 */
#include "runtime/managed_command.h"

#include "base/winpath.h"
#include "platform/file.h"
#include "runtime/state.h"

namespace setup {
namespace {

constexpr std::string_view kMarkerLong = "#!/bin/sh\n# Kestrune managed C-end CLI command\n";  // 47 bytes
constexpr std::string_view kMarkerShort = "#!/bin/sh\n# Kestrune managed CLI command\n";      // 41 bytes
// Must not drop below the longer marker's 47 bytes, or that marker could never match.
constexpr size_t kHeadBytes = 150;
constexpr size_t kRecordLimit = 1 << 20;

}  // namespace

bool hasManagedMarker(std::string_view head) {
  return head.starts_with(kMarkerLong) || head.starts_with(kMarkerShort);
}

bool isManagedCommand(std::string_view path) {
  auto kind = platform::kindOf(path, platform::Follow::yes);
  // A missing path counts as not managed, so resolveCommand hands it back unchanged rather than
  // empty.
  if (!kind || *kind != platform::Kind::regular) return false;
  auto f = platform::File::open(path);
  if (!f) return false;
  char buf[kHeadBytes];
  auto n = f->read(buf, sizeof buf);  // one read, as much as it gives
  if (!n) return false;
  return hasManagedMarker(std::string_view(buf, *n));
}

std::string resolveCommand(const Site& app, std::string_view candidate) {
  if (!isManagedCommand(candidate)) return std::string(candidate);
  auto text = platform::readFile(base::winpath::join({app.Root, "cli-command.json"}), kRecordLimit);
  if (!text) return {};
  auto record = decodeState(*text);
  if (!record) return {};
  const std::string& exe = record->Executable;
  // Only one level of forwarding: a record that names another wrapper could loop.
  if (!base::winpath::isAbs(exe) || isManagedCommand(exe)) return {};
  return exe;
}

}  // namespace setup
