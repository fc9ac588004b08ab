// The standard proxy rule: which proxy, if any, a request takes, from HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY.
//
// Input: lines "HTTPS_PROXY", "NO_PROXY", "URL", "more NO_PROXY entries", "HTTP_PROXY"
// (missing lines are empty). A URL that does not parse is taken as a host name of an
// https URL.
//
// Properties:
//   - a proxy the rule hands on is one libcurl (which connects through it) reads as a
//     URL too, with the same host and the same port where one is written;
//   - localhost and loopback addresses are always reached directly, and so is every host
//     when NO_PROXY holds "*", or names that very host;
//   - NO_PROXY is a set of exceptions: more entries never send a direct request through
//     the proxy, their order does not matter, and neither does letter case.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "edgeclient/http.h"
#include "edgeclient/netaddr.h"
#include "edgeclient/url.h"
#include "fuzz/fuzz_target.h"

namespace {

namespace http = edgeclient::http;

constexpr const char* kProxyTarget = "proxy";
const std::string kProxy = "http://proxy.kestrune.test:3128";

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string upperASCII(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Direct (true), through a proxy (false), or refused (nullopt).
std::optional<bool> direct(const http::ProxyEnvironment& env, const edgeclient::URL& url) {
  auto p = http::proxyFor(env, url);
  if (!p) return std::nullopt;
  return !p->has_value();
}

struct CurlURL {
  CURLU* h = curl_url();
  ~CurlURL() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// The proxy as libcurl reads it, beside our own reading of it.
void sameForCurl(const std::string& proxy) {
  auto ours = edgeclient::parseURL(proxy);
  if (!ours) fuzz::fail(kProxyTarget, "a proxy was handed on that does not parse");
  CurlURL theirs;
  if (curl_url_set(theirs.h, CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    fuzz::fail(kProxyTarget, "libcurl cannot read a proxy address the rule hands on");
  auto host = theirs.get(CURLUPART_HOST);
  if (!host) fuzz::fail(kProxyTarget, "libcurl finds no host in a proxy address the rule hands on");
  std::string h = lowerASCII(*host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h != lowerASCII(ours->hostname)) fuzz::fail(kProxyTarget, "libcurl reads another proxy host");
  if (ours->hasPort && !ours->port.empty()) {
    auto port = theirs.get(CURLUPART_PORT);
    auto digits = [](std::string p) { return p.erase(0, std::min(p.find_first_not_of('0'), p.size() - 1)); };
    if (!port || digits(*port) != digits(ours->port)) fuzz::fail(kProxyTarget, "libcurl reads another proxy port");
  }
}

}  // namespace

KCS_FUZZ_TARGET(proxy) {
  const std::array<std::string, 5> line = fuzz::lines<5>(data, size);
  auto url = edgeclient::parseURL(line[2]);
  if (!url) url = edgeclient::parseURL("https://" + line[2] + "/");
  if (!url) return 0;

  // The proxies as given.
  http::ProxyEnvironment env{line[0], line[4], line[1]};
  if (auto p = http::proxyFor(env, *url); p && p->has_value()) sameForCurl(**p);

  // The exceptions, with a proxy that is always valid.
  http::ProxyEnvironment with{kProxy, kProxy, line[1]};
  const auto d = direct(with, *url);
  if (!d) fuzz::fail(kProxyTarget, "a valid proxy was refused");
  const std::string host = lowerASCII(url->hostname);
  const auto ip = edgeclient::parseIP(url->hostname);
  if ((host == "localhost" || (ip && ip->isLoopback())) && !*d) fuzz::fail(kProxyTarget, "loopback went through the proxy");

  with.noProxy = line[1] + "," + line[3];
  const auto more = direct(with, *url);
  if (*d && !*more) fuzz::fail(kProxyTarget, "an added exception sent a direct request through the proxy");
  with.noProxy = line[3] + "," + line[1];
  if (direct(with, *url) != more) fuzz::fail(kProxyTarget, "the order of the exceptions changed the decision");
  with.noProxy = upperASCII(line[1]) + "," + upperASCII(line[3]);
  if (direct(with, *url) != more) fuzz::fail(kProxyTarget, "the letter case of the exceptions changed the decision");
  with.noProxy = line[1] + ",*";
  if (direct(with, *url) != true) fuzz::fail(kProxyTarget, "\"*\" did not make every request direct");
  if (!host.empty() && host.find_first_of(", \t\r\n\f\v") == std::string::npos) {
    // A host with a colon is named in brackets, as NO_PROXY tells a port from it.
    const bool colon = host.find(':') != std::string::npos;
    with.noProxy = line[1] + "," + (colon ? "[" + host + "]" : host);
    if (direct(with, *url) != true) fuzz::fail(kProxyTarget, "a host named in NO_PROXY went through the proxy");
  }
  return 0;
}
