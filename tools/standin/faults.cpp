/*
 * Turns JSON fault rules into checked FaultRule objects and carries out their effects on a request
 * being answered. A table ties each kind's name to a phase, a validator and an effect. parseFault
 * finds the kind and runs its validator before accepting a rule, which lets effects read required
 * parameters without checking them again. Applying a rule for a phase runs its effect only if the
 * kind belongs to that phase; the effect then writes its outcome into the FaultWork, as a flag, a
 * reply or delivery settings.
 */
#include "faults.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <regex>
#include <strings.h>

#include "crypto.h"
#include "helpers.h"

namespace standin {

namespace {

// --- parameter checks ----------------------------------------------------------------------

bool onlyParams(const json& p, std::initializer_list<const char*> known, std::string& err) {
  // An unknown name is refused rather than ignored, so a misspelt parameter cannot leave a rule
  // running on its defaults.
  for (const auto& [key, value] : p.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
      err = "unknown fault parameter \"" + key + "\"";
      return false;
    }
  }
  return true;
}

// An absent optional key passes and leaves err alone; an absent required one fails with a message.
// Fractions are accepted, so 0.5 passes a minimum of 0. The message prints the minimum as a whole
// number, so give it a whole one.
bool number(const json& p, const char* key, bool required, double min, std::string& err) {
  if (!p.contains(key)) {
    if (required) err = std::string("fault needs \"") + key + "\"";
    return !required;
  }
  if (!p[key].is_number() || p[key].get<double>() < min) {
    err = std::string("fault parameter \"") + key + "\" must be a number of at least " +
          std::to_string(static_cast<int64_t>(min));
    return false;
  }
  return true;
}

// Absent keys are handled as in number, but the value must be a JSON integer: for 100 to 599, 200
// passes while 200.0 and 600 fail. Comparing as 64 bits keeps a value too large for int from
// wrapping into the range.
bool integerIn(const json& p, const char* key, bool required, int lo, int hi, std::string& err) {
  if (!p.contains(key)) {
    if (required) err = std::string("fault needs \"") + key + "\"";
    return !required;
  }
  if (!p[key].is_number_integer() || p[key].get<int64_t>() < lo || p[key].get<int64_t>() > hi) {
    err = std::string("fault parameter \"") + key + "\" must be an integer from " + std::to_string(lo) +
          " to " + std::to_string(hi);
    return false;
  }
  return true;
}

// An absent key passes, and so does an empty string, which redirect and validator give a meaning
// of its own.
bool text(const json& p, const char* key, std::string& err) {
  if (p.contains(key) && !p[key].is_string()) {
    err = std::string("fault parameter \"") + key + "\" must be a string";
    return false;
  }
  return true;
}

bool noParams(const json& p, std::string& err) { return onlyParams(p, {}, err); }

// The chain stops at the first failed check, so err describes the first problem found.
bool validateStall(const json& p, std::string& err) {
  return onlyParams(p, {"after", "seconds"}, err) && number(p, "after", false, 0, err) &&
         number(p, "seconds", false, 0, err);
}
bool validateClose(const json& p, std::string& err) {
  return onlyParams(p, {"after"}, err) && number(p, "after", false, 0, err);
}
bool validateContentRange(const json& p, std::string& err) {
  return onlyParams(p, {"value"}, err) && text(p, "value", err);
}
// html and json: an optional status and a body of the test's choosing.
bool validateBodyAnswer(const json& p, std::string& err) {
  // "body" is allowed but not type-checked, because chosenBody accepts any JSON value.
  return onlyParams(p, {"status", "body", "content_type"}, err) && integerIn(p, "status", false, 100, 599, err) &&
         text(p, "content_type", err);
}
bool validateRedirect(const json& p, std::string& err) {
  return onlyParams(p, {"status", "location"}, err) && integerIn(p, "status", false, 300, 399, err) &&
         text(p, "location", err);
}
bool validateStatus(const json& p, std::string& err) {
  return onlyParams(p, {"status", "body", "content_type"}, err) && integerIn(p, "status", true, 100, 599, err) &&
         text(p, "content_type", err);
}
// The minimum of 1 matters because slow converts the rate to an integer: 1.5 becomes 1, and a zero
// rate never reaches the delivery settings.
bool validateSlow(const json& p, std::string& err) {
  return onlyParams(p, {"rate"}, err) && number(p, "rate", true, 1, err);
}
bool validateLong(const json& p, std::string& err) {
  return onlyParams(p, {"extra"}, err) && number(p, "extra", false, 0, err);
}
bool validateValidator(const json& p, std::string& err) {
  return onlyParams(p, {"etag", "last_modified"}, err) && text(p, "etag", err) && text(p, "last_modified", err);
}
bool validateDelay(const json& p, std::string& err) {
  return onlyParams(p, {"seconds"}, err) && number(p, "seconds", true, 0, err);
}

// --- effects -------------------------------------------------------------------------------

// The rule's "body" (text as given, anything else as JSON) and "content_type", if any.
bool chosenBody(const json& p, Reply& r) {
  // Without a body the reply is left untouched and false tells the caller to keep its default
  // answer.
  if (!p.contains("body")) return false;
  if (p["body"].is_string()) {
    r.body = p["body"].get<std::string>();
  } else {
    r.body = dumpJson(p["body"]);
    r.contentType = "application/json";
  }
  // Set last, so a given content type also overrides the JSON one chosen above.
  if (p.contains("content_type")) r.contentType = p["content_type"].get<std::string>();
  return true;
}

void delay(const json& p, FaultWork& w) { w.delaySeconds = p["seconds"].get<double>(); }

void drop(const json&, FaultWork& w) { w.drop = true; }

void ignoreRange(const json&, FaultWork& w) { w.ignoreRange = true; }

// Replaces the whole reply. The status defaults to 200 although the page speaks of a 502, so a
// client has to look past the status to notice the failure.
void html(const json& p, FaultWork& w) {
  w.reply = htmlReply(p.value("status", 200),
                      "<!doctype html><html><head><title>502 Bad Gateway</title></head>"
                      "<body><h1>Service temporarily unavailable</h1></body></html>\n");
  chosenBody(p, w.reply);
}

// As with html, the default status is 200 and the trouble shows only in the body.
void jsonBody(const json& p, FaultWork& w) {
  w.reply = jsonReply(p.value("status", 200), json{{"code", 50300}, {"message", "service busy"}});
  chosenBody(p, w.reply);
}

void redirect(const json& p, FaultWork& w) {
  w.reply = textReply(p.value("status", 302), "moved\n");
  std::string location = p.value("location", std::string());
  // An absent or empty location sends the client to another host with the same target: a request
  // to the web site goes to the download host, and one to any other site goes to the web site's
  // host.
  if (location.empty())
    location = "https://" + (w.site == Site::Web ? w.hosts.download : w.hosts.site) + w.request.target;
  w.reply.setHeader("Location", location);
}

void status(const json& p, FaultWork& w) {
  const int code = p["status"].get<int>();
  Reply r;
  r.status = code;
  // The default body follows the form of the site asked: an API error for gateway paths under
  // kToolsPrefix, an "error" object for other gateway paths, and a line of plain text elsewhere. A
  // chosen body takes the place of all three.
  if (!chosenBody(p, r)) {
    if (w.site == Site::Gateway && w.request.path.starts_with(kToolsPrefix)) {
      r = apiError(code, code, statusText(code));
    } else if (w.site == Site::Gateway) {
      r = jsonReply(code, json{{"error", {{"message", statusText(code)}, {"type", "stand-in fault"}}}});
    } else {
      r = textReply(code, std::to_string(code) + " " + statusText(code) + "\n");
    }
  }
  w.reply = std::move(r);
}

// Works on the reply already in w, unlike the answer effects above, which replace it.
void contentRange(const json& p, FaultWork& w) {
  Reply& reply = w.reply;
  std::string value;
  if (p.contains("value")) {
    value = p["value"].get<std::string>();
  } else {
    // The same range with a total one byte too large: wrong for an exact check and for a
    // size comparison alike.
    std::string current;
    for (const auto& [n, v] : reply.headers)
      if (lower(n) == "content-range") current = v;
    // The groups are first byte, last byte and total: "bytes 0-99/500" becomes "bytes 0-99/501". A
    // header that is missing or has another form, such as a total of "*", falls back to the
    // reply's length: 100 bytes give "bytes 0-99/101", an empty reply "bytes 0-0/1". Being static,
    // the pattern is compiled once.
    static const std::regex cr(R"(^bytes (\d+)-(\d+)/(\d+)$)");
    std::smatch m;
    if (std::regex_match(current, m, cr))
      value = "bytes " + m[1].str() + "-" + m[2].str() + "/" + std::to_string(std::stoull(m[3].str()) + 1);
    else if (reply.length() > 0)
      value = "bytes 0-" + std::to_string(reply.length() - 1) + "/" + std::to_string(reply.length() + 1);
    else
      value = "bytes 0-0/1";
  }
  reply.setHeader("Content-Range", value);
}

void gzipBody(const json&, FaultWork& w) {
  Reply& reply = w.reply;
  // The content must be read before filePath is cleared. For a file, only the part this reply
  // would send is compressed, not the whole file.
  std::string plain = reply.fromFile() ? readFile(reply.filePath, reply.fileOffset, reply.fileLength) : reply.body;
  reply.filePath.clear();
  reply.body = gzip(plain);
  reply.setHeader("Content-Encoding", "gzip");
}

// Another version's validators on the answer, or none: "etag" and "last_modified" replace
// those headers (an empty text removes one, an absent member leaves it); a rule with
// neither removes both.
void validator(const json& p, FaultWork& w) {
  const bool both = !p.contains("etag") && !p.contains("last_modified");
  auto set = [&](const char* header, const char* member) {
    // With {"etag": ""} the ETag goes and Last-Modified stays; with no parameters, both is true
    // and the two headers are removed.
    if (!both && !p.contains(member)) return;
    auto& hs = w.reply.headers;
    // Old entries go first, whatever their letter case, so a new value never stands beside an old
    // one. When the value is empty, this removal is the whole effect.
    hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const auto& h) { return lower(h.first) == lower(header); }),
             hs.end());
    std::string value = p.value(member, std::string());
    if (!value.empty()) w.reply.setHeader(header, value);
  };
  set("ETag", "etag");
  set("Last-Modified", "last_modified");
}

