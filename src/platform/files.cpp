#include "platform/files.h"

#include <algorithm>

#include "platform/device_file.h"

namespace platform {

base::Result<std::string> readRest(File& f, size_t limit) {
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
  File f = TRY(File::open(path));
  return readRest(f, limit);
}

base::Status retryWhileBusy(const BusyRetry& retry, const std::function<base::Status()>& op) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + retry.limit;
  std::chrono::milliseconds pause{10};
  for (;;) {
    base::Status done = op();
    if (done) return done;
    const base::Error& e = done.error();
    // Access denied is what Windows also answers for a file that a scanner holds open
    // or that is waiting to be deleted; a lasting refusal simply fails at the limit.
    const bool busy = e.is(base::kBusy) || e.codeOf(base::kWin32Error) == 5 /* ERROR_ACCESS_DENIED */;
    const auto now = Clock::now();
    if (!busy || now >= until) return done;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!retry.ctx.wait(std::min(pause, left))) return base::fail(retry.ctx.err().value_or(e));
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace platform
