// Builds the packages that the unpack tests feed in: gzip-compressed tar streams with
// hand-made headers (any name, type or size, true or not), and ZIP archives with
// hand-made records (any layout, CRC or declared size). Large files of zeros are never
// held whole: a tar stream is gzip members written one after another, and a mebibyte of
// zeros is compressed once and repeated.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testpkg {

namespace fs = std::filesystem;

inline fs::path native(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

inline std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline void writeFile(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + utf8(p));
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int64_t kMiB = 1024 * 1024;

// One gzip member holding data, made with libarchive's writer.
inline std::string gzipMember(std::string_view data) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_per_block(a, 0);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, e);
  archive_entry_free(e);
  if (!data.empty()) archive_write_data(a, data.data(), data.size());
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
  return out;
}

// A gzip stream written to a file as a sequence of members.
class GzipFile {
 public:
  explicit GzipFile(const fs::path& p) : out_(p, std::ios::binary | std::ios::trunc) {}
  ~GzipFile() { close(); }

  void put(std::string_view data) {
    pending_.append(data);
    if (pending_.size() >= kMiB) flush();
  }
  void zeros(int64_t n) {
    while (n > 0 && !pending_.empty()) {
      int64_t room = kMiB - static_cast<int64_t>(pending_.size());
      int64_t take = std::min(n, room);
      pending_.append(static_cast<size_t>(take), '\0');
      n -= take;
      if (pending_.size() >= kMiB) flush();
    }
    if (n >= kMiB) {
      static const std::string zero_member = gzipMember(std::string(kMiB, '\0'));
      for (; n >= kMiB; n -= kMiB) out_.write(zero_member.data(), static_cast<std::streamsize>(zero_member.size()));
    }
    pending_.append(static_cast<size_t>(n), '\0');
  }
  void close() {
    if (!out_.is_open()) return;
    flush();
    out_.close();
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    std::string m = gzipMember(pending_);
    out_.write(m.data(), static_cast<std::streamsize>(m.size()));
    pending_.clear();
  }
  std::ofstream out_;
  std::string pending_;
};

// ---- tar --------------------------------------------------------------------------------

