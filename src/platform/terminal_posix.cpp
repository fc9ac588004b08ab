// The host build's terminal: plain file descriptors, never a console.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal.h"

namespace platform {
namespace {

// Passes bytes unchanged between callers and a descriptor it never closes. Console calls fail with
// ENOTTY, while discardInput and rewindLines keep the base answers, 0 and false.
class FdTermFile final : public TermFile {
 public:
  explicit FdTermFile(int fd) : fd_(fd) {}
  base::Result<uint32_t> consoleMode() const override { return base::fail(std::strerror(ENOTTY)); }
  base::Status setConsoleMode(uint32_t) override { return base::fail(std::strerror(ENOTTY)); }
  std::optional<WindowSize> windowSize() const override { return std::nullopt; }
  base::Status write(std::string_view s) override {
    while (!s.empty()) {
      ssize_t n = ::write(fd_, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(std::strerror(errno));
      }
      // A pipe or terminal may take only part of the text; the loop goes on with the rest until
      // none is left.
      s.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  base::Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      // Only an interrupted call is repeated; 0 bytes has already gone back above as the end of
      // input.
      if (errno != EINTR) return base::fail(std::strerror(errno));
    }
  }
  base::Result<InputRecord> readInputRecord() override { return base::fail(std::strerror(ENOTTY)); }
  base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds) override {
    return base::fail(std::strerror(ENOTTY));
  }

 private:
  int fd_;
};

}  // namespace

base::Error missingConsoleError() { return base::Error::make(std::strerror(EBADF)); }

std::shared_ptr<TermFile> standardInput() {
  // Made on the first call and shared by later ones, so callers hold the same object.
  static auto f = std::make_shared<FdTermFile>(0);
  return f;
}
std::shared_ptr<TermFile> standardOutput() {
  static auto f = std::make_shared<FdTermFile>(1);
  return f;
}
std::shared_ptr<TermFile> standardError() {
  static auto f = std::make_shared<FdTermFile>(2);
  return f;
}
// A null result is expected by ConsoleModeGuard, whose set and add answer it with
// missingConsoleError().
std::shared_ptr<TermFile> openConsoleInput() { return nullptr; }
std::shared_ptr<TermFile> openConsoleOutput() { return nullptr; }

}  // namespace platform
