// The executable-header reader: good headers of both kinds, every way a header can be cut
// short or point outside the file, and many damaged headers compared with a plain
// bounds-checked reading of the same bytes.
#include "platform/pe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A header as a linker writes it: DOS stub, "PE\0\0" at pe_offset, file header, optional
// header of the given magic and subsystem.
Bytes image(uint16_t magic, uint16_t subsystem, uint32_t pe_offset = 0x80, size_t total = 0x400) {
  Bytes b(total, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, pe_offset);
  std::memcpy(b.data() + pe_offset, "PE\0\0", 4);
  put16(b, pe_offset + 4, 0x8664);                            // machine
  put16(b, pe_offset + 4 + 16, magic == 0x20B ? 240 : 224);  // optional header size
  put16(b, pe_offset + 24, magic);
  put16(b, pe_offset + 24 + 68, subsystem);
  return b;
}

// The same reading done the obvious way, with every access checked by the container.
std::optional<platform::pe::Header> oracle(const Bytes& b) {
  try {
    if (b.size() < 64 || b.at(0) != 'M' || b.at(1) != 'Z') return std::nullopt;
    uint64_t pe = uint64_t(b.at(0x3C)) | uint64_t(b.at(0x3D)) << 8 | uint64_t(b.at(0x3E)) << 16 |
                  uint64_t(b.at(0x3F)) << 24;
    if (pe + 24 > b.size()) return std::nullopt;
    if (b.at(pe) != 'P' || b.at(pe + 1) != 'E' || b.at(pe + 2) != 0 || b.at(pe + 3) != 0) return std::nullopt;
    unsigned opt_size = b.at(pe + 20) | b.at(pe + 21) << 8;
    if (opt_size < 70 || pe + 24 + 70 > b.size()) return std::nullopt;
    unsigned magic = b.at(pe + 24) | b.at(pe + 25) << 8;
    platform::pe::Header h;
    if (magic == 0x10B) {
      h.kind = platform::pe::Kind::kPE32;
    } else if (magic == 0x20B) {
      h.kind = platform::pe::Kind::kPE32Plus;
    } else {
      return std::nullopt;
    }
    h.subsystem = static_cast<uint16_t>(b.at(pe + 24 + 68) | b.at(pe + 24 + 69) << 8);
    return h;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

void expectSame(const Bytes& b) {
  auto got = platform::pe::parse(b);
  auto want = oracle(b);
  ASSERT_EQ(static_cast<bool>(got), want.has_value());
  if (want) {
    EXPECT_EQ(got->kind, want->kind);
    EXPECT_EQ(got->subsystem, want->subsystem);
  }
}

TEST(PeHeader, ReadsBothKindsAndTheSubsystem) {
  struct Case {
    uint16_t magic, subsystem;
    platform::pe::Kind kind;
  } cases[] = {
      {0x20B, 3, platform::pe::Kind::kPE32Plus},
      {0x20B, 2, platform::pe::Kind::kPE32Plus},
      {0x10B, 3, platform::pe::Kind::kPE32},
      {0x10B, 2, platform::pe::Kind::kPE32},
  };
  for (const Case& c : cases) {
    auto h = platform::pe::parse(image(c.magic, c.subsystem));
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->kind, c.kind);
    EXPECT_EQ(h->subsystem, c.subsystem);
  }
}

TEST(PeHeader, RefusesDamagedHeaders) {
  const Bytes good = image(0x20B, 3);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"shorter than the DOS header", [](Bytes& b) { b.resize(63); }},
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }},
      {"PE offset past the end", [](Bytes& b) { put32(b, 0x3C, static_cast<uint32_t>(b.size())); }},
      {"PE offset at the top of 32 bits", [](Bytes& b) { put32(b, 0x3C, 0xFFFFFFFF); }},
      {"signature cut off", [](Bytes& b) { b.resize(0x80 + 3); }},
      {"file header cut off", [](Bytes& b) { b.resize(0x80 + 23); }},
      {"no PE signature", [](Bytes& b) { b[0x81] = 'F'; }},
      {"optional header declared too small", [](Bytes& b) { put16(b, 0x80 + 20, 69); }},
      {"optional header cut off before the subsystem", [](Bytes& b) { b.resize(0x80 + 24 + 69); }},
      {"ROM image", [](Bytes& b) { put16(b, 0x80 + 24, 0x107); }},
      {"unknown magic", [](Bytes& b) { put16(b, 0x80 + 24, 0); }},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    EXPECT_FALSE(platform::pe::parse(b)) << c.name;
    EXPECT_FALSE(oracle(b)) << c.name;  // the oracle agrees, so the case is what it says
  }
}

TEST(PeHeader, ShortReadsAndReadErrors) {
  const Bytes b = image(0x10B, 3);
  // A reader that hands out one byte at a time gives the same answer.
  auto h = platform::pe::parse(b.size(), [&](uint64_t off, uint8_t* buf, size_t) -> base::Result<size_t> {
    if (off >= b.size()) return size_t{0};
    *buf = b[off];
    return size_t{1};
  });
  ASSERT_TRUE(h);
  EXPECT_EQ(h->subsystem, 3);
  // A file that is shorter than it claimed: an error, not a loop.
  auto cut = platform::pe::parse(b.size(), [&](uint64_t off, uint8_t* buf, size_t n) -> base::Result<size_t> {
    if (off >= 0x90) return size_t{0};
    size_t k = std::min<size_t>(n, 0x90 - off);
    std::memcpy(buf, b.data() + off, k);
    return k;
  });
  EXPECT_FALSE(cut);
  auto failing = platform::pe::parse(b.size(), [](uint64_t, uint8_t*, size_t) -> base::Result<size_t> {
    return base::fail("读取失败");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "读取失败");
}

// Mutated headers (under the host build's address sanitizer every read outside the buffer
// would stop the test) must give exactly the oracle's answer.
TEST(PeHeader, MutatedHeadersMatchACheckedReading) {
  std::mt19937_64 rng(0x6b6373);
  const Bytes seeds[] = {image(0x20B, 3), image(0x10B, 2), image(0x20B, 3, 0x40, 0x40 + 24 + 70),
                         image(0x10B, 3, 0x3C0, 0x3C0 + 24 + 70)};
  // The fields that steer the reading get most of the mutations.
  const size_t hot[] = {0, 1, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int round = 0; round < 200000; ++round) {
    Bytes b = seeds[rng() % 4];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
      switch (rng() % 6) {
        case 0: b[hot[rng() % 6] % b.size()] = static_cast<uint8_t>(rng()); break;
        case 1: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: b.resize(rng() % (b.size() + 1)); break;
        case 3: {
          uint32_t pe = static_cast<uint32_t>(rng() % (b.size() + 64));
          if (b.size() >= 64) put32(b, 0x3C, pe);
          break;
        }
        case 4: {
          size_t at = rng() % b.size();
          if (at + 1 < b.size()) put16(b, at, static_cast<uint16_t>(rng()));
          break;
        }
        default: b.push_back(static_cast<uint8_t>(rng())); break;
      }
    }
    expectSame(b);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      ADD_FAILURE() << "round " << round << ", " << b.size() << " bytes";
      return;
    }
  }
}

TEST(PeHeader, RandomBytesNeverCrash) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes b(rng() % 512);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (b.size() >= 2 && rng() % 2) {
      b[0] = 'M';
      b[1] = 'Z';
    }
    expectSame(b);
  }
}

}  // namespace