// A ustar header block. size is what the header says, whatever data follow.
inline std::string tarHeader(std::string_view name, char type, int64_t size, unsigned mode = 0644,
                             std::string_view link = {}) {
  std::string h(512, '\0');
  std::string_view prefix;
  if (name.size() > 100) {
    size_t cut = name.rfind('/', 155);
    if (cut == std::string_view::npos || name.size() - cut - 1 > 100) throw std::runtime_error("name too long");
    prefix = name.substr(0, cut);
    name = name.substr(cut + 1);
  }
  auto octal = [&](size_t at, size_t width, int64_t v) {
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
    h.replace(at, width - 1, digits);
  };
  h.replace(0, name.size(), name);
  octal(100, 8, mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 1735689600);
  h.replace(148, 8, 8, ' ');
  h[156] = type;
  h.replace(157, link.size(), link);
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(345, prefix.size(), prefix);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six octal digits, a NUL and a space, as tar writes it.
  std::string chk(6, '0');
  for (size_t i = 6; i-- > 0; sum >>= 3) chk[i] = static_cast<char>('0' + (sum & 7));
  h.replace(148, 6, chk);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

struct TarEntry {
  std::string name;
  char type = '0';
  std::string data;       // the file's bytes
  int64_t zeros = 0;      // or this many zero bytes
  unsigned mode = 0644;
  std::string link;       // the target of a link
  int64_t declared = -1;  // the size the header states, when it lies
};

inline TarEntry file(std::string name, std::string data, unsigned mode = 0644) {
  return {std::move(name), '0', std::move(data), 0, mode};
}
inline TarEntry zerosFile(std::string name, int64_t n) { return {std::move(name), '0', {}, n}; }
inline TarEntry dir(std::string name) { return {std::move(name), '5', {}, 0, 0755}; }

// Writes entries as a gzip-compressed tar archive.
inline void writeTarGz(const fs::path& p, const std::vector<TarEntry>& entries, bool end_marker = true) {
  GzipFile gz(p);
  for (const TarEntry& e : entries) {
    int64_t actual = e.zeros > 0 ? e.zeros : static_cast<int64_t>(e.data.size());
    gz.put(tarHeader(e.name, e.type, e.declared >= 0 ? e.declared : actual, e.mode, e.link));
    gz.put(e.data);
    gz.zeros(e.zeros);
    if (int64_t rest = actual % 512) gz.zeros(512 - rest);
  }
  if (end_marker) gz.zeros(1024);
}

// ---- ZIP --------------------------------------------------------------------------------

inline uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline void le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A ZIP archive put together record by record, entries stored (not compressed).
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    uint64_t offset = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint32_t mode = 0100755;
  };

  // A local header and its data; the record for the directory is kept. tweak may make
  // the CRC or the declared sizes false, in the local header and the directory alike.
  Entry& add(std::string name, std::string_view data, uint32_t mode = 0100755,
             const std::function<void(Entry&)>& tweak = {}) {
    Entry e{std::move(name), bytes_.size(), crc32(data), data.size(), data.size(), mode};
    if (tweak) tweak(e);
    entries_.push_back(e);
    bytes_ += localHeader(entries_.back());
    bytes_.append(data);
    return entries_.back();
  }
  // Raw bytes between records.
  void raw(std::string_view data) { bytes_.append(data); }
  size_t size() const { return bytes_.size(); }
  std::string localHeader(const Entry& e) const {
    std::string h = "PK\3\4";
    le(h, 20, 2);
    le(h, 0, 2);  // flags
    le(h, 0, 2);  // stored
    le(h, 0, 4);  // time, date
    le(h, e.crc, 4);
    le(h, e.compressed, 4);
    le(h, e.uncompressed, 4);
    le(h, e.name.size(), 2);
    le(h, 0, 2);
    return h + e.name;
  }
  // Directory records for the given entries (all, by default), then the end record.
  // With zip64, sizes and offsets are given in ZIP64 fields and the end records are those
  // of ZIP64, as app packagers write them.
  std::string finish(bool zip64 = false) { return finish(entries_, zip64); }
  std::string finish(const std::vector<Entry>& listed, bool zip64 = false) {
    std::string out = bytes_;
    uint64_t start = out.size();
    const uint64_t all = 0xFFFFFFFF;
    for (const Entry& e : listed) {
      std::string extra;
      if (zip64) {
        le(extra, 0x0001, 2);
        le(extra, 24, 2);
        le(extra, e.uncompressed, 8);
        le(extra, e.compressed, 8);
        le(extra, e.offset, 8);
      }
      std::string c = "PK\1\2";
      le(c, 0x0314, 2);  // made by Unix, so the mode bits count
      le(c, 20, 2);
      le(c, 0, 2);
      le(c, 0, 2);
      le(c, 0, 4);
      le(c, e.crc, 4);
      le(c, zip64 ? all : e.compressed, 4);
      le(c, zip64 ? all : e.uncompressed, 4);
      le(c, e.name.size(), 2);
      le(c, extra.size(), 2);
      le(c, 0, 2);
      le(c, 0, 2);
      le(c, 0, 2);
      le(c, static_cast<uint64_t>(e.mode) << 16, 4);
      le(c, zip64 ? all : e.offset, 4);
      out += c + e.name + extra;
    }
    uint64_t length = out.size() - start;
    if (zip64) {
      uint64_t record = out.size();
      out += "PK\6\6";
      le(out, 44, 8);
      le(out, 45, 2);
      le(out, 45, 2);
      le(out, 0, 4);
      le(out, 0, 4);
      le(out, listed.size(), 8);
      le(out, listed.size(), 8);
      le(out, length, 8);
      le(out, start, 8);
      out += "PK\6\7";
      le(out, 0, 4);
      le(out, record, 8);
      le(out, 1, 4);
    }
    out += "PK\5\6";
    le(out, 0, 4);
    le(out, zip64 ? 0xFFFF : listed.size(), 2);
    le(out, zip64 ? 0xFFFF : listed.size(), 2);
    le(out, zip64 ? all : length, 4);
    le(out, zip64 ? all : start, 4);
    le(out, 0, 2);
    return out;
  }
  std::vector<Entry>& entries() { return entries_; }

 private:
  std::string bytes_;
  std::vector<Entry> entries_;
};

// A ZIP archive as a real packer writes it (libarchive: deflate, sizes in a trailing
// record); data of n zero bytes are generated while writing.
struct ZipFile {
  std::string name;
  std::string data;
  int64_t zeros = 0;
  unsigned mode = 0755;
  bool directory = false;
};
inline void writeZip(const fs::path& p, const std::vector<ZipFile>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate");
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::ofstream*>(self)->write(static_cast<const char*>(buf), static_cast<std::streamsize>(n));
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  const std::string zero_block(kMiB, '\0');
  for (const ZipFile& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    archive_entry_set_filetype(e, f.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, f.mode);
    archive_entry_set_size(e, f.directory ? 0 : static_cast<la_int64_t>(f.zeros > 0 ? f.zeros : f.data.size()));
    archive_write_header(a, e);
    archive_entry_free(e);
    if (!f.data.empty()) archive_write_data(a, f.data.data(), f.data.size());
    for (int64_t left = f.zeros; left > 0; left -= kMiB)
      archive_write_data(a, zero_block.data(), static_cast<size_t>(std::min(left, kMiB)));
  }
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
}

}  // namespace testpkg
