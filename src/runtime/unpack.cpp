#include "runtime/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/utf.h"
#include "platform/file.h"
#include "runtime/patterns.h"
#include "runtime/zip_layout.h"

namespace setup {
namespace {

constexpr std::string_view kBadPath = "安装包路径无效";
constexpr std::string_view kTooLarge = "解压大小超出允许范围";
constexpr std::string_view kSpecial = "安装包含不支持的链接或特殊文件";
constexpr std::string_view kNotGzip = "安装包不是 gzip 压缩的 tar 文件";
constexpr std::string_view kShort = "安装包内容不完整";
constexpr std::string_view kComponentInvalid = "Windows CLI component size or type is invalid";
constexpr std::string_view kComponentIncomplete = "Windows CLI component extraction was incomplete";
constexpr std::string_view kComponentMissing = "Windows CLI package is missing a required component";
constexpr std::string_view kComponentLayout = "Windows CLI package entries overlap";
constexpr std::string_view kComponentDamaged = "Windows CLI package directory is damaged";

// What the user reads for each refusal, followed by what was refused.
constexpr std::pair<std::string_view, std::string_view> kRefusalSentences[] = {
    {kBadPath, "安装包含有不安全的路径"},
    {kTooLarge, "安装包中的文件超出允许的大小"},
    {kSpecial, "安装包含有不支持的链接或特殊文件"},
    {kNotGzip, "安装包不是 gzip 压缩的 tar 文件"},
    {kShort, "安装包中的文件不完整"},
    {kComponentInvalid, "安装包中的 Windows CLI 组件大小或类型无效"},
    {kComponentIncomplete, "安装包中的 Windows CLI 组件未能完整解压"},
    {kComponentMissing, "安装包缺少必需的 Windows CLI 组件"},
    {kComponentLayout, "安装包的条目相互重叠"},
    {kComponentDamaged, "安装包的目录已损坏"},
};
constexpr std::string_view kUnreadable = "安装包已损坏，无法解压";

// A refusal of the package: the fixed text, marked as a refusal, with what was refused
// kept beside it for the user's message.
base::Error refusal(std::string_view text, std::string_view what = {}) {
  return base::Error::wrapCode(text, base::Error::make(std::string(what)), 0, kPackageRefused);
}

constexpr std::string_view kResources = "app/resources/";
constexpr std::string_view kRequired[] = {"codex.exe", "codex-command-runner.exe", "codex-windows-sandbox-setup.exe",
                                          "rg.exe"};

// Reads are this large: big enough that system calls and libarchive's bookkeeping do not
// show next to decompression, small enough to stay in the cache.
constexpr size_t kReadBlock = 1024 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// The package file as libarchive's source, through one fixed buffer. A failure of the
// file itself is kept, so the caller sees the system's error rather than libarchive's
// retelling of it.
class Source {
 public:
  explicit Source(platform::File file) : file_(std::move(file)), buffer_(new char[kReadBlock]) {}

  base::Status open(archive* a) {
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &Source::readCallback);
    archive_read_set_seek_callback(a, &Source::seekCallback);
    archive_read_set_skip_callback(a, &Source::skipCallback);
    if (archive_read_open1(a) != ARCHIVE_OK) return base::fail(error(a));
    return {};
  }

  base::Error error(archive* a) const {
    if (failure_) return *failure_;
    // libarchive's own account of a malformed archive is not for the user's eyes.
    const char* text = archive_error_string(a);
    return refusal(kUnreadable, text && *text ? text : "");
  }

 private:
  static la_ssize_t readCallback(archive* a, void* self, const void** out) {
    auto* s = static_cast<Source*>(self);
    auto n = s->file_.read(s->buffer_.get(), kReadBlock);
    if (!n) return s->fail(a, n.error());
    *out = s->buffer_.get();
    return static_cast<la_ssize_t>(*n);
  }
  static la_int64_t seekCallback(archive* a, void* self, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(self);
    using From = platform::File::From;
    From from = whence == SEEK_SET ? From::start : whence == SEEK_CUR ? From::current : From::end;
    auto at = s->file_.seek(offset, from);
    if (!at) return s->fail(a, at.error());
    return *at;
  }
  static la_int64_t skipCallback(archive* a, void* self, la_int64_t request) {
    auto* s = static_cast<Source*>(self);
    auto at = s->file_.seek(request, platform::File::From::current);
    if (!at) return s->fail(a, at.error());
    return request;
  }
  int fail(archive* a, const base::Error& e) {
    failure_ = e;
    archive_set_error(a, EIO, "%s", e.text().c_str());
    return ARCHIVE_FATAL;
  }