// Only records the settings; nothing waits here. A rule without parameters stalls after 0 for 300
// seconds.
void stall(const json& p, FaultWork& w) {
  w.delivery.stallAfter = p.value("after", uint64_t{0});
  w.delivery.stallSeconds = p.value("seconds", 300.0);
}

void closeEarly(const json& p, FaultWork& w) { w.delivery.closeAfter = p.value("after", uint64_t{0}); }

void slow(const json& p, FaultWork& w) { w.delivery.rate = p["rate"].get<uint64_t>(); }

void longer(const json& p, FaultWork& w) { w.delivery.extra = p.value("extra", uint64_t{1024}); }

// A new row is enough to make a kind known to parseFault and faultKinds. Its name must be unique,
// since the lookup returns the first match, and its validator must require whatever the effect
// reads without a default. Reshape rows need a reply that has already been built.
constexpr std::array kinds{
    FaultKind{"delay", FaultPhase::Request, validateDelay, delay},
    FaultKind{"drop", FaultPhase::Request, noParams, drop},
    FaultKind{"ignore_range", FaultPhase::Route, noParams, ignoreRange},
    FaultKind{"html", FaultPhase::Answer, validateBodyAnswer, html},
    FaultKind{"json", FaultPhase::Answer, validateBodyAnswer, jsonBody},
    FaultKind{"redirect", FaultPhase::Answer, validateRedirect, redirect},
    FaultKind{"status", FaultPhase::Answer, validateStatus, status},
    FaultKind{"content_range", FaultPhase::Reshape, validateContentRange, contentRange},
    FaultKind{"gzip", FaultPhase::Reshape, noParams, gzipBody},
    FaultKind{"validator", FaultPhase::Reshape, validateValidator, validator},
    FaultKind{"stall", FaultPhase::Delivery, validateStall, stall},
    FaultKind{"close", FaultPhase::Delivery, validateClose, closeEarly},
    FaultKind{"slow", FaultPhase::Delivery, validateSlow, slow},
    FaultKind{"long", FaultPhase::Delivery, validateLong, longer},
};

}  // namespace

