#include "setup/runner.h"

#include "base/winpath.h"
#include "edgeclient/sha256.h"
#include "kcs_version.h"
#include "platform/file.h"
#include "setup/launcher.h"
#include "setup/profile.h"

namespace setup {
namespace {

constexpr std::string_view kMarkerLong = "#!/bin/sh\n# Kestrune managed C-end CLI command\n";  // 47 bytes
constexpr std::string_view kMarkerShort = "#!/bin/sh\n# Kestrune managed CLI command\n";      // 41 bytes
constexpr size_t kHeadBytes = 150;
constexpr size_t kRecordLimit = 1 << 20;
// The program is a few megabytes; this only guards against reading something absurd.
constexpr size_t kProgramLimit = 1u << 30;

// The file's SHA-256, read from where it stands to its end.
base::Result<std::string> sha256Of(platform::File& f) {
  edgeclient::FileDigest d = TRY(edgeclient::hashStream([&](char* b, size_t n) { return f.read(b, n); }, 256 * 1024));
  return d.hex;
}

}  // namespace

std::string runnerPath(std::string_view root, std::string_view version, std::string_view sha256_hex) {
  return base::winpath::join(
      {root, "programs", std::string(version) + "-" + std::string(sha256_hex.substr(0, 12)), "kestrune-codex-setup.exe"});
}

base::Result<std::string> copyRunner(const App& app) {
  std::string exe = TRY(platform::executablePath());
  return copyRunnerFrom(app, exe);
}

base::Result<std::string> currentRunnerPath(const App& app) {
  std::string exe = TRY(platform::executablePath());
  platform::File f = TRY(platform::File::open(exe));
  return runnerPath(app.Root, KCS_VERSION, TRY(sha256Of(f)));
}

base::Result<std::string> copyRunnerFrom(const App& app, std::string_view exe) {
  platform::File f = TRY(platform::File::open(exe));
  std::string digest = TRY(sha256Of(f));
  std::string path = runnerPath(app.Root, KCS_VERSION, digest);
  // The name says which build it holds; an existing copy is that build already.
  if (platform::pathExists(path)) return path;
  TRY(f.seek(0, platform::File::From::start));
  std::string content = TRY(platform::readRest(f, kProgramLimit));
  TRY(atomicFile(path, content, 0700, false));
  return path;
}

bool hasManagedMarker(std::string_view head) {
  return head.starts_with(kMarkerLong) || head.starts_with(kMarkerShort);
}

bool isManagedCommand(std::string_view path) {
  auto kind = platform::kindOf(path, platform::Follow::yes);
  if (!kind || *kind != platform::Kind::regular) return false;
  auto f = platform::File::open(path);
  if (!f) return false;
  char buf[kHeadBytes];
  auto n = f->read(buf, sizeof buf);  // one read, as much as it gives
  if (!n) return false;
  return hasManagedMarker(std::string_view(buf, *n));
}

std::string resolveCommand(const App& app, std::string_view candidate) {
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