  platform::File file_;
  std::unique_ptr<char[]> buffer_;
  std::optional<base::Error> failure_;
};

base::Result<std::unique_ptr<Source>> openSource(std::string_view path) {
  platform::File file = TRY(platform::File::open(path));
  return std::make_unique<Source>(std::move(file));
}

class DirectorySink final : public UnpackSink {
 public:
  explicit DirectorySink(std::string_view dir) : dir_(dir) {}

  base::Status makeDir(std::string_view rel, bool must_be_new) override {
    if (!must_be_new) return ensureDirs(rel, rel.size());
    size_t slash = rel.rfind('/');
    if (slash != std::string_view::npos) TRY(ensureDirs(rel, slash));
    TRY(platform::createDirectory(platform::childPath(dir_, rel), kDirMode));
    known_.emplace(rel);
    return {};
  }

  base::Status createFile(std::string_view rel, unsigned mode) override {
    file_.reset();
    size_t slash = rel.rfind('/');
    if (slash != std::string_view::npos) TRY(ensureDirs(rel, slash));
    file_.emplace(TRY(platform::File::open(platform::childPath(dir_, rel), platform::newFile(mode))));
    return {};
  }

  base::Status write(const void* data, size_t size) override { return file_->write(data, size); }

  base::Status closeFile() override {
    base::Status closed = file_->close();
    file_.reset();
    return closed;
  }

 private:
  static constexpr unsigned kDirMode = 0700;

  // Every directory along rel[0, end): each is made, or must already be a plain one.
  // Those seen once are not looked at again.
  base::Status ensureDirs(std::string_view rel, size_t end) {
    for (size_t at = 0; at < end;) {
      size_t slash = rel.find('/', at);
      if (slash == std::string_view::npos || slash > end) slash = end;
      std::string_view prefix = rel.substr(0, slash);
      if (!known_.contains(std::string(prefix))) {
        TRY(platform::ensureDirectory(platform::childPath(dir_, prefix), kDirMode));
        known_.emplace(prefix);
      }
      at = slash + 1;
    }
    return {};
  }

  std::string dir_;
  std::unordered_set<std::string> known_;
  std::optional<platform::File> file_;
};

// An entry's name as UTF-8, or nothing when it is not text. On Windows libarchive keeps
// names as UTF-16 (decoded from the archive's own encoding), and turning them into UTF-8
// through its other accessor goes by the C library's locale, which fails for every
// non-ASCII name while that locale is "C"; so the UTF-16 (elsewhere UTF-32) form is read
// and converted here.
std::optional<std::string> entryName(archive_entry* entry) {
  const wchar_t* w = archive_entry_pathname_w(entry);
  if (!w) return std::nullopt;
  if constexpr (sizeof(wchar_t) == 2) {
    return base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w)));
  } else {
    std::string out;
    for (; *w; ++w) base::appendUtf8(out, static_cast<char32_t>(*w));
    return out;
  }
}

}  // namespace

std::unique_ptr<UnpackSink> directorySink(std::string_view dir) { return std::make_unique<DirectorySink>(dir); }

base::Result<std::string> entryPath(std::string_view raw) {
  if (raw.find('\\') != std::string_view::npos) return base::fail(std::string(kBadPath));
  // Lexical cleaning: repeated "/" collapse, "." goes, ".." takes back one element or,
  // with nothing left to take, stays (and is refused below).
  bool rooted = raw.starts_with('/');
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= raw.size();) {
    size_t slash = std::min(raw.find('/', at), raw.size());
    std::string_view part = raw.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  if (clean.empty()) clean.push_back('.');
  if (clean.starts_with('/') || clean == ".." || clean.starts_with("../") ||
      clean.find(':') != std::string::npos)
    return base::fail(std::string(kBadPath));
  return clean;
}

