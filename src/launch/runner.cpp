#include "launch/runner.h"

#include "base/winpath.h"
#include "edgeclient/sha256.h"
#include "kcs_version.h"
#include "launch/launcher.h"
#include "platform/file.h"

namespace setup {
namespace {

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

base::Result<std::string> copyRunner(const Site& app) {
  std::string exe = TRY(platform::executablePath());
  return copyRunnerFrom(app, exe);
}

base::Result<std::string> currentRunnerPath(const Site& app) {
  std::string exe = TRY(platform::executablePath());
  platform::File f = TRY(platform::File::open(exe));
  return runnerPath(app.Root, KCS_VERSION, TRY(sha256Of(f)));
}

base::Result<std::string> copyRunnerFrom(const Site& app, std::string_view exe) {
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

}  // namespace setup
