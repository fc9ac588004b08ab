/*
 * Works out which bytes each entry of a ZIP archive occupies, and returns the entries only when
 * none runs into the next one or into the directory. zipLayout finds the end record, walks the
 * central directory, then reads the local header each record points to, since only that tells
 * where the data start. Reads go through one sliding window, which moves the caller's file
 * position, and a pointer from the window holds only until the next request to it.
 */
#include "runtime/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace setup {
namespace {

constexpr std::string_view kDamaged = "Windows CLI package directory is damaged";
constexpr std::string_view kOverlap = "Windows CLI package entries overlap";

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The cast comes before the shift because le16's result promotes to int, where a high half of
// 0x8000 or more would overflow. The bytes 50 4B 05 06 give 0x06054B50.
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// A window on the file that slides forward as the records are read.
class Window {
 public:
  explicit Window(platform::File& file, int64_t size) : file_(file), size_(size) {}

  // The n bytes at pos, or nullptr when the file ends before them.
  base::Result<const unsigned char*> at(int64_t pos, size_t n) {
    // An empty name or extra field is present, not missing, so it gets a real address; nullptr is
    // kept for a file that ends too soon.
    static const unsigned char kNothing = 0;
    if (n == 0 && pos >= 0 && pos <= size_) return &kNothing;
    // Comparing n with size_ - pos, once pos is known to lie in the file, avoids the overflow that
    // pos + n could meet at a huge offset.
    if (pos < 0 || pos > size_ || static_cast<int64_t>(n) > size_ - pos) return nullptr;
    if (pos < start_ || pos + static_cast<int64_t>(n) > start_ + static_cast<int64_t>(buf_.size())) {
      size_t want = std::max<size_t>(n, kChunk);
      want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), size_ - pos));
      buf_.resize(want);
      TRY(file_.seek(pos, platform::File::From::start));
      size_t got = 0;
      while (got < want) {
        size_t r = TRY(file_.read(buf_.data() + got, want - got));
        if (r == 0) break;
        got += r;
      }
      // Trimming to what was really read keeps later calls from taking unread bytes for file
      // content.
      buf_.resize(got);
      start_ = pos;
      if (got < n) return nullptr;
    }
    return buf_.data() + (pos - start_);
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  platform::File& file_;
  int64_t size_;
  int64_t start_ = 0;
  std::vector<unsigned char> buf_;
};

struct Directory {
  int64_t offset = 0;    // where the end record says the directory starts
  int64_t adjusted = 0;  // where the search for its first record begins
};

// The end-of-directory record: the last signature in the final 16 KiB, then the ZIP64
// locator just before it, which wins when it is sound.
base::Result<Directory> findDirectory(Window& w, int64_t size) {
  int64_t tail = std::min<int64_t>(16 * 1024, size);
  if (tail < 22) return base::fail(std::string(kDamaged));
  const unsigned char* t = TRY(w.at(size - tail, static_cast<size_t>(tail)));
  if (!t) return base::fail(std::string(kDamaged));
  std::vector<unsigned char> last(t, t + tail);  // the window may move below
  // The fixed part of the record is 22 bytes, so the search starts where one still fits. The first
  // signature met decides: if neither it nor its ZIP64 record is sound, no earlier one is tried.
  for (int64_t i = tail - 22; i > 0; --i) {
    const unsigned char* p = last.data() + i;
    if (std::memcmp(p, "PK\5\6", 4) != 0) continue;
    int64_t here = size - tail + i;
    bool found = false;
    Directory d;
    uint32_t cd_size = le32(p + 12), cd_offset = le32(p + 16);
    // The sum wraps at 32 bits, as it does for libarchive, so both accept the same records.
    if (le16(p + 4) == 0 && le16(p + 6) == 0 && le16(p + 10) == le16(p + 8) &&
        static_cast<uint32_t>(cd_offset + cd_size) <= here) {
      // With 100 bytes put in front of an archive whose record says offset 1000 and size 200, the
      // record sits at 1300, so the search begins at 1100.
      d = {cd_offset, here - cd_size};
      found = true;
    }
    if (i >= 20 && std::memcmp(p - 20, "PK\6\7", 4) == 0) {
      const unsigned char* loc = p - 20;
      uint64_t record = le64(loc + 8);
      if (le32(loc + 4) == 0 && le32(loc + 16) == 1 && record <= static_cast<uint64_t>(size)) {
        const unsigned char* r = TRY(w.at(static_cast<int64_t>(record), 56));
        if (r) {
          // The stored length leaves out the record's first 12 bytes: 44 means 56 in all. A value
          // near 2^64 wraps to less than 12 and fails the range test.
          uint64_t length = le64(r + 4) + 12;
          const unsigned char* whole = length >= 56 && length <= 16384
                                           ? TRY(w.at(static_cast<int64_t>(record), static_cast<size_t>(length)))
                                           : nullptr;
          if (whole && le32(whole + 16) == 0 && le32(whole + 20) == 0 && le64(whole + 24) == le64(whole + 32) &&
              le64(whole + 48) <= static_cast<uint64_t>(size)) {
            int64_t offset = static_cast<int64_t>(le64(whole + 48));
            d = {offset, offset};
            found = true;
          }
        }
      }
    }
    if (!found) return base::fail(std::string(kDamaged));
    return d;
  }
  return base::fail(std::string(kDamaged));
}

