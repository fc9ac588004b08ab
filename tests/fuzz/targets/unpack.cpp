// Package unpacking (tar.gz, and the Windows app package's components) into a sink that
// holds nothing and checks every name it is handed: whatever the archive says, each
// name is a clean relative path inside the destination, and files come one at a time.
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/file.h"
#include "runtime/unpack.h"

namespace {

void checkName(std::string_view rel) {
  if (rel.empty() || rel == "." || rel.starts_with('/') || rel.find('\\') != std::string_view::npos ||
      rel.find(':') != std::string_view::npos)
    fuzz::fail("unpack", "a name outside the destination");
  for (size_t at = 0; at <= rel.size();) {
    size_t slash = std::min(rel.find('/', at), rel.size());
    std::string_view part = rel.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") fuzz::fail("unpack", "a name that is not clean");
    at = slash + 1;
  }
}

class CheckingSink final : public setup::UnpackSink {
 public:
  base::Status makeDir(std::string_view rel, bool) override {
    checkName(rel);
    return {};
  }
  base::Status createFile(std::string_view rel, unsigned mode) override {
    checkName(rel);
    if (open_) fuzz::fail("unpack", "a file begun before the last was closed");
    if (mode != 0700 && mode != 0600) fuzz::fail("unpack", "a file mode other than 0700 or 0600");
    open_ = true;
    return {};
  }
  base::Status write(const void*, size_t) override {
    if (!open_) fuzz::fail("unpack", "a write with no file open");
    return {};
  }
  base::Status closeFile() override {
    if (!open_) fuzz::fail("unpack", "a file closed twice");
    open_ = false;
    return {};
  }

 private:
  bool open_ = false;
};

}  // namespace

KCS_FUZZ_TARGET(unpack) {
  // The unpacker reads from a file, as it does with a download.
  static const std::string path = [] {
    auto dir = platform::tempDir();
    return (dir ? *dir : std::string(".")) + "/kcs-fuzz-unpack-" + std::to_string(reinterpret_cast<uintptr_t>(&dir));
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return 0;
  }
  const setup::UnpackLimits small{.file = 1 << 20, .total = 4 << 20, .component = 1 << 20};
  {
    CheckingSink sink;
    (void)setup::unpackTo(path, sink, small);
  }
  {
    CheckingSink sink;
    (void)setup::unpackWindowsCLITo(path, sink, small);
  }
  (void)platform::removeFile(path);
  return 0;
}
