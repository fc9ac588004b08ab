/*
 * Vets an installer URL and decides which hosts to try for it, and in what order. DownloadOrder
 * passes the artifact's URL through publicArtifact, then starts one task per candidate host under
 * a shared time budget. Each task probes its host with a range request, whose headers are judged
 * before the body is read and timed. The results come back through a queue, and orderRoutes turns
 * them into the list of URLs. The settings-based host names and standard configuration are built
 * at the end.
 */
#include "edgeclient/download.h"

#include <algorithm>
#include <memory>

#include "base/settings.h"
#include "base/strings.h"
#include "base/task.h"

namespace edgeclient {
namespace {

constexpr std::string_view kNotPublic = "not a public Kestrune installer URL";
constexpr std::string_view kBadQuery = "installer URL contains an unsupported query";

// A decimal 64-bit number with an optional sign, nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying: v = 1844674407370955161 may still take a final 5,
    // which gives UINT64_MAX, but not a 6.
    if (v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative side reaches one further, to 2^63, which is INT64_MIN. Negating the unsigned
  // value below avoids signed overflow for it.
  if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

base::Result<URL> publicArtifact(std::string_view raw, const Hosts& hosts) {
  auto notPublic = [] { return base::fail(std::string(kNotPublic)); };
  auto parsed = parseURL(raw);
  if (!parsed) return notPublic();
  const URL& u = *parsed;
  if (u.scheme != "https") return notPublic();
  if (u.hasUser || u.hasFragment) return notPublic();
  if (u.hasPort) return notPublic();
  const std::string& h = u.host;
  // Whole host names are compared, so a name that merely contains or ends in one of these is
  // refused.
  if (h != hosts.site && h != hosts.edge && h != hosts.download && h != hosts.direct) return notPublic();
  if (!u.path.starts_with(kInstallerPrefix)) return notPublic();
  // A path that cleaning would change is refused, not rewritten; the prefix test above looks only
  // at how the path starts.
  if (cleanPath(u.path) != u.path) return notPublic();
  if (u.path.find('\\') != std::string::npos || u.path.find('%') != std::string::npos) return notPublic();
  // Only the one way of writing the path: no escape where none is needed, every one
  // where it is.
  if (escapePath(u.path) != u.rawPath) return notPublic();
  // A bare question mark with nothing after it is refused, which keeps one spelling for a URL
  // without a query.
  if (u.hasQuery && u.rawQuery.empty()) return notPublic();

  if (!u.hasQuery) return u;
  auto q = parseQuery(u.rawQuery);
  if (!q || q->size() != 1 || (*q)[0].first != "v") return base::fail(std::string(kBadQuery));
  const std::string& v = (*q)[0].second;
  // The value must have 1 to 60 characters, all from kQueryAlphabet, so an escape sequence never
  // has to be carried along.
  if (v.empty() || v.size() > 60 || v.find_first_not_of(kQueryAlphabet) != std::string::npos)
    return base::fail(std::string(kBadQuery));
  return u;
}

http::Client publicHTTP(const http::Transport* transport, const Config& cfg) {
  http::Client c;
  c.transport = transport != nullptr ? *transport : cfg.defaultTransport();
  // A redirect is thus not followed to a host that publicArtifact has not approved; in a probe its
  // status fails the test for 206.
  c.redirects = http::Redirects::kNever;
  return c;
}

std::string recordedETag(const std::optional<std::string>& etag) {
  if (!etag) return {};
  // A weak tag promises equivalent content, not identical bytes, so it is treated as if there were
  // none.
  if (etag->size() > 1 && etag->starts_with("W/")) return {};
  return *etag;
}

// Works out which range the host should have sent and demands exactly that. For offset 0, length
// 65536 and a total of 50000, the answer must say "bytes 0-49999/50000" with a Content-Length of
// 50000, and 50000 is returned. An expectedSize of 0 skips the size comparison. totalOut is
// written only on success.
std::optional<int64_t> probeAccepts(const ProbeAnswer& a, int64_t expectedSize, int64_t offset, int64_t length,
                                    int64_t* totalOut) {
  // A 200 would mean the host ignored the range and is sending the whole file.
  if (a.status != 206 || !a.contentRange) return std::nullopt;
  const std::string& cr = *a.contentRange;
  size_t slash = cr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // A total of "*", which HTTP allows for an unknown length, does not parse and so is refused.
  auto total = parseInt64(std::string_view(cr).substr(slash + 1));
  // The total is the host's word: one that leaves no room after the offset, or that
  // cannot be subtracted from at all, accepts nothing.
  int64_t left = 0;
  if (!total || *total <= 0 || __builtin_sub_overflow(*total, offset, &left)) return std::nullopt;
  int64_t n = std::min(length, left);
  if (n <= 0) return std::nullopt;
  if (cr.substr(0, slash) != "bytes " + std::to_string(offset) + "-" + std::to_string(offset + n - 1))
    return std::nullopt;
  // n is positive here, so the default length of -1 never matches.
  if (a.contentLength != n) return std::nullopt;
  if (expectedSize > 0 && expectedSize != *total) return std::nullopt;
  std::string type = base::lowerASCII(a.contentType.value_or(""));
  // An error or login page served in place of the file is caught here; a missing type passes.
  if (type.find("html") != std::string::npos || type.find("json") != std::string::npos) return std::nullopt;
  if (a.contentEncoding && *a.contentEncoding != "identity") return std::nullopt;
  if (totalOut != nullptr) *totalOut = *total;
  return n;
}

std::optional<DownloadRoute> probeDownload(const base::Context& ctx, const http::Client& client,
                                           const std::string& url, int64_t expectedSize, int64_t offset,
                                           int64_t length) {
  // The clock starts before the request is sent, so Elapsed covers the wait for the answer as well
  // as the body.
  const auto start = std::chrono::steady_clock::now();
  http::Request req;
  req.url = url;
  req.ctx = ctx;
  // Both ends of a byte range are inclusive, hence the - 1: offset 0 and length 65536 ask for
  // "bytes=0-65535".
  req.headers.set("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
  req.headers.set("Accept-Encoding", "identity");
  auto resp = client.send(req);
  if (!resp) return std::nullopt;
  ProbeAnswer a{resp->status, resp->headers.get("Content-Range"), resp->headers.get("Content-Type"),
                resp->headers.get("Content-Encoding"), resp->contentLength};
  int64_t total = 0;
  auto n = probeAccepts(a, expectedSize, offset, length, &total);
  if (!n) return std::nullopt;

  // The sample is read whole (and thrown away): its arrival is what is measured.
  auto buf = std::make_unique<char[]>(65536);
  int64_t got = 0;
  // One byte more than expected is allowed in, so that a body that runs on ends with got at *n + 1
  // and fails the comparison below, just as a short one does.
  const int64_t limit = *n + 1;
  while (got < limit) {
    auto r = resp->body->read(buf.get(), static_cast<size_t>(std::min<int64_t>(65536, limit - got)));
    if (!r) return std::nullopt;
    if (*r == 0) break;
    got += static_cast<int64_t>(*r);
  }
  if (got != *n) return std::nullopt;
  DownloadRoute route;
  route.URL = url;
  route.Size = total;
  route.ETag = recordedETag(resp->headers.get("ETag"));
  route.Elapsed = std::chrono::steady_clock::now() - start;
  return route;
}

// Path and query are copied as they were written, not escaped again. User, port and fragment are
// left out; publicArtifact has already refused URLs that have them.
std::string onHost(const URL& u, std::string_view host) {
  std::string s = u.scheme + "://" + std::string(host) + u.rawPath;
  if (u.hasQuery) s += "?" + u.rawQuery;
  return s;
}

std::chrono::nanoseconds measuredElapsed(std::chrono::nanoseconds first, std::chrono::nanoseconds second,
                                         std::string_view host, const Hosts& hosts) {
  auto e = std::max(first, second);
  // Probes of 800 and 1000 ms on the direct host count as 1250 ms, so another host at 1200 ms is
  // placed ahead of it.
  if (host == hosts.direct) e += e / 4;
  return e;
}

std::vector<std::string> orderRoutes(std::vector<DownloadRoute> arrived, const Artifact& artifact,
                                     const URL& parsed, bool measuring, const Hosts& hosts) {
  std::vector<std::string> list;
  auto add = [&](const std::string& url) {
    if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(url);
  };
  for (const auto& r : arrived) {
    // A single differing size discards all probe results, leaving only the published URL. With no
    // arrivals the loop body does not run, so front() is never called on an empty vector.
    if (r.Size != arrived.front().Size) return {artifact.URL};  // the hosts disagree about the file
  }
  // Being stable, the sort keeps equal times in order of arrival.
  std::stable_sort(arrived.begin(), arrived.end(),
                   [](const DownloadRoute& a, const DownloadRoute& b) { return a.Elapsed < b.Elapsed; });
  for (const auto& r : arrived) list.push_back(r.URL);
  if (measuring) {
    // Hosts whose probe failed or came too late still follow as fallbacks, in this fixed order;
    // add skips those already listed.
    for (const std::string& h : {hosts.download, hosts.edge, hosts.direct}) add(onHost(parsed, h));
  }
  // Keeps the list from being empty even when no probe succeeded.
  add(artifact.URL);
  return list;
}

base::Result<std::vector<std::string>> DownloadOrder(const base::Context& ctx, const http::Transport* transport,
                                                     const Artifact& artifact, bool fullProbing, const Config& cfg) {
  const URL parsed = TRY(publicArtifact(artifact.URL, cfg.hosts));
  // A size of 0, meaning not published, passes; it also rules out measuring below.
  if (!base::isSHA256Hex(artifact.SHA256) || artifact.Size < 0)
    return base::fail("download selection requires the published SHA-256 and optional size");

  std::vector<std::string> hosts = {cfg.hosts.download, cfg.hosts.direct};
  if (fullProbing) hosts.push_back(cfg.hosts.edge);
  // At the threshold of 4194304 bytes the two samples of 2097152, one from the start and one from
  // the middle, cover the file exactly without overlapping.
  const bool measuring = fullProbing && artifact.Size >= kMeasureFrom;
  const base::Context budget = ctx.withTimeout(measuring ? cfg.timing.measuredBudget : cfg.timing.quickBudget);

  // Room for every task's result: a task that finishes late never waits on the queue.
  base::Queue<DownloadRoute> results(hosts.size());
  const http::Client client = publicHTTP(transport, cfg);
  std::vector<base::Task<bool>> tasks;
  tasks.reserve(hosts.size());
  for (const std::string& host : hosts) {
    const std::string url = onHost(parsed, host);
    // cfg is captured by reference and the rest by copy, so cfg must outlive the tasks.
    tasks.emplace_back(budget, [=, &cfg](const base::Context& tctx) {
      const int64_t sample = measuring ? kMeasuredSample : kQuickSample;
      // Stays without a URL if a needed probe fails, and is queued all the same: the collecting
      // loop counts one result per host and need not sit out the budget for a failed one.
      DownloadRoute route;
      auto first = probeDownload(tctx, client, url, artifact.Size, 0, sample);
      if (first && measuring) {
        auto second = probeDownload(tctx, client, url, artifact.Size, artifact.Size / 2, sample);
        if (second) {
          route = *first;
          route.Elapsed = measuredElapsed(first->Elapsed, second->Elapsed, host, cfg.hosts);
        }
      } else if (first) {
        route = *first;
      }
      (void)results.put(route);
      return true;
    });
  }

  std::vector<DownloadRoute> arrived;
  for (size_t seen = 0; seen < hosts.size(); ++seen) {
    auto r = results.take(budget);
    if (!r || budget.done()) break;  // the budget is over; later results are dropped
    if (!r->URL.empty()) arrived.push_back(std::move(*r));
  }
  // Only the caller's own cancellation or deadline is an error. When just the budget runs out,
  // whatever has arrived is still ordered.
  if (ctx.done()) {
    budget.cancel();
    return base::fail(*ctx.err());
  }
  std::vector<std::string> list = orderRoutes(std::move(arrived), artifact, parsed, measuring, cfg.hosts);
  // Ending the budget stops the probes still running; the tasks end with it.
  budget.cancel();
  return list;
}

// --- configuration ---------------------------------------------------------------------

Hosts Hosts::fromSettings() {
  Hosts h;
  std::string_view site = settings::SiteOrigin;
  // publicArtifact compares bare host names, so the scheme and "://" are cut off; an origin
  // without them is kept whole.
  if (auto p = site.find("://"); p != std::string_view::npos) site.remove_prefix(p + 3);
  h.site = std::string(site);
  h.download = std::string(settings::DownloadHost);
  h.direct = std::string(settings::DirectDownloadHost);
  h.edge = std::string(settings::EdgeTestDownloadHost);
  return h;
}

const Config& Config::standard() {
  // Built once, on the first call, even if several threads arrive together. It lives until the
  // program ends, so the references handed out as default arguments stay valid.
  static const Config c = [] {
    Config c;
    c.hosts = Hosts::fromSettings();
    c.defaultTransport = http::defaultTransport;
    c.siteOrigin = std::string(settings::SiteOrigin);
    return c;
  }();
  return c;
}

}  // namespace edgeclient
