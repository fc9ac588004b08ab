/*
 * Builds a plain-text report on the machine, the saved setup and the network, prints it and offers
 * to copy it. The slow work, host requests and Codex CLI start-up checks, runs in tasks under one
 * shared time limit while the calling thread reads the local facts. Results are then collected in
 * the order the checks were listed, so the layout does not depend on which finished first. Proxy
 * values go through maskProxy before they enter the text, since the report is meant to be passed
 * on.
 */
#include "setup/diagnose.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/winpath.h"
#include "edgeclient/config.h"
#include "edgeclient/gateway_routes.h"
#include "edgeclient/url.h"
#include "kcs_version.h"
#include "launch/launcher.h"
#include "launch/profile.h"
#include "launch/runner.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "runtime/channel.h"
#include "runtime/managed_command.h"
#include "toolauth/auth.h"
#include "toolauth/copy_panel.h"
#include "toolauth/terminal_copy.h"
#include "ui/input.h"

namespace setup {
namespace {

namespace http = edgeclient::http;
using Millis = std::chrono::milliseconds;

// The proxy variables the program reads, in the order they are looked at.
constexpr std::array<std::string_view, 8> kProxyVariables = {
    "KESTRUNE_AUTH_SITE_PROXY", "KESTRUNE_AUTH_GATEWAY_PROXY", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
    "http_proxy",               "NO_PROXY",                    "no_proxy",
};
// Set often enough by other tools that a user may believe it applies here.
constexpr std::string_view kUnusedProxyVariable = "ALL_PROXY";
// A clock further off than this breaks certificate checks and sign-in expiry.
constexpr int64_t kSkewLimitSeconds = 5 * 60;

std::string existsNote(std::string_view path) { return platform::pathExists(path) ? "（存在）" : "（不存在）"; }

void line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += "  ";
  out += value;
  out += '\n';
}

// Microseconds become milliseconds with one decimal: 12345 gives "12.3 ms". A dash marks a phase
// that has no measurement, which is different from a phase that took 0.0 ms.
std::string millis(const std::optional<std::chrono::microseconds>& d) {
  if (!d) return "—";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(d->count()) / 1000.0);
  return buf;
}

// Windows reads variable names without regard to case: HTTPS_PROXY and https_proxy are
// then one variable.
bool sameName(std::string_view a, std::string_view b) { return base::equalFoldASCII(a, b); }

// The variable the standard rule took its value from, as ProxyEnvironment reads them.
std::string firstSet(std::string_view upper, std::string_view lower) {
  // An empty variable counts as unset here. The lower-case name is returned without a look at it,
  // so callers must already know that one of the two is set.
  if (auto v = platform::getEnv(upper); v && !v->empty()) return std::string(upper);
  return std::string(lower);
}

// The proxy a transport uses for url, and where it comes from.
std::string proxyInEffect(const http::Transport& t, std::string_view url, std::string_view ownVariable) {
  // The transport itself decides whether url goes through a proxy. It does not say where the value
  // came from, so the source is worked out afterwards from the process environment: a non-empty
  // HTTPS proxy is named first, otherwise the variable that belongs to this transport.
  auto u = edgeclient::parseURL(url);
  if (!u || !t.proxy) return "直连";
  auto p = t.proxy(*u);
  if (!p) return "代理设置无效，请求不会发出";
  if (!p->has_value()) {
    const auto env = http::ProxyEnvironment::fromProcess();
    // A direct route is put down to the exception list only when an HTTPS proxy is set too;
    // without one there was nothing to make an exception from.
    if (!env.noProxy.empty() && !env.httpsProxy.empty()) return "直连（" + firstSet("NO_PROXY", "no_proxy") + " 例外）";
    return "直连";
  }
  const auto env = http::ProxyEnvironment::fromProcess();
  std::string from = !env.httpsProxy.empty() ? firstSet("HTTPS_PROXY", "https_proxy") : std::string(ownVariable);
  return maskProxy(**p) + "（来自 " + from + "）";
}

