#include "platform/files.h"

namespace platform {

base::Result<std::string> readRest(InputFile& f, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    size_t n = TRY(f.read(buf, sizeof buf));
    if (n == 0) return out;
    if (out.size() + n > limit) return base::fail("文件过大：" + f.path());
    out.append(buf, n);
  }
}

base::Result<std::string> readFile(std::string_view path, size_t limit) {
  InputFile f = TRY(InputFile::open(path));
  return readRest(f, limit);
}

}  // namespace platform
