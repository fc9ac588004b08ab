/*
 * Answers the requests of the HTTPS listener. serve() notes what arrived, picks at most one fault
 * rule, gets a reply from route() or from the fault, logs it and hands it to send(). mu_ guards
 * the scenario, the fault rules and the log, but is taken for short stretches, never for a whole
 * request, so delays and slow bodies do not block others. A reset can therefore fall in the middle
 * of a request; the resets_ counter lets record() notice it. route() must be called without mu_,
 * since the authorization handlers lock it themselves.
 */
#include "service.h"

#include <sys/socket.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "helpers.h"
#include "pages.h"
#include "scenario.h"

namespace standin {

namespace {

constexpr const char* kChannelPath = "/docs/downloads/installers/codex-runtime/channel/stable.json";
constexpr const char* kFeedPath = "/.well-known/kestrune-gateway-routes.json";
// When the log is full the oldest entries go first; the sequence numbers of the rest do not
// change.
constexpr size_t kLogLimit = 2000;

// Sleeps in 50 ms steps so that a stop is noticed quickly. Returns false when stopped early; zero
// or negative seconds return true at once.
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

// Ends the connection under a request that must never be answered: both directions are
// shut at the socket, so the client, which has sent everything, sees the connection end
// while it waits for the status line. The library's attempt to answer then fails.
void dropConnection(const httplib::Request& req) {
  // Without TLS there is no descriptor to find and nothing happens. The socket is only shut down,
  // not closed, because the library still owns the descriptor and will close it itself.
  const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

Service::Service(Options options, Signer channelKey, Signer feedKey)
    : opt_(std::move(options)), channelKey_(channelKey), feedKey_(feedKey) {
  reset();
}

// The constructor relies on this for the first scenario. The log and fault numbering is not
// restarted, so a number is not used again after a reset.
void Service::reset() {
  {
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
    // Raised under the same lock that clears the state, so a request sees either the old state
    // with the old count or the new with the new.
    ++resets_;
  }
  connections_.clear();
}

// --- the HTTPS side --------------------------------------------------------------------

void Service::serve(const httplib::Request& creq, httplib::Response& res) {
  // After this handler the library would cut the parsed byte ranges out of the answer and
  // compress text for a client that accepts gzip. The stand-in decides both itself (its
  // faults depend on it), so the two are taken out of the library's view. The request
  // object is the library's own non-const local; only its const view is handed here.
  auto& req = const_cast<httplib::Request&>(creq);
  // Everything the log needs is copied before the request object is altered below, so the log
  // still shows the client's own Accept-Encoding and Range.
  Seen seen;
  seen.connection = connections_.countRequest(req.ssl);
  const std::string range = req.get_header_value("Range");
  seen.range = req.has_header("Range") ? json(range) : json(nullptr);
  seen.headers = json::object();
  json authorization = json::array();
  for (const auto& [name, value] : req.headers) {
    // The library adds these four entries to the headers itself; the client did not send them.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    // Two headers "X: 1" and "X: 2" are logged as "1, 2". Names that differ only in case stay
    // separate members here.
    seen.headers[name] =
        seen.headers.contains(name) ? seen.headers[name].get<std::string>() + ", " + value : value;
    if (lower(name) == "authorization") authorization.push_back(value);
  }
  seen.authorization = authorization.empty() ? json(nullptr) : authorization.size() == 1 ? authorization[0] : authorization;
  req.ranges.clear();
  req.headers.erase("Accept-Encoding");

  seen.host = hostName(req.get_header_value("Host"));
  const Site site = siteOf(opt_.hosts, seen.host);

  std::optional<FaultRule> fault;
  {
    std::lock_guard lock(mu_);
    seen.resets = resets_;
    for (FaultRule& f : faults_) {
      if (!f.matches(seen.host, req.method, req.path, !range.empty())) continue;
      // With skip 2 and times 1, the first two matching requests only raise seen, the third fires,
      // and the fourth finds hits at its limit and moves on to later rules. A negative times has
      // no limit. Once a rule fires, the rules after it do not count this request.
      if (++f.seen <= f.skip) continue;
      if (f.times >= 0 && f.hits >= f.times) continue;
      ++f.hits;
      // A copy, because a patch or reset may change faults_ once the lock is released, while this
      // request still uses its rule.
      fault = f;
      break;
    }
  }
  const FaultRule* rule = fault ? &*fault : nullptr;
  FaultWork work(req, site, opt_.hosts);
  auto phase = [&](FaultPhase p) {
    if (rule) rule->apply(p, work);
  };

  phase(FaultPhase::Request);
  // The wait comes before the drop, so one request can have both. If the service stops meanwhile,
  // the wait ends early and the request goes on.
  if (work.delaySeconds > 0) sleepUnlessStopping(work.delaySeconds, stopping_);
  // Logged with a null status, and before the connection ends, so a client that sees the end can
  // already find the entry.
  if (work.drop) {
    (void)record(req, seen, std::nullopt, 0, rule);
    dropConnection(req);
    return;
  }
  // Must run before route(), which takes work.ignoreRange as an argument.
  phase(FaultPhase::Route);
  // An Answer fault replaces route() altogether, so no handler runs: a faulted exchange neither
  // counts as a poll nor spends the request.
  if (rule && rule->kind->phase == FaultPhase::Answer)
    phase(FaultPhase::Answer);
  else
    work.reply = route(site, req, range, work.ignoreRange);
  phase(FaultPhase::Reshape);
  phase(FaultPhase::Delivery);

  // Every answer says what time the service thinks it is, as a real server's does;
  // clients compare it with their own clock.
  int64_t clockOffset = 0;
  {
    std::lock_guard lock(mu_);
    clockOffset = scenario_["clock"]["offset"].get<int64_t>();
  }
  work.reply.headers.emplace_back("Date", httpDate(unixNow() + clockOffset));

  // Logged before the first body byte leaves, so a stalled transfer is already visible; the shared
  // counter grows as send() proceeds.
  auto sent = record(req, seen, work.reply.status, work.reply.length(), rule);
  send(res, work.reply, work.delivery, stopping_, std::move(sent));
}

std::shared_ptr<std::atomic<uint64_t>> Service::record(const httplib::Request& req, const Seen& seen,
                                                       std::optional<int> status, uint64_t length,
                                                       const FaultRule* fault) {
  auto sent = std::make_shared<std::atomic<uint64_t>>(0);
  {
    std::lock_guard lock(mu_);
    // The caller still gets a working counter, but one that no log entry refers to.
    if (seen.resets != resets_) return sent;
    json entry = {{"seq", nextLogSeq_++},
                  {"time", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()},
                  {"connection", seen.connection},
                  {"host", seen.host},
                  {"method", req.method},
                  {"target", req.target},
                  {"path", req.path},
                  {"range", seen.range},
                  {"authorization", seen.authorization},
                  {"headers", seen.headers},
                  {"status", status ? json(*status) : json(nullptr)},
                  {"length", length}};
    // A body over 65536 bytes is left out to keep the log small; body_length still gives its real
    // size.
    if (!req.body.empty() && req.body.size() <= 65536) entry["body"] = req.body;
    entry["body_length"] = req.body.size();
    if (fault) entry["fault"] = {{"id", fault->id}, {"kind", fault->kind->name}};
    // The entry and the sender share ownership of the counter, so dropping an old entry does not
    // disturb a transfer still running.
    log_.push_back({std::move(entry), sent});
    while (log_.size() > kLogLimit) log_.pop_front();
  }
  if (!opt_.quiet) {
    const std::string answer = status ? std::to_string(*status) : "(connection dropped)";
    std::fprintf(stderr, "standin: %s %s%s -> %s%s%s\n", req.method.c_str(), seen.host.c_str(), req.target.c_str(),
                 answer.c_str(), fault ? " fault=" : "", fault ? std::string(fault->kind->name).c_str() : "");
  }
  return sent;
}

// Each site's block returns for every path, so what gets past the web block is handled as the
// gateway. Order matters: installers are tested before the download host's 404 because the web
// site serves them too.
Reply Service::route(Site site, const httplib::Request& req, const std::string& range, bool ignoreRange) {
  const std::string& path = req.path;
  if (site == Site::Unknown) return textReply(421, "this server does not serve that host\n");

  if (site == Site::Web && path == kChannelPath) return isGet(req) ? channel() : methodNotAllowed("GET, HEAD");
  if (site != Site::Gateway && path.starts_with(kInstallerPrefix))
    return isGet(req) ? installer(path.substr(std::string_view(kInstallerPrefix).size()), range,
                                  req.get_header_value("If-Range"), ignoreRange)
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
    // The rest keeps its leading slash, as the comparisons below expect.
    const std::string sub = path.substr(std::string_view(kToolsPrefix).size());
    if (sub == "/auth/start") return req.method == "POST" ? authStart(req) : methodNotAllowed("POST");
    if (sub == "/auth/exchange") return req.method == "POST" ? authExchange(req) : methodNotAllowed("POST");
    if (sub == "/keys") return isGet(req) ? keyList(req) : methodNotAllowed("GET, HEAD");
    // Takes exactly one non-empty segment: /keys/101/use gives 101, while /keys//use does not
    // match.
    static const std::regex use(R"(^/keys/([^/]+)/use$)");
    std::smatch m;
    if (std::regex_match(sub, m, use)) return req.method == "POST" ? keyUse(req, m[1].str()) : methodNotAllowed("POST");
    return apiError(404, 404, "not found");
  }
  // Outside the tools prefix, errors use the model API's nested error object, not the form
  // apiError() gives.
  return jsonReply(404, json{{"error", {{"message", "not found"}, {"type", "invalid_request_error"}}}});
}

}  // namespace standin