void proxies(std::string& out, const SystemFacts& facts) {
  std::vector<std::pair<std::string_view, std::string>> shown;
  for (std::string_view name : kProxyVariables) {
    auto v = platform::getEnv(name);
    if (!v) continue;
    // Both the name without case and the value have to match before a variable is skipped. On
    // Windows, HTTPS_PROXY and https_proxy read the same variable and give one row; where they are
    // separate and differ, both rows appear. The comparison needs the raw value, so shown keeps
    // that and only the printed row is masked.
    if (std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return sameName(s.first, name) && s.second == *v; }))
      continue;
    line(out, "代理", std::string(name) + "=" + maskProxy(*v));
    shown.emplace_back(name, std::move(*v));
  }
  if (shown.empty()) line(out, "代理", "未设置");
  if (auto v = platform::getEnv(kUnusedProxyVariable))
    line(out, "代理", std::string(kUnusedProxyVariable) + "=" + maskProxy(*v) + "（本程序不使用）");
  if (!facts.systemProxy.empty()) line(out, "系统代理", maskProxy(facts.systemProxy) + "（本程序不使用）");
  // Three transports are asked separately because each may choose its own proxy: site and
  // downloads use the default one, while the login page and the gateway use transports built with
  // their own variable.
  line(out, "代理（站点和下载）",
       proxyInEffect(http::defaultTransport(), settings::SiteOrigin, toolauth::kSiteProxyVariable));
  line(out, "代理（登录页面）",
       proxyInEffect(toolauth::authorizationTransport(toolauth::kSiteProxyVariable, settings::SiteOrigin),
                     settings::SiteOrigin, toolauth::kSiteProxyVariable));
  line(out, "代理（网关）",
       proxyInEffect(toolauth::authorizationTransport(toolauth::kGatewayProxyVariable, settings::GatewayOrigin),
                     settings::GatewayOrigin, toolauth::kGatewayProxyVariable));
}

// The saved profile: whether it is there and whether it still holds.
std::string profileState(const App& app) {
  const std::string path = profilePath(app, kProfileName);
  if (!platform::pathExists(path)) return path + "（不存在）";
  auto state = savedState(app, kProfileName);
  if (!state) return path + "（存在，无效：" + state.error().text() + "）";
  return path + "（存在，有效）";
}

// The launcher: whether it is byte for byte what this program would write now.
std::string launcherState(const App& app) {
  const std::string path = base::winpath::join({app.Root, "launchers", kLauncherName});
  if (!platform::pathExists(path)) return path + "（不存在）";
  auto runner = currentRunnerPath(app);
  // A failure to find the runner is carried into expected, so the test below covers all three ways
  // the comparison can be impossible: no runner, no generated content, no readable file.
  auto expected = runner ? launcherContent(app, *runner, kProfileName) : base::Result<std::string>(base::fail(runner.error()));
  auto actual = platform::readFile(path, 1 << 20);
  if (!expected || !actual) return path + "（存在，无法比较）";
  return path + (*expected == *actual ? "（存在，与当前版本写入的一致）" : "（存在，与当前版本写入的不一致）");
}

std::string failureText(const HostCheck& c) {
  // The order matters. A check that never finished has no error to inspect, so it must be caught
  // first; an empty result means success and makes describeHost leave out the result row.
  if (!c.finished) return "超时（整份报告的时限已到）";
  if (c.timedOut) return "超时";
  if (!c.error) return {};
  const int code = http::failureCode(*c.error);
  const std::string suffix = code != 0 ? "（curl 错误 " + std::to_string(code) + "）" : std::string();
  switch (http::failureOf(*c.error)) {
    case http::Failure::kResolve:
      return "无法解析主机名" + suffix;
    case http::Failure::kConnect:
      return "无法建立 TCP 连接" + suffix;
    case http::Failure::kTimeout:
      return "超时" + suffix;
    case http::Failure::kTLS:
      return "TLS 握手失败" + suffix;
    case http::Failure::kCertificate:
      return "证书校验失败" + suffix;
    case http::Failure::kProxy:
      return "无法通过代理连接" + suffix;
    case http::Failure::kOther:
      return "网络错误" + suffix;
    case http::Failure::kNone:
      break;
  }
  // Reached when there is an error but the HTTP layer classes it as no transport failure.
  return "请求未发出";
}

}  // namespace

