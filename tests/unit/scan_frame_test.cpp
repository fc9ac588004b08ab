// The QR code of the App scan login: the matrix the encoder gives and the text that
// draws it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolauth/qr_code.h"

namespace {

using toolauth::ModuleMatrix;

// A request id of the real shape (43 characters of base64url, both '-' and '_').
constexpr const char* kRequestID = "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";

std::string qrURL(std::string_view origin) { return std::string(origin) + "/auth/qr/tool/" + kRequestID; }

ModuleMatrix rows(std::initializer_list<const char*> text) {
  ModuleMatrix m;
  for (const char* r : text) {
    std::vector<bool> row;
    for (const char* c = r; *c; ++c) row.push_back(*c == '#');
    m.push_back(row);
  }
  return m;
}

std::string line(std::string_view cells) { return "\x1b[30;107m" + std::string(cells) + "\x1b[0m\n"; }

TEST(ScanFrame, DrawsTwoModuleRowsPerLineInHalfBlocks) {
  struct Case {
    const char* name;
    ModuleMatrix modules;
    std::string want;
  };
  const Case cases[] = {
      {"nothing to draw", {}, ""},
      {"all four pairs", rows({".#.#", "..##"}), line(" ▀▄█")},
      {"two lines", rows({"#.", "##", ".#", "#."}), line("█▄") + line("▄▀")},
      {"an odd last row is drawn alone with light lower halves", rows({"#.", ".#", "##"}),
       line("▀▄") + line("▀▀")},
      {"a single light row", rows({"..."}), line("   ")},
      {"a short lower row counts as light past its end", rows({"##", "#"}), line("█▀")},
  };
  for (const auto& c : cases) EXPECT_EQ(toolauth::scanFrame(c.modules), c.want) << c.name;
}

// The format information next to the top-left finder pattern (ISO/IEC 18004, 7.9): the
// error correction level and the mask, protected by a BCH code and XOR-ed with 0x5412.
struct Format {
  int level;  // the two level bits: L = 1, M = 0, Q = 3, H = 2
  int mask;
  bool valid;
};
Format readFormat(const ModuleMatrix& m) {
  const int q = toolauth::kQuietZone;
  auto at = [&](int x, int y) { return m[static_cast<size_t>(y + q)][static_cast<size_t>(x + q)]; };
  int bits = 0;
  auto set = [&](int i, bool v) { bits |= (v ? 1 : 0) << i; };
  for (int i = 0; i <= 5; ++i) set(i, at(8, i));
  set(6, at(8, 7));
  set(7, at(8, 8));
  set(8, at(7, 8));
  for (int i = 9; i < 15; ++i) set(i, at(14 - i, 8));
  bits ^= 0x5412;
  int data = bits >> 10;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return Format{data >> 3, data & 7, ((data << 10) | (rem & 0x3FF)) == bits};
}

int versionOf(const ModuleMatrix& m) { return (static_cast<int>(m.size()) - 2 * toolauth::kQuietZone - 17) / 4; }

TEST(EncodeQR, LevelLSmallestVersionAndAQuietZone) {
  struct Case {
    std::string content;
    int version;
  };
  // Byte-mode capacities at level L: version 4 holds 78 bytes, version 5 holds 106.
  // At 60 and 81 bytes a higher level would fit the same version, which is exactly
  // where an encoder left to "improve" the level would raise it.
  const Case cases[] = {
      {qrURL("https://www.kestrune.com"), 5},  // 81 bytes
      {std::string(60, 'x'), 4},
      {std::string(78, 'x'), 4},
      {std::string(79, 'x'), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto m = toolauth::encodeQR(c.content);
    ASSERT_TRUE(m) << m.error().text();
    const size_t n = m->size();
    ASSERT_EQ(n, static_cast<size_t>(4 * c.version + 17 + 2 * toolauth::kQuietZone));
    EXPECT_EQ(n % 2, 1u) << "a QR matrix always has an odd number of rows";
    for (const auto& row : *m) ASSERT_EQ(row.size(), n);
    EXPECT_EQ(versionOf(*m), c.version);

    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < static_cast<size_t>(toolauth::kQuietZone); ++k) {
        EXPECT_FALSE((*m)[k][i] || (*m)[n - 1 - k][i] || (*m)[i][k] || (*m)[i][n - 1 - k])
            << "quiet zone module dark near " << i << "," << k;
      }
    }
    // Top-left finder pattern: a dark 7x7 ring right inside the quiet zone.
    const size_t q = toolauth::kQuietZone;
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_TRUE((*m)[q][q + i] && (*m)[q + 6][q + i] && (*m)[q + i][q] && (*m)[q + i][q + 6]);
    }

    Format f = readFormat(*m);
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.level, 1) << "error correction level is not L";
    EXPECT_GE(f.mask, 0);
    EXPECT_LE(f.mask, 7);
  }
}

TEST(EncodeQR, ContentTooLongForAnyVersionFails) {
  // Version 40 at level L holds 2953 bytes.
  EXPECT_TRUE(toolauth::encodeQR(std::string(2953, 'x')));
  auto m = toolauth::encodeQR(std::string(2954, 'x'));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "无法生成登录二维码");
}

TEST(EncodeQR, AZeroByteInTheContentIsEncodedNotCut) {
  auto whole = toolauth::encodeQR(std::string(70, 'a') + std::string(1, '\0') + std::string(8, 'a'));
  ASSERT_TRUE(whole);
  EXPECT_EQ(versionOf(*whole), 5);  // 79 bytes; cut at the zero byte it would be 70, version 4
}

TEST(ScanFrame, AQRCodeEndsWithItsLastRowAlone) {
  auto m = toolauth::encodeQR(qrURL("https://www.kestrune.com"));
  ASSERT_TRUE(m);
  std::string frame = toolauth::scanFrame(*m);
  std::vector<std::string> lines;
  for (size_t start = 0; start < frame.size();) {
    size_t end = frame.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), (m->size() + 1) / 2);
  // The last line draws the quiet zone's last row alone: all light.
  EXPECT_EQ(lines.back(), "\x1b[30;107m" + std::string(m->size(), ' ') + "\x1b[0m");
}

}  // namespace