base::Status unpack(std::string_view archive, std::string_view destination) {
  auto sink = directorySink(destination);
  return unpackTo(archive, *sink, UnpackLimits{});
}

base::Status unpackWindowsCLI(std::string_view package, std::string_view destination) {
  auto sink = directorySink(destination);
  return unpackWindowsCLITo(package, *sink, UnpackLimits{});
}

namespace {

// A gzip-compressed tar package, open at its first header.
struct TarGz {
  std::unique_ptr<Source> source;
  ArchivePtr a;
};

base::Result<TarGz> openTarGz(std::string_view path) {
  TarGz t{TRY(openSource(path)), ArchivePtr(archive_read_new())};
  archive_read_support_filter_gzip(t.a.get());
  archive_read_support_format_tar(t.a.get());
  // Names in plain tar headers are read as UTF-8, as those in extended headers are,
  // whatever the code page of the machine.
  archive_read_set_format_option(t.a.get(), "tar", "hdrcharset", "UTF-8");
  TRY(t.source->open(t.a.get()));
  // libarchive passes data that is not compressed through as it is; this reader
  // takes gzip only.
  if (archive_filter_code(t.a.get(), 0) != ARCHIVE_FILTER_GZIP) return base::fail(refusal(kNotGzip));
  return t;
}

}  // namespace

base::Result<int64_t> unpackedBytes(std::string_view package, bool windowsApp) {
  const UnpackLimits limits;
  int64_t total = 0;
  if (windowsApp) {
    platform::File file = TRY(platform::File::open(package));
    for (const ZipExtent& e : TRY(zipLayout(file))) {
      std::string_view name = e.name;
      if (name.starts_with(kResources) && matchComponent(name.substr(kResources.size())))
        total += std::clamp<int64_t>(e.uncompressed, 0, limits.component);
    }
    return total;
  }
  TarGz t = TRY(openTarGz(package));
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(t.a.get(), &entry);
    if (r == ARCHIVE_EOF) return total;
    if (r != ARCHIVE_OK) return base::fail(t.source->error(t.a.get()));
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || !archive_entry_size_is_set(entry))
      continue;
    total += std::clamp<int64_t>(archive_entry_size(entry), 0, limits.file);
    // Unpacking stops there, whatever the headers go on to say.
    if (total > limits.total) return limits.total;
  }
}

base::Status unpackTo(std::string_view path, UnpackSink& sink, const UnpackLimits& limits) {
  TarGz t = TRY(openTarGz(path));
  Source* source = t.source.get();
  ArchivePtr& a = t.a;

  int64_t total = 0;    // sizes the headers declare
  int64_t written = 0;  // bytes actually written
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return base::fail(source->error(a.get()));

    std::optional<std::string> raw = entryName(entry);
    if (!raw) return base::fail(refusal(kBadPath));
    auto cleaned = entryPath(*raw);
    if (!cleaned) return base::fail(refusal(kBadPath, *raw));
    const std::string& name = *cleaned;

    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return base::fail(refusal(kSpecial, name));
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (name != ".") TRY(sink.makeDir(name, false));
        continue;
      case AE_IFREG:
        // A sparse file has holes the data do not carry; it is not a plain file.
        if (archive_entry_sparse_count(entry) > 0) return base::fail(refusal(kSpecial, name));
        break;
      default:
        return base::fail(refusal(kSpecial, name));
    }

    // A file named "." would be the destination itself.
    if (name == ".") return base::fail(refusal(kBadPath, *raw));
    int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (size < 0) return base::fail(refusal(kTooLarge, name));
    total += std::min(size, limits.total + 1);
    if (size > limits.file || total > limits.total) return base::fail(refusal(kTooLarge, name));

    unsigned mode = (archive_entry_perm(entry) & 0111) ? 0700 : 0600;
    TRY(sink.createFile(name, mode));
    // The limits hold for what is written, whatever the header said.
    int64_t copied = 0;
    for (;;) {
      const void* block = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      r = archive_read_data_block(a.get(), &block, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return base::fail(source->error(a.get()));
      if (offset != copied) return base::fail(refusal(kSpecial, name));
      copied += static_cast<int64_t>(n);
      written += static_cast<int64_t>(n);
      if (copied > limits.file || written > limits.total) return base::fail(refusal(kTooLarge, name));
      TRY(sink.write(block, n));
    }
    if (copied != size) return base::fail(refusal(kShort, name));
    TRY(sink.closeFile());
  }
}

