// A report a user can paste to support: what this program is, where it keeps its files,
// the runtimes it finds, the proxies it would use, and how each service host answers
// from this machine. It holds no key, token or password.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/gateway.h"
#include "edgeclient/http.h"
#include "runtime/discovery.h"
#include "setup/app.h"

namespace setup {

// What the report says of the system: the Windows version ("10.0.19045"), the console's
// input and output code pages, the free bytes on the drive of a folder, and the system
// proxy of the user's Internet settings (which this program does not use); each empty
// when it cannot be had.
struct SystemFacts {
  std::string windows;
  std::optional<uint32_t> inputCodePage, outputCodePage;
  std::optional<uint64_t> freeBytes;
  std::string systemProxy;
};
SystemFacts systemFacts(std::string_view folder);

// A proxy setting with any user name and password in it replaced by "***".
std::string maskProxy(std::string_view value);

// The time limits of the report. Every check runs side by side with the others under its
// own limit, and all of them under the whole one, so the report is out within about 30 s
// however the hosts behave; the rest of the 30 s is for starting and printing.
struct DiagnoseLimits {
  std::chrono::milliseconds whole{28000};
  std::chrono::milliseconds host{10000};     // the site and each download host
  std::chrono::milliseconds gateway{24000};  // room for the route feed's addresses
  std::chrono::milliseconds feed{3000};      // fetching the route feed
  edgeclient::GatewayDialing dialing = edgeclient::GatewayDialing::fromSettings();
  ProbeLimits probe;                         // the runtimes' start-up check
};

// How one host answered.
struct HostCheck {
  std::string label;  // "站点", "下载", "网关"
  std::string host;
  bool finished = false;  // false: the whole report's limit came first
  edgeclient::http::ConnectionFacts facts;
  bool certificatesAsked = false;
  int status = 0;                       // 0: no answer
  std::optional<base::Error> error;     // the request's failure
  bool timedOut = false;
  std::string serverDate;               // the Date header as sent
  std::optional<int64_t> skewSeconds;   // the server's clock minus ours
  std::optional<std::vector<std::string>> feedAddresses;  // gateway: the feed was asked
};

// Seconds since 1970 of an HTTP date ("Tue, 15 Dec 2026 19:05:00 GMT").
std::optional<int64_t> parseHTTPDate(std::string_view text);

// The lines of one check, headed by its label and host.
std::string describeHost(const HostCheck& check);

// Runs each check on a thread of its own under a child of whole; returns their results
// in the given order once all ended or whole ended. A check still running then is
// reported as not finished (and its thread is cancelled and joined: checks must watch
// their context).
using HostProbe = std::function<HostCheck(const base::Context& ctx)>;
std::vector<HostCheck> runChecks(const std::vector<std::pair<HostCheck, HostProbe>>& checks,
                                 const base::Context& whole);

// One request to url over client, with the facts and the Date header recorded into a
// check named label and host.
HostCheck checkHost(std::string label, std::string host, const edgeclient::http::Client& client,
                    std::string method, std::string url, const base::Context& ctx);

// The report as text, one fact a line.
std::string diagnosisReport(const App& app, const DiagnoseLimits& limits = {});

// Writes the report to standard output; on a console the user may then copy it with "c".
base::Status diagnose(const App& app);

}  // namespace setup