bool signatureAt(const unsigned char* p, const char* sig) { return std::memcmp(p, sig, 4) == 0; }

}  // namespace

base::Result<std::vector<ZipExtent>> zipLayout(platform::File& file) {
  int64_t size = TRY(file.size());
  Window w(file, size);
  Directory dir = TRY(findDirectory(w, size));

  // Data put in front of an archive moves every offset in it; the first directory record
  // at or after the stated place tells by how much.
  int64_t pos = dir.adjusted;
  // An archive without entries has no directory record, so the end records stop the search too.
  for (;; ++pos) {
    const unsigned char* p = TRY(w.at(pos, 4));
    if (!p) return base::fail(std::string(kDamaged));
    if (signatureAt(p, "PK\1\2") || signatureAt(p, "PK\5\6") || signatureAt(p, "PK\6\6")) break;
  }
  const int64_t directory_start = pos;
  const int64_t correction = pos - dir.offset;

  std::vector<ZipExtent> entries;
  for (;;) {
    const unsigned char* p = TRY(w.at(pos, 4));
    if (!p) return base::fail(std::string(kDamaged));
    if (signatureAt(p, "PK\6\6") || signatureAt(p, "PK\5\6")) break;
    if (!signatureAt(p, "PK\1\2")) return base::fail(std::string(kDamaged));
    p = TRY(w.at(pos, 46));
    if (!p) return base::fail(std::string(kDamaged));
    ZipExtent e;
    e.compressed = le32(p + 20);
    e.uncompressed = le32(p + 24);
    size_t name_length = le16(p + 28), extra_length = le16(p + 30), comment_length = le16(p + 32);
    e.header = static_cast<int64_t>(le32(p + 42)) + correction;
    // The numbers are taken out of p before this call, and the name is copied before the next,
    // because each call may refill the buffer.
    const unsigned char* name = TRY(w.at(pos + 46, name_length));
    if (!name) return base::fail(std::string(kDamaged));
    e.name.assign(reinterpret_cast<const char*>(name), name_length);
    const unsigned char* extra = TRY(w.at(pos + 46 + static_cast<int64_t>(name_length), extra_length));
    if (!extra) return base::fail(std::string(kDamaged));
    // ZIP64 sizes and offset, each present only when its 32-bit field is all ones.
    for (size_t at = 0; extra_length - at >= 4;) {
      uint16_t id = le16(extra + at), length = le16(extra + at + 2);
      at += 4;
      if (length > extra_length - at) return base::fail(std::string(kDamaged));
      if (id == 0x0001) {
        size_t field = at, left = length;
        // The order is that of the ZIP64 field. If only the compressed size is all ones, the first
        // 8 bytes are that size.
        for (int64_t* value : {&e.uncompressed, &e.compressed, &e.header}) {
          if (*value != 0xffffffff) continue;
          if (left < 8) return base::fail(std::string(kDamaged));
          uint64_t v = le64(extra + field);
          if (v > static_cast<uint64_t>(INT64_MAX)) return base::fail(std::string(kDamaged));
          *value = static_cast<int64_t>(v);
          field += 8;
          left -= 8;
        }
      }
      at += length;
    }
    entries.push_back(e);
    pos += 46 + static_cast<int64_t>(name_length + extra_length + comment_length);
  }

  for (ZipExtent& e : entries) {
    const unsigned char* p = TRY(w.at(e.header, 30));
    if (!p || !signatureAt(p, "PK\3\4")) return base::fail(std::string(kDamaged));
    // The local name and extra lengths may differ from the directory's. A header at 100 with
    // lengths 9 and 28 puts the data at 167.
    e.data = e.header + 30 + le16(p + 26) + le16(p + 28);
    // Data starting past the end of the file make the right side negative and fail here too, so
    // the sum below cannot overflow.
    if (e.compressed > size - e.data) return base::fail(std::string(kDamaged));
  }
  // In header order, comparing neighbours is enough to find any overlap. Once that passes, the
  // data offsets ascend as well, which the binary search in unpackWindowsCLITo relies on.
  std::sort(entries.begin(), entries.end(), [](const ZipExtent& a, const ZipExtent& b) { return a.header < b.header; });
  for (size_t i = 0; i < entries.size(); ++i) {
    int64_t end = entries[i].data + entries[i].compressed;
    // Gaps are allowed. Two records sharing one local header are refused, since the first ends at
    // least 30 bytes past it.
    int64_t next = i + 1 < entries.size() ? entries[i + 1].header : directory_start;
    if (end > next) return base::fail(std::string(kOverlap));
  }
  return entries;
}

}  // namespace setup
