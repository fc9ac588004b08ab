#include "platform/file.h"

#include <sodium.h>

#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/secure_file.h"

namespace platform {

base::Result<Kind> kindOf(std::string_view path, Follow follow) {
  auto st = statusOf(path, follow);
  if (st) return st->kind;
  if (st.error().is(base::kNotFound)) return Kind::missing;
  return base::fail(st.error());
}

bool pathExists(std::string_view path) {
  auto kind = kindOf(path, Follow::no);
  return kind && *kind != Kind::missing;
}

base::Result<File> createUnique(std::string_view dir, std::string_view prefix, const OpenMode& how) {
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  OpenMode fresh = how;
  fresh.createNew = true;
  // Either separator: the host build's tests hand in POSIX folders.
  const std::string sep = dir.find('\\') != std::string_view::npos || dir.find('/') == std::string_view::npos ? "\\" : "/";
  std::string base(dir);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += sep;
  // Sixteen hex digits of chance: a name already taken is simply drawn again.
  for (int attempt = 0;; ++attempt) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    auto f = File::open(base + std::string(prefix) + hex, fresh);
    if (f || !f.error().is(base::kNameTaken) || attempt == 100) return f;
  }
}

namespace {

class OpenExclusiveFile final : public ExclusiveFile {
 public:
  explicit OpenExclusiveFile(File file) : file_(std::move(file)) {}
  const std::string& path() const override { return file_.path(); }
  base::Status write(std::string_view data) override { return file_.write(data); }
  base::Status close() override { return file_.close(); }

 private:
  File file_;
};

}  // namespace

base::Result<std::unique_ptr<ExclusiveFile>> createUniqueFile(std::string_view dir, std::string_view prefix) {
  // No sharing at all while it is written: a reader sees "busy", never a partial file.
  File file = TRY(createUnique(dir, prefix, newFile(0600)));
  return std::unique_ptr<ExclusiveFile>(new OpenExclusiveFile(std::move(file)));
}

base::Status writeAtomically(std::string_view path, const std::function<base::Status(File&)>& writer,
                             const WriteOptions& options) {
  auto step = [&](std::string_view name) { return options.hook ? options.hook(name) : base::Status{}; };
  TRY(step("create"));
  // Nobody else opens the temporary file while it is written: a reader would see it half
  // done.
  OpenMode how{.write = true, .read = true, .createNew = true, .ownerOnly = options.ownerOnly, .shareRead = false,
               .mode = options.mode.value_or(0600)};
  File file = TRY(createUnique(base::winpath::parent(path), options.tempPrefix, how));
  const std::string temp = file.path();
  // The temporary file never outlives this call unless it is moved into place, or kept
  // because its content is worth more than the clutter.
  bool keep = false;
  struct Cleanup {
    File& file;
    const std::string& temp;
    const bool& keep;
    ~Cleanup() {
      (void)file.close();
      if (!keep) (void)removeFile(temp);
    }
  } cleanup{file, temp, keep};

  TRY(step("protect"));
  if (options.ownerOnly) TRY(protectOwnerOnly(temp));
  if (options.mode) TRY(chmod(temp, *options.mode));
  TRY(step("write"));
  TRY(writer(file));
  TRY(step("flush"));
  TRY(file.sync());
  TRY(step("close"));
  TRY(file.close());

  TRY(step("replace"));
  base::Status moved = options.replace ? replaceFile(temp, path, options.retry)
                                       : moveNoReplace(temp, path, options.retry);
  if (!moved) {
    keep = options.keepFailedMove;
    return moved;
  }
  keep = true;  // it has the target's name now
  (void)step("replaced");
  return {};
}

base::Status writeAtomically(std::string_view path, std::string_view bytes, const WriteOptions& options) {
  return writeAtomically(path, [bytes](File& f) { return f.write(bytes); }, options);
}

}  // namespace platform
