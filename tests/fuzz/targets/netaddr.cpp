// The address parser behind proxy exceptions and the route feed. Whatever it accepts,
// the system's own parser must read as the same address: a text the two read
// differently could steer a connection past a rule.
#include <cstring>
#include <string>

#include "edgeclient/netaddr.h"
#include "fuzz/fuzz_target.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

KCS_FUZZ_TARGET(netaddr) {
  const std::string in(fuzz::text(data, size));
  (void)edgeclient::parseCIDR(in);
  auto ip = edgeclient::parseIP(in);
#ifdef _WIN32
  (void)ip;  // the comparison is with the C library's parser, on the host build
#else
  if (!ip || in.find('\0') != std::string::npos) return 0;
  unsigned char sys[16] = {};
  if (ip->v4) {
    if (inet_pton(AF_INET, in.c_str(), sys) != 1) fuzz::fail("netaddr", "an IPv4 text the system refuses");
    if (std::memcmp(sys, ip->bytes.data() + 12, 4) != 0) fuzz::fail("netaddr", "an IPv4 text read as another address");
  } else {
    if (inet_pton(AF_INET6, in.c_str(), sys) != 1) fuzz::fail("netaddr", "an IPv6 text the system refuses");
    if (std::memcmp(sys, ip->bytes.data(), 16) != 0) fuzz::fail("netaddr", "an IPv6 text read as another address");
  }
#endif
  return 0;
}
