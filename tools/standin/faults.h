// Faults a test injects per host and path: each rule names which requests it catches and
// what goes wrong with their answers. Every kind of fault is one row of a table (name,
// phase, parameter check, effect); the service runs a rule's effect at its phase and knows
// no kind by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <httplib.h>

#include "reply.h"

namespace standin {

struct Hosts {
  std::string site, gateway, download, direct, edge;
};

// Which of the stand-in's sites a host name belongs to.
enum class Site { Web, Gateway, Download, Unknown };
Site siteOf(const Hosts& hosts, const std::string& host);

// When, while one request is answered, a fault acts.
enum class FaultPhase {
  Request,   // before the service looks at the request: wait, or drop the connection
  Route,     // changes how the service answers (a range request answered whole)
  Answer,    // answers in the service's place
  Reshape,   // changes the service's (or the fault's) answer
  Delivery,  // changes how the answer's bytes travel
};

// Everything a fault can touch while one request is answered; each phase fills its part.
struct FaultWork {
  FaultWork(const httplib::Request& r, Site s, const Hosts& h) : request(r), site(s), hosts(h) {}

  const httplib::Request& request;
  Site site;
  const Hosts& hosts;

  double delaySeconds = 0;   // Request: nothing happens for this long
  bool drop = false;         // Request: the connection closes instead of an answer
  bool ignoreRange = false;  // Route
  Reply reply;               // Answer sets it; Reshape changes it
  Delivery delivery;         // Delivery
};

struct FaultKind {
  std::string_view name;
  FaultPhase phase;
  // Checks the rule's own parameters (everything but the matching members).
  bool (*validate)(const json& params, std::string& err);
  void (*effect)(const json& params, FaultWork& work);
};

std::span<const FaultKind> faultKinds();
const FaultKind* findFaultKind(std::string_view name);

struct FaultRule {
  int64_t id = 0;
  std::string host = "*";     // a host name, or "*" for all
  std::string path = "*";     // exact path, or a prefix ending in "*"
  std::string method;         // empty: every method
  std::string range = "any";  // "any", "with" (only requests with Range), "without"
  const FaultKind* kind = nullptr;
  json params = json::object();
  int64_t skip = 0;    // let this many matching requests through first
  int64_t times = -1;  // then fault this many of them; -1 = every one
  int64_t seen = 0;
  int64_t hits = 0;

  bool matches(const std::string& host, const std::string& method, const std::string& path,
               bool hasRange) const;
  // Runs the effect when the rule acts in this phase.
  void apply(FaultPhase phase, FaultWork& work) const;
  json toJson() const;
};

// Reads one rule; host aliases "site", "gateway", "download", "direct" and "edge" name the
// stand-in's hosts.
bool parseFault(const json& in, const Hosts& hosts, FaultRule& out, std::string& err);

}  // namespace standin
