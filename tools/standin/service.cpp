#include "service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "pages.h"
#include "scenario.h"

namespace standin {

namespace {

constexpr const char* kInstallerPrefix = "/docs/downloads/installers/";
constexpr const char* kChannelPath = "/docs/downloads/installers/codex-runtime/channel/stable.json";
constexpr const char* kFeedPath = "/.well-known/kestrune-gateway-routes.json";
constexpr const char* kToolsPrefix = "/api/v1/tools";
constexpr size_t kLogLimit = 2000;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The host of a Host header, without port, in lower case ("[::1]:443" gives "[::1]").
std::string hostName(const std::string& header) {
  std::string h = header;
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return lower(close == std::string::npos ? h : h.substr(0, close + 1));
  }
  auto colon = h.rfind(':');
  if (colon != std::string::npos) h.resize(colon);
  return lower(h);
}

// The gateway's envelope for anything but success.
Reply apiError(int status, int code, const std::string& message) {
  return jsonReply(status, json{{"code", code}, {"message", message}});
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Status";
  }
}

Reply envelope(const json& data) { return jsonReply(200, json{{"code", 0}, {"data", data}}); }

Reply methodNotAllowed(const char* allow) {
  Reply r = textReply(405, "method not allowed\n");
  r.setHeader("Allow", allow);
  return r;
}

bool isGet(const httplib::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

json parseBody(const httplib::Request& req) {
  return json::parse(req.body, nullptr, /*allow_exceptions=*/false);
}

bool stringMember(const json& obj, const char* key, std::string& out) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return false;
  out = obj[key].get<std::string>();
  return true;
}

bool isBase64UrlId(const std::string& s) {
  static const std::regex pattern("^[A-Za-z0-9_-]{43}$");
  return std::regex_match(s, pattern);
}

// RFC 7636: 43 to 128 characters of the unreserved set.
bool isVerifier(const std::string& s) {
  static const std::regex pattern("^[A-Za-z0-9._~-]{43,128}$");
  return std::regex_match(s, pattern);
}

// A decimal number of at most 18 digits, or nothing.
std::optional<int64_t> decimal(const std::string& s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
  return std::stoll(s);
}

// One byte range of a Range header. Returns false when the header is not a single
// well-formed byte range; such a header is ignored and the whole file sent.
bool parseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last,
                bool& satisfiable) {
  static const std::regex pattern(R"(^\s*bytes\s*=\s*(\d*)-(\d*)\s*$)");
  std::smatch m;
  if (!std::regex_match(header, m, pattern)) return false;
  auto a = decimal(m[1].str());
  auto b = decimal(m[2].str());
  if (!a && !b) return false;
  satisfiable = true;
  if (!a) {  // suffix: the last b bytes
    if (*b == 0 || size == 0) {
      satisfiable = false;
      return true;
    }
    first = size - std::min<uint64_t>(*b, size);
    last = size - 1;
    return true;
  }
  if (b && *b < *a) return false;
  if (static_cast<uint64_t>(*a) >= size) {
    satisfiable = false;
    return true;
  }
  first = static_cast<uint64_t>(*a);
  last = b ? std::min<uint64_t>(*b, size - 1) : size - 1;
  return true;
}

bool validSegment(const std::string& seg) {
  return !seg.empty() && seg != "." && seg != ".." &&
         seg.find_first_of(std::string("\\\0", 2)) == std::string::npos;
}