// The comparison is exact, and the first match wins if two roles share a host name. Three host
// roles count as the download site.
Site siteOf(const Hosts& hosts, const std::string& host) {
  if (host == hosts.site) return Site::Web;
  if (host == hosts.gateway) return Site::Gateway;
  if (host == hosts.download || host == hosts.direct || host == hosts.edge) return Site::Download;
  return Site::Unknown;
}

std::span<const FaultKind> faultKinds() { return kinds; }

// The result points into a static table, so a rule can keep it for the life of the program. An
// unknown name gives null.
const FaultKind* findFaultKind(std::string_view name) {
  for (const FaultKind& k : kinds)
    if (k.name == name) return &k;
  return nullptr;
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

// A caller can offer a rule at each phase in turn; it acts at its own phase and does nothing at
// the others, or at any if it has no kind.
void FaultRule::apply(FaultPhase phase, FaultWork& work) const {
  if (kind && kind->phase == phase) kind->effect(params, work);
}

json FaultRule::toJson() const {
  json j = {{"id", id},     {"host", host}, {"path", path},   {"range", range},
            {"kind", kind ? std::string(kind->name) : ""}, {"skip", skip}, {"times", times}, {"seen", seen},
            {"hits", hits}};
  if (!method.empty()) j["method"] = method;
  // Parameters are written beside the rule's own fields, the flat form parseFault reads. The
  // output is not valid input as it stands, because "id", "seen" and "hits" would be taken for
  // parameters and refused.
  for (const auto& [k, v] : params.items()) j[k] = v;
  return j;
}

// The rule is built in a local and moved to out only after the last check, so a refused one leaves
// out as it was and err gives the reason.
bool parseFault(const json& in, const Hosts& hosts, FaultRule& out, std::string& err) {
  if (!in.is_object()) {
    err = "a fault is a JSON object";
    return false;
  }
  FaultRule r;
  static const std::array<std::string, 7> ruleKeys{"host", "path", "method", "range",
                                                   "kind", "skip", "times"};
  // Any key that is not a rule key is kept as a parameter; whether it is a known one is decided
  // later by the kind's validator.
  for (const auto& [key, value] : in.items()) {
    if (std::find(ruleKeys.begin(), ruleKeys.end(), key) == ruleKeys.end()) r.params[key] = value;
  }
  std::string kind;
  // A missing "kind" makes at() throw, and a value of the wrong type, such as "skip": "two", makes
  // the conversion throw. Both come back as err instead of leaving the function as exceptions.
  try {
    kind = in.at("kind").get<std::string>();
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

  // Role names are replaced by the configured hosts here, so matches compares real host names and
  // toJson shows them. Any other text, "*" included, is kept as given.
  if (r.host == "site") r.host = hosts.site;
  else if (r.host == "gateway") r.host = hosts.gateway;
  else if (r.host == "download") r.host = hosts.download;
  else if (r.host == "direct") r.host = hosts.direct;
  else if (r.host == "edge") r.host = hosts.edge;

  r.kind = findFaultKind(kind);
  if (!r.kind) {
    err = "unknown fault kind \"" + kind + "\"";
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
  // Runs last because it needs the kind found above. The effects rely on it: delay, for one, reads
  // "seconds" without checking that it is there.
  if (!r.kind->validate(r.params, err)) {
    if (err.empty()) err = "fault \"" + kind + "\" has an invalid parameter";
    return false;
  }
  out = std::move(r);
  return true;
}

}  // namespace standin