std::string maskProxy(std::string_view value) {
  const size_t scheme = value.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = value.find_first_of("/?#", start);
  const std::string_view authority = value.substr(start, end == std::string_view::npos ? end : end - start);
  // The last "@" ends the user part: a password may hold "@" itself.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, start)) + "***" + std::string(value.substr(start + at));
}

std::optional<int64_t> parseHTTPDate(std::string_view text) {
  // IMF-fixdate, the one form servers send today: "Tue, 15 Dec 2026 19:05:00 GMT".
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test has to come first: everything after it reads fixed positions without further
  // bounds checks. In the example the day is at 5, the month at 8, the year at 12 and the time at
  // 17, 20 and 23. The weekday's name is not compared with the date.
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
       second = number(23, 2);
  auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  // Second 60 is let through for a leap second; the sum below then lands on the first second of
  // the next minute.
  if (!day || !year || !hour || !minute || !second || month == kMonths.end() || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Rejects days the month does not have, such as 31 Feb, which the digit checks alone would
  // accept.
  if (!date.ok()) return std::nullopt;
  // Days since 1970 times 86400 plus the time of day. The example date is day 20802, so 1797292800
  // + 68700 = 1797361500. The LL factors keep the arithmetic in 64 bits.
  return sys_days(date).time_since_epoch().count() * 86400LL + *hour * 3600LL + *minute * 60LL + *second;
}

// Writes a row only for facts that are present, so a request that failed early still shows how far
// it got, with the failure as the last row.
std::string describeHost(const HostCheck& c) {
  std::string out;
  line(out, c.label, c.host);
  const auto& f = c.facts;
  if (!f.address.empty()) line(out, "  地址", f.address + (f.proxied ? "（代理）" : "（直连）"));
  // Whether feedAddresses is set says if the route feed was consulted at all; only the gateway
  // check fills it. A set but empty list means the feed was asked and had nothing to offer, and an
  // alternative address means one of its routes was used.
  if (c.feedAddresses) {
    if (!f.alternative.empty())
      line(out, "  路径", "直连失败，经路由表地址 " + f.alternative);
    else if (c.feedAddresses->empty())
      line(out, "  路径", "直连失败，路由表没有可用地址");
    else
      line(out, "  路径", "直连失败，路由表地址也未连通");
  } else if (c.label == "网关" && c.finished && f.connect) {
    line(out, "  路径", f.proxied ? "经代理" : "直连");
  }
  if (f.nameLookup || f.connect || f.tls)
    line(out, "  耗时", "解析 " + millis(f.nameLookup) + "，TCP 连接 " + millis(f.connect) + "，TLS 握手 " + millis(f.tls));
  if (!f.certificates.empty()) {
    const auto& leaf = f.certificates.front();
    line(out, "  证书", "颁发者 " + (leaf.issuer.empty() ? std::string("未知") : leaf.issuer));
    line(out, "  有效期", (leaf.start.empty() ? std::string("未知") : leaf.start) + " 至 " +
                               (leaf.expire.empty() ? std::string("未知") : leaf.expire));
  } else if (c.certificatesAsked && f.tls) {
    // A TLS time proves the handshake took place, so missing certificates can be put down to the
    // TLS library. Without that time the row is left out, as there was no certificate to report.
    line(out, "  证书", "本机的 TLS 库未提供证书信息");
  }
  if (c.status != 0) line(out, "  HTTP", std::to_string(c.status));
  if (!c.serverDate.empty()) {
    std::string when = c.serverDate;
    if (c.skewSeconds) {
      const int64_t off = *c.skewSeconds;
      // Adding 30 rounds to the nearest minute: 320 seconds gives 5 and 330 gives 6. Exactly 300
      // seconds is still within the limit and is shown in seconds. A positive offset means the
      // server is ahead of this machine.
      const int64_t minutes = (std::llabs(off) + 30) / 60;
      if (std::llabs(off) > kSkewLimitSeconds)
        when += "（时钟偏差 " + std::to_string(minutes) + " 分钟：服务器比本机" + (off > 0 ? "快" : "慢") +
                "，会导致证书校验和登录有效期出错）";
      else
        when += "（与本机相差 " + std::to_string(std::llabs(off)) + " 秒）";
    }
    line(out, "  服务器时间", when);
  }
  if (std::string failure = failureText(c); !failure.empty()) line(out, "  结果", failure);
  return out;
}

// Sends one request and records what was learnt from it, whether or not it succeeded. Any HTTP
// status counts as an answer; only a failed send sets error.
HostCheck checkHost(std::string label, std::string host, const http::Client& client, std::string method,
                    std::string url, const base::Context& ctx) {
  HostCheck c;
  c.label = std::move(label);
  c.host = std::move(host);
  c.finished = true;
  c.certificatesAsked = client.transport.certificateInfo;
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.ctx = ctx;
  req.facts = std::make_shared<http::ConnectionFacts>();
  auto resp = client.send(req);
  // The local clock is read as soon as send returns, since later work would add to the measured
  // skew. A server at 1000 against a local 700 gives +300.
  const int64_t now = platform::unixSeconds();
  // Copied before the error branch, so a failed attempt keeps the address and timings gathered up
  // to that point.
  c.facts = *req.facts;
  if (!resp) {
    c.error = resp.error();
    // The end of the surrounding context counts as a timeout too, even if the error itself is of
    // another class.
    c.timedOut = http::failureOf(resp.error()) == http::Failure::kTimeout || ctx.done();
    return c;
  }
  c.status = resp->status;
  if (auto date = resp->headers.get("Date")) {
    c.serverDate = *date;
    if (auto t = parseHTTPDate(*date)) c.skewSeconds = *t - now;
  }
  resp->close();
  return c;
}

// Starts every probe at once and then waits for them in list order. The result has exactly one
// entry per check, in the same order, including checks that did not finish.
std::vector<HostCheck> runChecks(const std::vector<std::pair<HostCheck, HostProbe>>& checks,
                                 const base::Context& whole) {
  std::vector<base::Task<HostCheck>> tasks;
  // Room for all tasks is set aside first, so that adding one does not move those whose threads
  // are already running.
  tasks.reserve(checks.size());
  for (const auto& [head, probe] : checks) tasks.emplace_back(whole, probe);
  std::vector<HostCheck> out;
  for (size_t i = 0; i < checks.size(); ++i) {
    auto result = tasks[i].results().take(whole);
    // The wait also ends when the limit runs out. This second look picks up a result that arrived
    // at that very moment, which would otherwise be reported as unfinished.
    if (!result) result = tasks[i].results().tryTake();
    if (result) {
      // A check the limit cut short may answer with what it had; it keeps its name.
      if (result->label.empty()) result->label = checks[i].first.label;
      if (result->host.empty()) result->host = checks[i].first.host;
      out.push_back(std::move(*result));
    } else {
      // The head supplies label and host, so the report can still name the host that gave no
      // answer in time.
      HostCheck c = checks[i].first;
      c.finished = false;
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::string diagnosisReport(const App& app, const DiagnoseLimits& limits) {
  // Derived from app.ctx, so cancelling the program ends the checks as well as the time limit
  // does.
  const base::Context whole = app.ctx.withTimeout(limits.whole);

  // The slow checks start first and run side by side while the local facts are read.
  http::Transport base = http::defaultTransport().withOwnConnections();
  // Each check should open a connection of its own; a reused one would have no lookup, connect or
  // handshake to time.
  base.keepAlive = false;
  base.certificateInfo = true;
  base.connectTimeout = limits.host;
  std::vector<std::pair<HostCheck, HostProbe>> checks;
  // The probe captures copies because it runs on another thread, after the block that defines
  // these strings and clients has ended.
  auto add = [&](std::string label, std::string host, http::Client client, std::string method, std::string url) {
    HostCheck head;
    head.label = label;
    head.host = host;
    checks.emplace_back(std::move(head), [=](const base::Context& ctx) {
      return checkHost(label, host, client, method, url, ctx);
    });
  };
  {
    http::Client site;
    site.transport = base;
    site.timeout = limits.host;
    const auto hosts = edgeclient::Hosts::fromSettings();
    add("站点", hosts.site, site, "HEAD", std::string(settings::SiteOrigin) + std::string(kChannelPath));
    // The installer's own path on each download host, as a download asks for it.
    std::string path = "/";
    // Falls back to "/" when there is no asset for this system or its URL cannot be parsed, so the
    // hosts are still tried.
    if (auto asset = assetFor(app.OS + "-" + app.Arch))
      if (auto u = edgeclient::parseURL(asset->URL)) path = u->requestTarget();
    for (const std::string& h : {hosts.download, hosts.direct, hosts.edge})
      if (!h.empty()) add("下载", h, site, "HEAD", "https://" + h + path);

    // The gateway as every gateway call reaches it, with a route cache of its own so the
    // report shows whether the feed was needed and what it offered.
    http::Transport gatewayBase = toolauth::authorizationTransport(toolauth::kGatewayProxyVariable,
                                                                   settings::GatewayOrigin).withOwnConnections();
    gatewayBase.keepAlive = false;
    gatewayBase.certificateInfo = true;
    auto source = edgeclient::RouteFeedSource::fromSettings();
    source.timeout = limits.feed;
    // Shared ownership keeps the cache alive for the probe, which is copied into the task.
    auto cache = std::make_shared<edgeclient::gatewayRouteCache>(std::move(source));
    const std::string gatewayURL = std::string(settings::GatewayOrigin) + "/v1/models";
    HostCheck head;
    head.label = "网关";
    head.host = limits.dialing.host;
    checks.emplace_back(head, [=, limit = limits.gateway, dialing = limits.dialing](const base::Context& ctx) {
      // The route callback writes here while the request is being sent. It stays unset if the
      // transport never calls for addresses, and that is how describeHost tells "not needed" from
      // "nothing available".
      auto asked = std::make_shared<std::optional<std::vector<std::string>>>();
      auto g = edgeclient::gatewayTransportFor(
          gatewayBase,
          [cache, asked](const base::Context& c) {
            *asked = cache->addresses(c);
            return **asked;
          },
          dialing);
      http::Client client;
      client.transport = gatewayBase;
      client.timeout = limit;
      // Without a gateway transport the request simply goes over gatewayBase.
      if (g) client.roundTripper = std::make_shared<edgeclient::gatewayTransport>(std::move(*g));
      HostCheck c = checkHost("网关", dialing.host, client, "GET", gatewayURL, ctx);
      // Read only after checkHost has returned, because the callback fills it during the send.
      c.feedAddresses = *asked;
      return c;
    });
  }
  // A task around the tasks: runChecks blocks while it collects, and this keeps the calling thread
  // free to read the local facts.
  base::Task<std::vector<HostCheck>> network(whole, [checks](const base::Context& ctx) { return runChecks(checks, ctx); });

  // Every Codex CLI the wizard would look at, each with its start-up check.
  struct Runtime {
    // Constructing the entry starts its check, so entries are built in place in the deque.
    Runtime(std::string p, const base::Context& ctx, std::function<int(const base::Context&)> work)
        : path(std::move(p)), check(ctx, std::move(work)) {}
    std::string path;
    base::Task<int> check;  // 1 passed, 0 failed
  };
  // A deque, so that no task is ever moved once its thread runs.
  std::deque<Runtime> runtimes;
  for (const std::string& candidate :
       codexCandidates(app, platform::getEnv("PATH").value_or(""), platform::getEnv("LOCALAPPDATA").value_or(""))) {
    if (!platform::pathExists(candidate)) continue;
    // The check runs the resolved command, while the report shows the candidate path as it was
    // found.
    std::string resolved = resolveCommand(app, candidate);
    runtimes.emplace_back(candidate, whole, [resolved, probe = limits.probe](const base::Context& ctx) {
      return compatible(resolved, probe, ctx) ? 1 : 0;
    });
  }

  std::string out = "kestrune-codex-setup 诊断报告\n";
  line(out, "版本", std::string(KCS_VERSION) + "（" + std::string(settings::Variant) + "）");
  line(out, "站点", settings::SiteOrigin);
  line(out, "网关", settings::GatewayOrigin);
  // Before the first setup the data root may not exist, so the home folder stands in for the disk
  // query, and the row names the path that was used.
  const std::string spaceOf = platform::pathExists(app.Root) ? app.Root : app.Home;
  const SystemFacts facts = systemFacts(spaceOf);
  line(out, "Windows", facts.windows.empty() ? "未知" : facts.windows);
  // Tells apart a missing stream, one that is redirected and a console, whose mode is printed in
  // hexadecimal.
  auto mode = [](const std::shared_ptr<platform::TermFile>& f) -> std::string {
    if (!f) return "无";
    auto m = f->consoleMode();
    if (!m) return "非控制台";
    char buf[32];
    std::snprintf(buf, sizeof buf, "控制台 0x%x", static_cast<unsigned>(*m));
    return buf;
  };
  auto page = [](const std::optional<uint32_t>& cp) { return cp ? std::to_string(*cp) : std::string("未知"); };
  if (app.UI != nullptr) {
    line(out, "输入", mode(app.UI->input) + "，代码页 " + page(facts.inputCodePage));
    line(out, "输出", mode(app.UI->out) + "，代码页 " + page(facts.outputCodePage));
  }
  if (facts.freeBytes) {
    char buf[32];
    // Decimal gigabytes: 53687091200 bytes are shown as "53.7 GB".
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(*facts.freeBytes) / 1e9);
    line(out, "可用空间", std::string(buf) + "（" + spaceOf + " 所在磁盘）");
  } else {
    line(out, "可用空间", "未知");
  }
  line(out, "数据目录", app.Root + existsNote(app.Root));
  line(out, "Codex 目录", app.CodexHome + existsNote(app.CodexHome));
  line(out, "工作目录", app.Workspace + existsNote(app.Workspace));
  line(out, "启动配置", profileState(app));
  line(out, "启动入口", launcherState(app));
  proxies(out, facts);

  for (Runtime& r : runtimes) {
    // Same pattern as in runChecks: wait under the shared limit, then look once more. No value
    // means the check timed out, 0 that it failed and 1 that it passed.
    auto passed = r.check.results().take(whole);
    if (!passed) passed = r.check.results().tryTake();
    line(out, "Codex CLI", r.path + (!passed ? "（启动检查超时）" : *passed ? "（启动检查通过）" : "（启动检查未通过）"));
  }
  if (runtimes.empty()) line(out, "Codex CLI", "未找到");

  out += "网络检查\n";
  // Waits without a limit of its own on purpose. runChecks stops at the shared limit and then
  // returns the finished checks along with the unfinished heads; waiting with whole here could
  // give up just before that list arrives and lose all of it.
  auto results = network.results().take(base::Context::background());
  if (results)
    for (const HostCheck& c : *results) out += describeHost(c);
  return out;
}

// Prints the report before anything else, so the problems with the console that follow can only
// cost the copy offer. They end with success, since the report has already been handed to the
// output.
base::Status diagnose(const App& app) {
  auto out = platform::standardOutput();
  const std::string report = diagnosisReport(app);
  if (out) (void)out->write(report);
  // On a console the report can go to the clipboard; written elsewhere it is just there.
  const ui::UI* u = app.UI;
  if (u == nullptr || !u->interactive || !toolauth::terminalSupportsCopy(u->input.get(), u->out.get())) return {};
  u->say("按 C 复制报告，其他键退出");
  auto console = ui::consoleInputMode(*u, platform::consolemode::kExtendedFlags);
  if (!console) return {};
  (void)ui::discardTypedAhead(*u);
  // Waiting 250 ms at a time lets a cancelled context be noticed without a key press.
  while (!app.ctx.done()) {
    auto rec = console->console->waitInputRecord(Millis(250));
    if (!rec) return {};
    // An elapsed wait, a key release, an event of another type and a key without a character, such
    // as Shift alone, do not count as an answer.
    if (!*rec || (*rec)->type != platform::InputRecord::Type::kKey || !(*rec)->key_down || (*rec)->unit == 0) continue;
    const bool ctrl = ((*rec)->control_state & (platform::keystate::kLeftCtrl | platform::keystate::kRightCtrl)) != 0;
    // Ctrl+C must not be taken for the copy key. Like any other key with a character, it ends the
    // wait without copying.
    if (!ctrl && ((*rec)->unit == u'c' || (*rec)->unit == u'C')) {
      auto copied = toolauth::copyText(app.ctx, report);
      u->say(copied ? "诊断报告已复制" : std::string(toolauth::kCopyUnavailable));
    }
    return {};
  }
  return {};
}

}  // namespace setup