base::Status unpackWindowsCLITo(std::string_view path, UnpackSink& sink, const UnpackLimits& limits) {
  std::unique_ptr<Source> source = TRY(openSource(path));
  ArchivePtr a(archive_read_new());
  // The seeking reader goes by the central directory, whose sizes are final even when
  // the local headers leave them to a trailing record.
  archive_read_support_format_zip_seekable(a.get());
  TRY(source->open(a.get()));

  // A second handle, so that reading the layout never moves libarchive's position.
  platform::File layout_file = TRY(platform::File::open(path));
  std::vector<ZipExtent> layout = TRY(zipLayout(layout_file));
  std::vector<bool> claimed(layout.size());

  TRY(sink.makeDir("bin", true));
  bool present[std::size(kRequired)] = {};
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return base::fail(source->error(a.get()));

    std::optional<std::string> raw = entryName(entry);
    if (!raw) continue;  // a name that is not text names no component
    std::string_view name = *raw;
    if (!name.starts_with(kResources)) continue;
    std::string_view component = name.substr(kResources.size());
    if (!matchComponent(component)) continue;

    int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        size < 1 || size > limits.component)
      return base::fail(refusal(kComponentInvalid, name));

    // The entry's data must be one of those the layout check has cleared, taken once, and
    // named in the directory as in its local header (libarchive goes by the latter).
    int64_t data = archive_filter_bytes(a.get(), 0);
    auto it = std::lower_bound(layout.begin(), layout.end(), data,
                               [](const ZipExtent& e, int64_t at) { return e.data < at; });
    if (it == layout.end() || it->data != data || claimed[it - layout.begin()])
      return base::fail(refusal(kComponentLayout, name));
    if (it->name != name || it->uncompressed != size) return base::fail(refusal(kComponentDamaged, name));
    claimed[it - layout.begin()] = true;

    std::string target = "bin/";
    target += component;
    TRY(sink.createFile(target, 0700));
    // Read to the end even when the count is already known: libarchive checks the CRC-32
    // and the sizes only when the entry's data end, and reports a mismatch as a warning.
    int64_t copied = 0;
    bool failed = false;
    std::optional<base::Error> diskError;  // the disk's failure, not the package's
    for (;;) {
      const void* block = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      r = archive_read_data_block(a.get(), &block, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK || offset != copied || static_cast<int64_t>(n) > size - copied) {
        failed = true;
        break;
      }
      copied += static_cast<int64_t>(n);
      if (auto w = sink.write(block, n); !w) {
        diskError = w.error();
        break;
      }
    }
    if (auto c = sink.closeFile(); !c && !diskError) diskError = c.error();
    if (diskError) return base::fail(base::Error::withCause(std::string(kComponentIncomplete), *diskError));
    if (failed || copied != size) return base::fail(refusal(kComponentIncomplete, name));

    for (size_t i = 0; i < std::size(kRequired); ++i)
      if (component == kRequired[i]) present[i] = true;
  }
  for (size_t i = 0; i < std::size(kRequired); ++i)
    if (!present[i]) return base::fail(refusal(kComponentMissing, kRequired[i]));
  return {};
}

std::optional<std::string> refusalMessage(const base::Error& e) {
  auto refused = e.findKind(kPackageRefused);
  if (!refused) return std::nullopt;
  std::string what = refused->cause() ? refused->cause()->text() : std::string();
  for (const auto& [text, sentence] : kRefusalSentences) {
    if (refused->text() != text) continue;
    std::string out(sentence);
    if (!what.empty()) out += "：" + what;
    return out;
  }
  // Unreadable: libarchive's own words stay out of it.
  return std::string(refused->text());
}

}  // namespace setup
