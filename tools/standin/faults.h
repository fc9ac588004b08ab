// Faults a test injects per host and path: each rule names which requests it catches and
// what goes wrong with their answers.
#pragma once

#include <cstdint>
#include <string>

#include "reply.h"

namespace standin {

struct Hosts {
  std::string site, gateway, download, direct, edge;
};

struct FaultRule {
  int64_t id = 0;
  std::string host = "*";   // a host name, or "*" for all
  std::string path = "*";   // exact path, or a prefix ending in "*"
  std::string method;       // empty: every method
  std::string range = "any";  // "any", "with" (only requests with Range), "without"
  std::string kind;
  json params = json::object();
  int64_t skip = 0;    // let this many matching requests through first
  int64_t times = -1;  // then fault this many of them; -1 = every one
  int64_t seen = 0;
  int64_t hits = 0;

  bool matches(const std::string& host, const std::string& method, const std::string& path,
               bool hasRange) const;
  json toJson() const;

  // Kinds that answer in place of the service; the others reshape its answer.
  bool replacesAnswer() const;
};

// Reads one rule; host aliases "site", "gateway", "download", "direct" and "edge" name the
// stand-in's hosts.
bool parseFault(const json& in, const Hosts& hosts, FaultRule& out, std::string& err);

}  // namespace standin