bool sleepUnlessStopping(double seconds, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < until) {
    if (stopping.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string readFile(const std::string& path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string data(length, '\0');
  in.read(data.data(), static_cast<std::streamsize>(length));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace

Service::Service(Options options, Signer channelKey, Signer feedKey)
    : opt_(std::move(options)), channelKey_(channelKey), feedKey_(feedKey) {
  reset();
}

void Service::reset() {
  std::lock_guard lock(mu_);
  scenario_ = defaultScenario();
  std::string err;
  completeScenario(scenario_, err);
  pending_.clear();
  pendingOrder_.clear();
  tokens_.clear();
  faults_.clear();
  phoneFailures_ = 0;
  log_.clear();
}

Service::Site Service::siteOf(const std::string& host) const {
  if (host == opt_.hosts.site) return Site::Web;
  if (host == opt_.hosts.gateway) return Site::Gateway;
  if (host == opt_.hosts.download || host == opt_.hosts.direct || host == opt_.hosts.edge)
    return Site::Download;
  return Site::Unknown;
}

// --- the HTTPS side --------------------------------------------------------------------

void Service::serve(const httplib::Request& creq, httplib::Response& res) {
  // After this handler the library would cut the parsed byte ranges out of the answer and
  // compress text for a client that accepts gzip. The stand-in decides both itself (its
  // faults depend on it), so the two are taken out of the library's view. The request
  // object is the library's own non-const local; only its const view is handed here.
  auto& req = const_cast<httplib::Request&>(creq);
  const std::string range = req.get_header_value("Range");
  json headers = json::object();
  for (const auto& [name, value] : req.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    headers[name] = headers.contains(name) ? headers[name].get<std::string>() + ", " + value : value;
  }
  req.ranges.clear();
  req.headers.erase("Accept-Encoding");

  const std::string host = hostName(req.get_header_value("Host"));
  const Site site = siteOf(host);

  std::optional<FaultRule> fault;
  {
    std::lock_guard lock(mu_);
    for (FaultRule& f : faults_) {
      if (!f.matches(host, req.method, req.path, !range.empty())) continue;
      if (++f.seen <= f.skip) continue;
      if (f.times >= 0 && f.hits >= f.times) continue;
      ++f.hits;
      fault = f;
      break;
    }
  }

  if (fault && fault->kind == "delay") sleepUnlessStopping(fault->params["seconds"].get<double>(), stopping_);

  Reply reply = fault && fault->replacesAnswer()
                    ? faultAnswer(*fault, req, site)
                    : route(site, req, range, fault && fault->kind == "ignore_range");

  if (fault && fault->kind == "content_range") {
    std::string value;
    if (fault->params.contains("value")) {
      value = fault->params["value"].get<std::string>();
    } else {
      // The same range with a total one byte too large: wrong for an exact check and for
      // a size comparison alike.
      std::string current;
      for (const auto& [n, v] : reply.headers)
        if (lower(n) == "content-range") current = v;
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
  if (fault && fault->kind == "gzip") {
    std::string plain = reply.fromFile() ? readFile(reply.filePath, reply.fileOffset, reply.fileLength)
                                         : reply.body;
    reply.filePath.clear();
    reply.body = gzip(plain);
    reply.setHeader("Content-Encoding", "gzip");
  }

  const Delivery delivery = deliveryFor(fault ? &*fault : nullptr);
  {
    std::lock_guard lock(mu_);
    json entry = {{"seq", nextLogSeq_++},
                  {"time", std::chrono::duration<double>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count()},
                  {"host", host},
                  {"method", req.method},
                  {"target", req.target},
                  {"path", req.path},
                  {"headers", headers},
                  {"status", reply.status},
                  {"length", reply.length()}};
    if (!req.body.empty() && req.body.size() <= 65536) entry["body"] = req.body;
    if (fault) entry["fault"] = {{"id", fault->id}, {"kind", fault->kind}};
    log_.push_back(std::move(entry));
    while (log_.size() > kLogLimit) log_.pop_front();
  }
  if (!opt_.quiet)
    std::fprintf(stderr, "standin: %s %s%s -> %d%s%s\n", req.method.c_str(), host.c_str(),
                 req.target.c_str(), reply.status, fault ? " fault=" : "",
                 fault ? fault->kind.c_str() : "");

  send(res, reply, delivery, stopping_);
}

Delivery Service::deliveryFor(const FaultRule* f) const {
  Delivery d;
  if (!f) return d;
  const json& p = f->params;
  if (f->kind == "stall") {
    d.stallAfter = p.value("after", uint64_t{0});
    d.stallSeconds = p.value("seconds", 300.0);
  } else if (f->kind == "close") {
    d.closeAfter = p.value("after", uint64_t{0});
  } else if (f->kind == "slow") {
    d.rate = p["rate"].get<uint64_t>();
  } else if (f->kind == "long") {
    d.extra = p.value("extra", uint64_t{1024});
  }
  return d;
}

Reply Service::faultAnswer(const FaultRule& f, const httplib::Request& req, Site site) {
  const json& p = f.params;
  auto bodyParam = [&](Reply& r) {
    if (!p.contains("body")) return false;
    if (p["body"].is_string()) {
      r.body = p["body"].get<std::string>();
    } else {
      r.body = dumpJson(p["body"]);
      r.contentType = "application/json";
    }
    if (p.contains("content_type") && p["content_type"].is_string())
      r.contentType = p["content_type"].get<std::string>();
    return true;
  };

  if (f.kind == "html") {
    Reply r = htmlReply(p.value("status", 200),
                        "<!doctype html><html><head><title>502 Bad Gateway</title></head>"
                        "<body><h1>Service temporarily unavailable</h1></body></html>\n");
    bodyParam(r);
    return r;
  }
  if (f.kind == "json") {
    Reply r = jsonReply(p.value("status", 200), json{{"code", 50300}, {"message", "service busy"}});
    bodyParam(r);
    return r;
  }
  if (f.kind == "redirect") {
    Reply r = textReply(p.value("status", 302), "moved\n");
    std::string location = p.value("location", std::string());
    if (location.empty())
      location = (site == Site::Web ? "https://" + opt_.hosts.download : opt_.siteOrigin) + req.target;
    r.setHeader("Location", location);
    return r;
  }
  // "status"
  const int status = p["status"].get<int>();
  Reply r;
  r.status = status;
  if (!bodyParam(r)) {
    if (site == Site::Gateway && req.path.starts_with(kToolsPrefix)) {
      r = apiError(status, status, statusText(status));
    } else if (site == Site::Gateway) {
      r = jsonReply(status, json{{"error", {{"message", statusText(status)},
                                            {"type", "stand-in fault"}}}});
    } else {
      r = textReply(status, std::to_string(status) + " " + statusText(status) + "\n");
    }
  }
  return r;
}

Reply Service::route(Site site, const httplib::Request& req, const std::string& range,
                     bool ignoreRange) {
  const std::string& path = req.path;
  if (site == Site::Unknown) return textReply(421, "this server does not serve that host\n");

  if (site == Site::Web && path == kChannelPath) return isGet(req) ? channel() : methodNotAllowed("GET, HEAD");
  if (site != Site::Gateway && path.starts_with(kInstallerPrefix))
    return isGet(req) ? installer(path.substr(std::string_view(kInstallerPrefix).size()), range, ignoreRange)
                      : methodNotAllowed("GET, HEAD");
  if (site == Site::Download) return textReply(404, "not found\n");

  if (site == Site::Web) {
    if (path == "/") return isGet(req) ? htmlReply(200, homePage(opt_.siteOrigin)) : methodNotAllowed("GET, HEAD");
    if (path == kFeedPath) return isGet(req) ? routeFeed() : methodNotAllowed("GET, HEAD");
    if (path == "/auth/cli/phone") return req.method == "POST" ? phone(req) : methodNotAllowed("POST");
    if (path == "/tool-connect" || path == "/tool-authorize") {
      if (isGet(req)) return connectPage(req);
      if (req.method == "POST") return connectDecision(req);
      return methodNotAllowed("GET, HEAD, POST");
    }
    static const std::string scanPrefix = "/auth/qr/tool/";
    if (path.starts_with(scanPrefix)) {
      std::string id = path.substr(scanPrefix.size());
      if (isGet(req)) return scanPage(id);
      if (req.method == "POST") return scanDecision(req, id);
      return methodNotAllowed("GET, HEAD, POST");
    }
    return htmlReply(404, resultPage("unknown", "页面不存在", false));
  }

  // The gateway.
  if (path == "/v1/models") return isGet(req) ? models(req) : methodNotAllowed("GET, HEAD");
  if (path.starts_with(kToolsPrefix)) {
    const std::string sub = path.substr(std::string_view(kToolsPrefix).size());
    if (sub == "/auth/start") return req.method == "POST" ? authStart(req) : methodNotAllowed("POST");
    if (sub == "/auth/exchange") return req.method == "POST" ? authExchange(req) : methodNotAllowed("POST");
    if (sub == "/keys") return isGet(req) ? keyList(req) : methodNotAllowed("GET, HEAD");
    static const std::regex use(R"(^/keys/([^/]+)/use$)");
    std::smatch m;
    if (std::regex_match(sub, m, use)) return req.method == "POST" ? keyUse(req, m[1].str()) : methodNotAllowed("POST");
    return apiError(404, 404, "not found");
  }
  return jsonReply(404, json{{"error", {{"message", "not found"}, {"type", "invalid_request_error"}}}});
}

// --- installers, channel and route feed ------------------------------------------------

bool Service::fileFacts(const std::string& path, uint64_t& size, std::string& sha256) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(factsMu_);
    auto it = facts_.find(path);
    if (it != facts_.end() && it->second.mtimeNs == mtime && it->second.size == static_cast<uint64_t>(st.st_size)) {
      size = it->second.size;
      sha256 = it->second.sha256;
      return true;
    }
  }
  std::string data = readFile(path, 0, static_cast<uint64_t>(st.st_size));
  if (data.size() != static_cast<uint64_t>(st.st_size)) return false;
  Facts f{mtime, data.size(), sha256Hex(data)};
  std::lock_guard lock(factsMu_);
  facts_[path] = f;
  size = f.size;
  sha256 = f.sha256;
  return true;
}

Reply Service::installer(const std::string& rel, const std::string& range, bool ignoreRange) {
  std::stringstream parts(rel);
  std::string seg;
  size_t count = 0;
  while (std::getline(parts, seg, '/')) {
    if (!validSegment(seg)) return textReply(404, "not found\n");
    ++count;
  }
  if (count == 0 || rel.back() == '/') return textReply(404, "not found\n");

  const std::string file = opt_.dataDir + "/installers/" + rel;
  uint64_t size = 0;
  std::string digest;
  if (!fileFacts(file, size, digest)) return textReply(404, "not found\n");

  Reply r;
  r.contentType = "application/octet-stream";
  r.filePath = file;
  r.setHeader("Accept-Ranges", "bytes");
  r.setHeader("ETag", "\"" + digest.substr(0, 32) + "\"");

  uint64_t first = 0, last = 0;
  bool satisfiable = true;
  if (!range.empty() && !ignoreRange && parseRange(range, size, first, last, satisfiable)) {
    if (!satisfiable) {
      Reply bad = textReply(416, "range not satisfiable\n");
      bad.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return bad;
    }
    r.status = 206;
    r.fileOffset = first;
    r.fileLength = last - first + 1;
    r.setHeader("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    return r;
  }
  r.status = 200;
  r.fileOffset = 0;
  r.fileLength = size;
  return r;
}

Reply Service::channel() {
  json ch;
  {
    std::lock_guard lock(mu_);
    ch = scenario_["channel"];
  }
  const std::string version =
      ch.contains("version") && ch["version"].is_string() ? ch["version"].get<std::string>() : opt_.channelVersion;
  const std::string name = "codex-package-" + opt_.target + ".tar.gz";
  const std::string rel = "codex-runtime/" + version + "/" + name;
  uint64_t size = 0;
  std::string digest;
  if (!fileFacts(opt_.dataDir + "/installers/" + rel, size, digest))
    return textReply(500, "the data directory has no package " + rel + "\n");

  json asset = {{"platform", opt_.platform}, {"version", version}, {"name", name},
                {"url", opt_.siteOrigin + kInstallerPrefix + rel}, {"sha256", digest},
                {"size", size}};
  const int64_t published = ch.contains("published_at") && ch["published_at"].is_number_integer()
                                ? ch["published_at"].get<int64_t>()
                                : unixNow() + ch["published_offset"].get<int64_t>();
  json payloadJson = {{"schema", ch["schema"]},
                      {"published_at", published},
                      {"assets", {{opt_.platform, asset}}}};
  if (ch.contains("assets_patch") && ch["assets_patch"].is_object())
    payloadJson["assets"].merge_patch(ch["assets_patch"]);
  const std::string payload =
      ch.contains("payload") && ch["payload"].is_string() ? ch["payload"].get<std::string>() : dumpJson(payloadJson);

  std::string signature = channelKey_.sign(payload);
  if (ch["corrupt_signature"].get<bool>()) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  return jsonReply(200, json{{"payload", base64Std(payload)}, {"signature", base64Std(signature)}});
}

Reply Service::routeFeed() {
  json f;
  {
    std::lock_guard lock(mu_);
    f = scenario_["feed"];
  }
  const int64_t issued = unixNow() + f["issued_offset"].get<int64_t>();
  json payloadJson = {{"version", f["version"]},
                      {"issued_at", issued},
                      {"expires_at", issued + f["lifetime"].get<int64_t>()},
                      {"addresses", f["addresses"]}};
  const std::string payload =
      f.contains("payload") && f["payload"].is_string() ? f["payload"].get<std::string>() : dumpJson(payloadJson);
  std::string signature = feedKey_.sign(payload);
  if (f["corrupt_signature"].get<bool>()) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  return jsonReply(200, json{{"payload", base64Url(payload)}, {"signature", base64Url(signature)}});
}

// --- tool authorization ------------------------------------------------------------------

Service::Pending* Service::findPending(const std::string& id) {
  auto it = pending_.find(id);
  return it == pending_.end() ? nullptr : &it->second;
}

bool Service::expired(const Pending& p) const { return SysClock::now() >= p.expires; }

json Service::pendingJson(const Pending& p) const {
  auto toUnix = [](SysClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  return json{{"request_id", p.id},
              {"user_code", p.userCode},
              {"client_id", p.clientId},
              {"mode", p.phoneMode ? "phone" : "browser"},
              {"open_app", p.openApp},
              {"state", expired(p) && p.state == "pending" ? "expired" : p.state},
              {"phone_confirmed", p.phoneConfirmed},
              {"waiting_polls", p.waitingPolls},
              {"created_at", toUnix(p.created)},
              {"expires_at", toUnix(p.expires)},
              {"login_headers", p.loginHeaders}};
}

Reply Service::authStart(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string clientId, scope, method, challenge, approval;
  if (!stringMember(body, "client_id", clientId) || clientId.empty())
    return apiError(400, 40001, "client_id is required");
  if (!stringMember(body, "scope", scope) || scope != "configure")
    return apiError(400, 40002, "scope must be configure");
  if (!stringMember(body, "code_challenge_method", method) || method != "S256")
    return apiError(400, 40003, "code_challenge_method must be S256");
  if (!stringMember(body, "code_challenge", challenge) || !isBase64UrlId(challenge))
    return apiError(400, 40004, "code_challenge must be 43 characters of base64url");
  const bool phoneMode = body.contains("approval_method");
  if (phoneMode && (!stringMember(body, "approval_method", approval) || approval != "phone-password"))
    return apiError(400, 40005, "approval_method must be phone-password");
  bool openApp = false;
  if (body.contains("open_app")) {
    if (!body["open_app"].is_boolean()) return apiError(400, 40006, "open_app must be a boolean");
    openApp = body["open_app"].get<bool>();
  }

  std::lock_guard lock(mu_);
  const json& auth = scenario_["auth"];
  Pending p;
  p.id = randomBase64Url(32);
  p.userCode = randomBase32(8);
  p.challenge = challenge;
  p.clientId = clientId;
  p.phoneMode = phoneMode;
  p.openApp = openApp;
  p.created = SysClock::now();
  const int64_t expiresIn = auth["expires_in"].get<int64_t>();
  p.expires = p.created + std::chrono::seconds(std::max<int64_t>(expiresIn, 0));
  p.lastPoll = SteadyClock::now();
  for (const char* h : {"X-Kestrune-Time-Zone", "X-Kestrune-Login-Device"})
    if (req.has_header(h)) p.loginHeaders[h] = req.get_header_value(h);

  json data = {{"request_id", p.id},
               {"user_code", p.userCode},
               {"authorize_path", "/tool-authorize?request=" + p.id},
               {"expires_in", expiresIn},
               {"interval", auth["interval"]}};
  if (auth.contains("start_patch") && auth["start_patch"].is_object()) data.merge_patch(auth["start_patch"]);

  pendingOrder_.push_back(p.id);
  pending_.emplace(p.id, std::move(p));
  return envelope(data);
}

Reply Service::authExchange(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string id, verifier;
  if (!stringMember(body, "request_id", id) || !stringMember(body, "code_verifier", verifier))
    return apiError(400, 40010, "request_id and code_verifier are required");

  std::lock_guard lock(mu_);
  json& auth = scenario_["auth"];
  Pending* p = findPending(id);
  if (!p || p->state == "used" || expired(*p)) return apiError(401, 40100, "authorization expired or already used");
  if (!isVerifier(verifier) || sha256Base64Url(verifier) != p->challenge)
    return apiError(400, 40011, "code_verifier does not match the code_challenge");

  const auto now = SteadyClock::now();
  const auto sinceLast = now - p->lastPoll;
  p->lastPoll = now;
  if (auth["slow_down_polls"].get<int64_t>() > 0) {
    auth["slow_down_polls"] = auth["slow_down_polls"].get<int64_t>() - 1;
    return apiError(429, 42900, "slow down");
  }
  // Half a second of grace: the client measures its interval from its own clock.
  const auto interval = std::chrono::seconds(std::max<int64_t>(auth["interval"].get<int64_t>(), 0));
  if (auth["enforce_interval"].get<bool>() && sinceLast + std::chrono::milliseconds(500) < interval)
    return apiError(429, 42900, "slow down");

  if (p->state == "pending") {
    auto reached = [&](const char* key) {
      return auth.contains(key) && auth[key].is_number_integer() && p->waitingPolls >= auth[key].get<int64_t>();
    };
    // A phone-mode request waits for the account check on the site before the App can
    // confirm it.
    const bool appCanConfirm = !p->phoneMode || p->phoneConfirmed;
    if (reached("auto_refuse_after_polls") && appCanConfirm) p->state = "refused";
    else if (reached("auto_approve_after_polls") && appCanConfirm) p->state = "approved";
  }
  if (p->state == "refused") return apiError(403, 40300, "authorization refused");
  if (p->state == "pending") {
    ++p->waitingPolls;
    return apiError(409, 40900, "authorization pending");
  }

  // Approved: one token, and the request is spent.
  p->state = "used";
  const std::string token = randomBase64Url(32);
  const int64_t ttl = auth["token_ttl"].get<int64_t>();
  tokens_[token] = Token{p->id, SysClock::now() + std::chrono::seconds(ttl)};
  json data = {{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", ttl}};
  if (auth.contains("exchange_patch") && auth["exchange_patch"].is_object())
    data.merge_patch(auth["exchange_patch"]);
  return envelope(data);
}

bool Service::bearerValid(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  if (!h.starts_with("Bearer ")) return false;
  auto it = tokens_.find(h.substr(7));
  return it != tokens_.end() && SysClock::now() < it->second.expires;
}

Reply Service::keyList(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  if (!bearerValid(req)) return apiError(401, 40101, "access token invalid or expired");
  auto page = decimal(req.get_param_value("page"));
  auto size = req.has_param("page_size") ? decimal(req.get_param_value("page_size")) : std::optional<int64_t>(20);
  if (!page || *page < 1) return apiError(400, 40020, "page must be a positive integer");
  if (!size || *size < 1 || *size > 100) return apiError(400, 40021, "page_size must be 1 to 100");

  const json& keys = scenario_["keys"];
  const int64_t total = static_cast<int64_t>(keys.size());
  const int64_t pages = std::max<int64_t>(1, (total + *size - 1) / *size);
  json items = json::array();
  for (int64_t i = (*page - 1) * *size; i < std::min(total, *page * *size); ++i) items.push_back(keyRow(keys[i]));
  return envelope(json{{"items", items}, {"page", *page}, {"pages", pages}, {"page_size", *size}, {"total", total}});
}

Reply Service::keyUse(const httplib::Request& req, const std::string& id) {
  std::lock_guard lock(mu_);
  if (!bearerValid(req)) return apiError(401, 40101, "access token invalid or expired");
  for (const json& k : scenario_["keys"]) {
    if (keyIdText(k) != id) continue;
    if (!k.value("selectable", false)) return apiError(403, 40301, "this key cannot be used by tools");
    return envelope(json{{"key", k["secret"]}});
  }
  return apiError(404, 40400, "no such key");
}

Reply Service::models(const httplib::Request& req) {
  auto openaiError = [](int status, const char* message, const char* code) {
    return jsonReply(status, json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", code}}}});
  };
  const std::string h = req.get_header_value("Authorization");
  std::lock_guard lock(mu_);
  const json* key = nullptr;
  if (h.starts_with("Bearer ")) {
    const std::string secret = h.substr(7);
    for (const json& k : scenario_["keys"])
      if (k["secret"] == secret) key = &k;
  }
  if (!key) return openaiError(401, "Incorrect API key provided", "invalid_api_key");
  if (key->contains("models_status")) {
    const int status = (*key)["models_status"].get<int>();
    return openaiError(status, statusText(status), "stand-in");
  }
  const json& ids = key->contains("models") ? (*key)["models"] : scenario_["models"];
  json data = json::array();
  for (const json& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1767225600}, {"owned_by", "kestrune"}});
  return jsonReply(200, json{{"object", "list"}, {"data", data}});
}

Reply Service::phone(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string id, code, account, password;
  if (!stringMember(body, "id", id) || !stringMember(body, "user_code", code) ||
      !stringMember(body, "account", account) || !stringMember(body, "password", password))
    return jsonReply(400, json{{"message", "id, user_code, account and password are required"}});

  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (!p || expired(*p)) return jsonReply(410, json{{"message", "authorization request expired"}});
  if (!p->phoneMode || p->state != "pending" || p->phoneConfirmed || code != p->userCode)
    return jsonReply(409, json{{"message", "authorization request is not waiting for a phone confirmation"}});
  if (phoneFailures_ >= scenario_["phone"]["max_failures"].get<int64_t>())
    return jsonReply(429, json{{"message", "too many attempts"}});
  const json& a = scenario_["account"];
  if (account != a["name"].get<std::string>() || password != a["password"].get<std::string>()) {
    ++phoneFailures_;
    return jsonReply(401, json{{"message", "wrong account or password"}});
  }
  if (a["phone"] == "blocked") return jsonReply(403, json{{"message", "this account cannot confirm on the phone"}});
  phoneFailures_ = 0;
  p->phoneConfirmed = true;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(p->expires - SysClock::now()).count();
  return jsonReply(201, json{{"expires_in", std::max<int64_t>(1, left)}});
}

// --- pages -------------------------------------------------------------------------------

Reply Service::decide(Pending* p, bool approve) {
  if (!p) return htmlReply(404, resultPage("unknown", "授权请求不存在", false));
  if (expired(*p)) return htmlReply(410, resultPage("expired", "授权请求已过期，请在配置工具中重新发起", false));
  if (p->state != "pending") return htmlReply(409, resultPage("decided", "这个授权请求已经处理过了", false));
  p->state = approve ? "approved" : "refused";
  return approve ? htmlReply(200, resultPage("approved", "已授权，请回到 Codex 配置工具继续", p->openApp))
                 : htmlReply(200, resultPage("refused", "已拒绝本次授权", false));
}

Reply Service::connectPage(const httplib::Request& req) {
  const std::string id = req.get_param_value("request");
  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (!p || expired(*p) || p->state != "pending") return decide(p, false);
  return htmlReply(200, standin::connectPage(id, ""));
}

Reply Service::connectDecision(const httplib::Request& req) {
  const std::string id = req.get_param_value("request");
  const std::string decision = req.get_param_value("decision");
  std::string code;
  for (char c : req.get_param_value("user_code"))
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-')
      code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (p && !expired(*p) && p->state == "pending" && decision == "approve" && code != p->userCode)
    return htmlReply(400, standin::connectPage(id, "验证码不正确，请核对配置工具窗口中显示的验证码。"));
  if (decision != "approve" && decision != "refuse") return htmlReply(400, standin::connectPage(id, "请选择授权或拒绝。"));
  return decide(p, decision == "approve");
}

Reply Service::scanPage(const std::string& id) {
  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (!p || expired(*p) || p->state != "pending") return decide(p, false);
  return htmlReply(200, standin::scanPage(id, p->clientId));
}

Reply Service::scanDecision(const httplib::Request& req, const std::string& id) {
  const std::string decision = req.get_param_value("decision");
  std::lock_guard lock(mu_);
  if (decision != "approve" && decision != "refuse")
    return htmlReply(400, resultPage("unknown", "请选择确认登录或拒绝", false));
  return decide(findPending(id), decision == "approve");
}

// --- control -----------------------------------------------------------------------------

bool Service::patchScenario(const json& patch, std::string& err) {
  if (!patch.is_object()) {
    err = "a scenario patch is a JSON object";
    return false;
  }
  json rest = patch;
  json faults = rest.contains("faults") ? rest["faults"] : json::array();
  rest.erase("faults");
  if (!faults.is_array()) faults = json::array({faults});

  std::lock_guard lock(mu_);
  json candidate = scenario_;
  candidate.merge_patch(rest);
  if (!completeScenario(candidate, err)) return false;
  std::vector<FaultRule> rules;
  for (const json& f : faults) {
    FaultRule r;
    if (!parseFault(f, opt_.hosts, r, err)) return false;
    rules.push_back(std::move(r));
  }
  scenario_ = std::move(candidate);
  for (FaultRule& r : rules) {
    r.id = nextFaultId_++;
    faults_.push_back(std::move(r));
  }
  return true;
}

void Service::installControl(httplib::Server& c) {
  auto answer = [](httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dumpJson(body, 2) + "\n", "application/json");
  };
  auto bad = [answer](httplib::Response& res, const std::string& err) { answer(res, 400, json{{"error", err}}); };
  auto body = [](const httplib::Request& req) {
    return req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
  };

  c.Get("/health", [answer](const httplib::Request&, httplib::Response& res) { answer(res, 200, json{{"ok", true}}); });

  c.Get("/scenario", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  c.Post("/scenario", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    std::string err;
    json patch = body(req);
    if (patch.is_discarded()) return bad(res, "the body is not JSON");
    if (!patchScenario(patch, err)) return bad(res, err);
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  c.Put("/scenario", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    json patch = body(req);
    if (patch.is_discarded()) return bad(res, "the body is not JSON");
    json previous;
    {
      std::lock_guard lock(mu_);
      previous = scenario_;
      scenario_ = defaultScenario();
      std::string ignored;
      completeScenario(scenario_, ignored);
    }
    std::string err;
    if (!patchScenario(patch, err)) {
      std::lock_guard lock(mu_);
      scenario_ = previous;
      return bad(res, err);
    }
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  c.Post("/reset", [this, answer](const httplib::Request&, httplib::Response& res) {
    reset();
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/requests", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json list = json::array();
    for (const std::string& id : pendingOrder_) list.push_back(pendingJson(pending_.at(id)));
    answer(res, 200, list);
  });

  // Picks the request a control call names by "request_id" or "user_code", or else the
  // newest one still waiting.
  auto pick = [this, body](const httplib::Request& req, std::string& err) -> Pending* {
    json b = body(req);
    if (b.is_discarded() || !b.is_object()) {
      err = "the body is not a JSON object";
      return nullptr;
    }
    std::string id, code;
    stringMember(b, "request_id", id);
    stringMember(b, "user_code", code);
    for (auto it = pendingOrder_.rbegin(); it != pendingOrder_.rend(); ++it) {
      Pending& p = pending_.at(*it);
      if (!id.empty() ? p.id == id : !code.empty() ? p.userCode == code : p.state == "pending" && !expired(p))
        return &p;
    }
    err = "no such authorization request";
    return nullptr;
  };
  for (const char* verb : {"approve", "refuse"}) {
    const bool approve = std::string(verb) == "approve";
    c.Post(std::string("/") + verb, [this, answer, pick, approve](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      std::string err;
      Pending* p = pick(req, err);
      if (!p) return answer(res, 404, json{{"error", err}});
      if (p->state != "pending" || expired(*p))
        return answer(res, 409, json{{"error", "the request is no longer waiting"}, {"request", pendingJson(*p)}});
      p->state = approve ? "approved" : "refused";
      answer(res, 200, pendingJson(*p));
    });
  }
  c.Post("/expire", [this, answer, pick](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string err;
    Pending* p = pick(req, err);
    if (!p) return answer(res, 404, json{{"error", err}});
    p->expires = SysClock::now();
    answer(res, 200, pendingJson(*p));
  });
  c.Post("/expire-tokens", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    for (auto& [token, t] : tokens_) t.expires = SysClock::now();
    answer(res, 200, json{{"expired", tokens_.size()}});
  });

  c.Get("/faults", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json list = json::array();
    for (const FaultRule& f : faults_) list.push_back(f.toJson());
    answer(res, 200, list);
  });
  c.Post("/faults", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    json rules = body(req);
    if (rules.is_discarded()) return bad(res, "the body is not JSON");
    if (!rules.is_array()) rules = json::array({rules});
    std::lock_guard lock(mu_);
    std::vector<FaultRule> parsed;
    for (const json& r : rules) {
      FaultRule f;
      std::string err;
      if (!parseFault(r, opt_.hosts, f, err)) return bad(res, err);
      parsed.push_back(std::move(f));
    }
    json ids = json::array();
    for (FaultRule& f : parsed) {
      f.id = nextFaultId_++;
      ids.push_back(f.id);
      faults_.push_back(std::move(f));
    }
    answer(res, 200, json{{"ids", ids}});
  });
  c.Delete("/faults", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    faults_.clear();
    answer(res, 200, json{{"ok", true}});
  });
  c.Delete(R"(/faults/(\d+))", [this, answer](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const int64_t id = std::stoll(req.matches[1].str());
    auto it = std::find_if(faults_.begin(), faults_.end(), [id](const FaultRule& f) { return f.id == id; });
    if (it == faults_.end()) return answer(res, 404, json{{"error", "no such fault"}});
    faults_.erase(it);
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/log", [this, answer](const httplib::Request& req, httplib::Response& res) {
    const int64_t since = decimal(req.get_param_value("since")).value_or(0);
    std::lock_guard lock(mu_);
    json list = json::array();
    for (const json& e : log_)
      if (e["seq"].get<int64_t>() > since) list.push_back(e);
    answer(res, 200, list);
  });
  c.Delete("/log", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    log_.clear();
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/state", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json requests = json::array();
    for (const std::string& id : pendingOrder_) requests.push_back(pendingJson(pending_.at(id)));
    json faults = json::array();
    for (const FaultRule& f : faults_) faults.push_back(f.toJson());
    answer(res, 200,
           json{{"scenario", scenario_},
                {"requests", requests},
                {"tokens", tokens_.size()},
                {"phone_failures", phoneFailures_},
                {"faults", faults},
                {"log_size", log_.size()},
                {"next_log_seq", nextLogSeq_}});
  });
}

}  // namespace standin
