#include "faults.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace standin {

namespace {

struct KindInfo {
  const char* name;
  bool replaces;
};

constexpr std::array kinds{
    KindInfo{"stall", false},        KindInfo{"close", false},   KindInfo{"content_range", false},
    KindInfo{"ignore_range", false}, KindInfo{"gzip", false},    KindInfo{"slow", false},
    KindInfo{"long", false},         KindInfo{"delay", false},   KindInfo{"html", true},
    KindInfo{"json", true},          KindInfo{"redirect", true}, KindInfo{"status", true},
};

const KindInfo* findKind(const std::string& name) {
  for (const auto& k : kinds)
    if (name == k.name) return &k;
  return nullptr;
}

bool nonNegative(const json& params, const char* key, bool required, std::string& err) {
  if (!params.contains(key)) {
    if (required) err = std::string("fault needs \"") + key + "\"";
    return !required;
  }
  const json& v = params[key];
  if (!v.is_number() || v.get<double>() < 0) {
    err = std::string("fault parameter \"") + key + "\" must be a non-negative number";
    return false;
  }
  return true;
}

}  // namespace

bool FaultRule::replacesAnswer() const {
  const KindInfo* k = findKind(kind);
  return k && k->replaces;
}

bool FaultRule::matches(const std::string& h, const std::string& m, const std::string& p,
                        bool hasRange) const {
  if (host != "*" && strcasecmp(host.c_str(), h.c_str()) != 0) return false;
  if (!method.empty() && strcasecmp(method.c_str(), m.c_str()) != 0) return false;
  if (range == "with" && !hasRange) return false;
  if (range == "without" && hasRange) return false;
  if (path == "*") return true;
  if (!path.empty() && path.back() == '*') return p.starts_with(path.substr(0, path.size() - 1));
  return p == path;
}

json FaultRule::toJson() const {
  json j = {{"id", id},     {"host", host}, {"path", path},   {"range", range},
            {"kind", kind}, {"skip", skip}, {"times", times}, {"seen", seen},
            {"hits", hits}};
  if (!method.empty()) j["method"] = method;
  for (const auto& [k, v] : params.items()) j[k] = v;
  return j;
}

bool parseFault(const json& in, const Hosts& hosts, FaultRule& out, std::string& err) {
  if (!in.is_object()) {
    err = "a fault is a JSON object";
    return false;
  }
  FaultRule r;
  static const std::array<std::string, 7> ruleKeys{"host", "path", "method", "range",
                                                   "kind", "skip", "times"};
  for (const auto& [key, value] : in.items()) {
    if (std::find(ruleKeys.begin(), ruleKeys.end(), key) == ruleKeys.end()) r.params[key] = value;
  }
  try {
    r.kind = in.at("kind").get<std::string>();
    r.host = in.value("host", std::string("*"));
    r.path = in.value("path", std::string("*"));
    r.method = in.value("method", std::string());
    r.range = in.value("range", std::string("any"));
    r.skip = in.value("skip", int64_t{0});
    r.times = in.value("times", int64_t{-1});
  } catch (const json::exception& e) {
    err = std::string("fault: ") + e.what();
    return false;
  }

  if (r.host == "site") r.host = hosts.site;
  else if (r.host == "gateway") r.host = hosts.gateway;
  else if (r.host == "download") r.host = hosts.download;
  else if (r.host == "direct") r.host = hosts.direct;
  else if (r.host == "edge") r.host = hosts.edge;

  if (!findKind(r.kind)) {
    err = "unknown fault kind \"" + r.kind + "\"";
    return false;
  }
  if (r.range != "any" && r.range != "with" && r.range != "without") {
    err = "fault \"range\" must be any, with or without";
    return false;
  }
  if (r.skip < 0 || r.times < -1) {
    err = "fault \"skip\" must be >= 0 and \"times\" >= -1";
    return false;
  }

  const json& p = r.params;
  bool ok = true;
  if (r.kind == "stall") ok = nonNegative(p, "after", false, err) && nonNegative(p, "seconds", false, err);
  else if (r.kind == "close") ok = nonNegative(p, "after", false, err);
  else if (r.kind == "slow") ok = nonNegative(p, "rate", true, err) && p["rate"].get<double>() >= 1;
  else if (r.kind == "long") ok = nonNegative(p, "extra", false, err);
  else if (r.kind == "delay") ok = nonNegative(p, "seconds", true, err);
  else if (r.kind == "status") {
    ok = p.contains("status") && p["status"].is_number_integer() && p["status"].get<int>() >= 100 &&
         p["status"].get<int>() <= 599;
    if (!ok) err = "fault \"status\" needs a \"status\" between 100 and 599";
  } else if (r.kind == "redirect" && p.contains("status")) {
    ok = p["status"].is_number_integer() && p["status"].get<int>() >= 300 && p["status"].get<int>() <= 399;
    if (!ok) err = "a redirect's \"status\" lies between 300 and 399";
  } else if (r.kind == "content_range" && p.contains("value")) {
    ok = p["value"].is_string();
    if (!ok) err = "\"value\" of content_range is the header text";
  }
  if (!ok) {
    if (err.empty()) err = "fault \"" + r.kind + "\" has an invalid parameter";
    return false;
  }
  out = std::move(r);
  return true;
}

}  // namespace standin
