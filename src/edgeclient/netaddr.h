// IP addresses in their usual text forms, parsed without the operating system's help so
// that the rules built on them (proxy exceptions, route feeds) read the same everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace edgeclient {

struct IPAddress {
  // IPv4 addresses are held in their IPv4-mapped IPv6 form (::ffff:a.b.c.d).
  std::array<uint8_t, 16> bytes{};
  // Written as dotted IPv4 (not as an IPv6 text, even a mapped one).
  bool v4 = false;

  bool isLoopback() const;
  // Whether the address is in the IPv4-mapped range, whatever text it came from.
  bool isV4Mapped() const;
  bool operator==(const IPAddress&) const = default;
};

// "a.b.c.d" (four decimal parts, no leading zeros beyond "0") or an IPv6 text (with "::"
// and an optional trailing dotted IPv4 part). Zones ("%eth0") are not addresses here.
std::optional<IPAddress> parseIP(std::string_view text);

// "address/bits"; an IPv4 prefix applies to the mapped form of IPv4 addresses.
struct IPNetwork {
  IPAddress base;
  int bits = 0;  // over the 128-bit form
  bool contains(const IPAddress& ip) const;
};
std::optional<IPNetwork> parseCIDR(std::string_view text);

}  // namespace edgeclient
