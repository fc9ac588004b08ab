/*
 * Walks from the DOS header to the PE signature, file header and optional header, and returns the
 * image kind and subsystem. Each position depends on the header before it, so the order is fixed,
 * and every read goes through readExact; the first failure ends the walk with an error.
 */
#include "platform/pe.h"

#include <array>
#include <cstring>

namespace platform::pe {
namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderOffsetField = 0x3C;
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kOptionalHeaderSizeField = 16;  // within the file header
constexpr uint64_t kSubsystemField = 68;           // within the optional header, both kinds
constexpr uint16_t kMagicPE32 = 0x10B;
constexpr uint16_t kMagicPE32Plus = 0x20B;

base::Error bad(const char* what) { return base::Error::make(std::string("not a PE image: ") + what); }

// Reads exactly n bytes at offset, when they lie inside the file.
base::Status readExact(uint64_t size, const ReadAt& read_at, uint64_t offset, uint8_t* buf, size_t n) {
  // Testing offset first keeps size - offset from wrapping, and offset + n, which could overflow,
  // is never formed. With size 100 and n 24, offset 76 passes and 77 fails.
  if (offset > size || size - offset < n) return base::fail(bad("header outside the file"));
  size_t got = 0;
  while (got < n) {
    size_t k = TRY(read_at(offset + got, buf + got, n - got));
    // A short read just continues the loop, but zero would repeat forever and a count above the
    // request would make n - got wrap.
    if (k == 0 || k > n - got) return base::fail(bad("file ended early"));
    got += k;
  }
  return {};
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // Widened before shifting: a top byte of 0x80 or more would not fit a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

base::Result<Header> parse(uint64_t size, const ReadAt& read_at) {
  std::array<uint8_t, kDosHeaderSize> dos{};
  TRY(readExact(size, read_at, 0, dos.data(), dos.size()));
  if (dos[0] != 'M' || dos[1] != 'Z') return base::fail(bad("no MZ signature"));
  const uint64_t pe_offset = le32(dos.data() + kNewHeaderOffsetField);

  // Signature and file header in one read.
  std::array<uint8_t, 4 + kFileHeaderSize> nt{};
  TRY(readExact(size, read_at, pe_offset, nt.data(), nt.size()));
  if (std::memcmp(nt.data(), "PE\0\0", 4) != 0) return base::fail(bad("no PE signature"));
  const uint16_t optional_size = le16(nt.data() + 4 + kOptionalHeaderSizeField);
  // The subsystem occupies bytes 68 and 69, so a declared size below 70 leaves it outside the
  // optional header, even if the file continues there.
  if (optional_size < kSubsystemField + 2) return base::fail(bad("optional header too small"));

  const uint64_t optional_offset = pe_offset + nt.size();  // at most 2^32 + 24: no overflow
  std::array<uint8_t, kSubsystemField + 2> opt{};
  TRY(readExact(size, read_at, optional_offset, opt.data(), opt.size()));
  Header h;
  switch (le16(opt.data())) {
    case kMagicPE32: h.kind = Kind::kPE32; break;
    case kMagicPE32Plus: h.kind = Kind::kPE32Plus; break;
    default: return base::fail(bad("unknown optional header kind"));
  }
  // Passed on unjudged; any value is accepted here.
  h.subsystem = le16(opt.data() + kSubsystemField);
  return h;
}

base::Result<Header> parse(std::span<const uint8_t> bytes) {
  return parse(bytes.size(), [bytes](uint64_t offset, uint8_t* buf, size_t n) -> base::Result<size_t> {
    if (offset >= bytes.size()) return size_t{0};
    size_t k = std::min<uint64_t>(n, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, k);
    return k;
  });
}

}  // namespace platform::pe
