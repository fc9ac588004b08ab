/*
 * Parses textual IPv4 and IPv6 addresses and CIDR networks, and tests whether an address lies in a
 * network. Both families share one 16-byte form, with IPv4 stored as ::ffff:a.b.c.d, so a single
 * byte comparison serves both. parseCIDR builds on parseIP and shifts IPv4 prefix lengths to fit
 * that form, which contains() relies on. Malformed text gives an empty optional.
 */
#include "edgeclient/netaddr.h"

#include <string>
#include <vector>

namespace edgeclient {
namespace {

std::optional<std::array<uint8_t, 4>> parseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      // Checking after each digit keeps v from overflowing on a long run of digits.
      if (v > 255) return std::nullopt;
      ++i;
    }
    size_t len = i - start;
    // Leading zeros are refused, so "010" cannot be taken for either octal or decimal; a lone "0"
    // is fine.
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<uint8_t, 16>> parseV6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  int ellipsis = -1;  // position (in 16-bit groups) of "::"
  int n = 0;          // bytes filled
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return out;
  }
  while (i < s.size()) {
    // A group of up to four hex digits, or a trailing IPv4 part.
    size_t start = i;
    int v = 0;
    while (i < s.size() && hexDigit(s[i]) >= 0 && i - start < 4) {
      v = v * 16 + hexDigit(s[i]);
      ++i;
    }
    if (i == start) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      if (n > 12) return std::nullopt;
      // The digits read so far were taken as hex, so the IPv4 part is parsed again from its start.
      // It needs four free bytes, hence the limit of 12 above.
      auto v4 = parseV4(s.substr(start));
      if (!v4) return std::nullopt;
      for (uint8_t b : *v4) out[static_cast<size_t>(n++)] = b;
      i = s.size();
      break;
    }
    if (i < s.size() && hexDigit(s[i]) >= 0) return std::nullopt;  // five digits
    if (n > 14) return std::nullopt;
    out[static_cast<size_t>(n++)] = static_cast<uint8_t>(v >> 8);
    out[static_cast<size_t>(n++)] = static_cast<uint8_t>(v & 0xff);
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      // Like n, this counts bytes: in "1::2" it is 2.
      ellipsis = n;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return std::nullopt;  // trailing single ":"
    }
  }
  if (n < 16) {
    if (ellipsis < 0) return std::nullopt;
    // Moves the bytes after "::" to the end and zeroes the gap. For "1::2", n is 4 and shift is
    // 12, so bytes 2 and 3 go to 14 and 15. Copying from the back keeps overlapping bytes intact.
    int shift = 16 - n;
    for (int k = n - 1; k >= ellipsis; --k) out[static_cast<size_t>(k + shift)] = out[static_cast<size_t>(k)];
    for (int k = ellipsis; k < ellipsis + shift; ++k) out[static_cast<size_t>(k)] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return out;
}

}  // namespace

bool IPAddress::isV4Mapped() const {
  for (int i = 0; i < 10; ++i)
    if (bytes[static_cast<size_t>(i)] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IPAddress::isLoopback() const {
  if (isV4Mapped()) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (bytes[static_cast<size_t>(i)] != 0) return false;
  return bytes[15] == 1;
}

std::optional<IPAddress> parseIP(std::string_view text) {
  IPAddress a;
  if (auto v4 = parseV4(text)) {
    a.v4 = true;
    a.bytes[10] = a.bytes[11] = 0xff;
    for (size_t i = 0; i < 4; ++i) a.bytes[12 + i] = (*v4)[i];
    return a;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  a.bytes = *v6;
  return a;
}

bool IPNetwork::contains(const IPAddress& ip) const {
  int full = bits / 8, rest = bits % 8;
  for (int i = 0; i < full; ++i)
    if (ip.bytes[static_cast<size_t>(i)] != base.bytes[static_cast<size_t>(i)]) return false;
  // With 128 bits, full is 16, and returning here avoids reading past the array.
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[static_cast<size_t>(full)] & mask) == (base.bytes[static_cast<size_t>(full)] & mask);
}

std::optional<IPNetwork> parseCIDR(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string_view b = text.substr(slash + 1);
  if (b.empty() || b.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : b) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (b.size() > 1 && b[0] == '0') return std::nullopt;
  int max = ip->v4 ? 32 : 128;
  if (bits > max) return std::nullopt;
  IPNetwork n;
  n.base = *ip;
  n.bits = ip->v4 ? bits + 96 : bits;
  return n;
}

}  // namespace edgeclient
