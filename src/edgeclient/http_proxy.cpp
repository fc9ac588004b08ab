// The standard proxy rule: which proxy, if any, a request takes, from HTTPS_PROXY,
// HTTP_PROXY and NO_PROXY.
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "edgeclient/http.h"
#include "edgeclient/http_curl.h"
#include "edgeclient/netaddr.h"
#include "platform/env.h"

namespace edgeclient::http {
namespace {

using curl::trim;

// An empty upper-case variable counts as unset and the lower-case one is tried; unset and empty
// both end up as an empty string.
std::string envFirst(std::string_view upper, std::string_view lowerName) {
  if (auto v = platform::getEnv(upper); v && !v->empty()) return *v;
  if (auto v = platform::getEnv(lowerName); v) return *v;
  return {};
}

// Whether curl, which connects through the proxy, reads its address as we do: the same
// host, and the same port where one is written. Where the two readings part (an "@" in
// the user part, a port above 65535), the address is refused here, before anything is
// sent, rather than dialled as curl reads it or failed inside curl.
bool curlReadsAlike(const std::string& proxy, const URL& ours) {
  curl::URLHandle h(curl_url());
  if (!h) return false;
  // The flag lets curl parse a scheme it has no transfer support for, such as socks5, so that the
  // scheme alone does not get the proxy refused.
  if (curl_url_set(h.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  auto part = [&h](CURLUPart which) -> std::optional<std::string> {
    curl::Text out;
    if (curl_url_get(h.get(), which, out.put(), 0) != CURLUE_OK || !out) return std::nullopt;
    return std::string(out.get());
  };
  auto host = part(CURLUPART_HOST);
  if (!host) return false;
  std::string theirs = *host;
  // curl gives an IPv6 host with its brackets, so they come off before comparing: "[::1]" becomes
  // "::1".
  if (theirs.size() > 2 && theirs.front() == '[' && theirs.back() == ']') theirs = theirs.substr(1, theirs.size() - 2);
  for (char& c : theirs) c = base::lowerASCII(c);
  std::string mine = ours.hostname;
  for (char& c : mine) c = base::lowerASCII(c);
  if (theirs != mine) return false;
  if (ours.hasPort && !ours.port.empty()) {
    auto port = part(CURLUPART_PORT);
    // Ports are compared as text, and curl writes them without leading zeros, so ours lose them
    // first: "0080" becomes "80", and "000" becomes "0".
    const size_t a = ours.port.find_first_not_of('0');
    const std::string written = a == std::string::npos ? "0" : ours.port.substr(a);
    if (!port || *port != written) return false;
  }
  return true;
}

// Success without a value means no proxy is set, which callers must keep apart from the error for
// an unusable address. The address is tried as a full URL first, and read as "host:port" only if
// that yields no hostname.
base::Result<std::optional<std::string>> parseProxy(const std::string& proxy) {
  if (proxy.empty()) return std::optional<std::string>();
  const auto invalid = [&] { return base::fail("invalid proxy address \"" + proxy + "\""); };
  auto u = parseURL(proxy);
  if (u && !u->hostname.empty()) {
    if (!curlReadsAlike(proxy, *u)) return invalid();
    return std::optional<std::string>(proxy);
  }
  // A bare "host:port" means an HTTP proxy.
  if (auto withScheme = parseURL("http://" + proxy); withScheme) {
    // The check runs on the prefixed string because that is the one handed back.
    if (!curlReadsAlike("http://" + proxy, *withScheme)) return invalid();
    return std::optional<std::string>("http://" + proxy);
  }
  return invalid();
}


// Splits "host:port" or "[v6]:port"; false when there is no port part.
bool splitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host.assign(s.substr(1, close - 1));
    port.assign(s.substr(close + 2));
    return true;
  }
  size_t c = s.rfind(':');
  // More than one colon means a bare IPv6 address such as "::1", which has no port part; the
  // caller then takes the whole entry as the host.
  if (c == std::string_view::npos || s.find(':') != c) return false;
  host.assign(s.substr(0, c));
  port.assign(s.substr(c + 1));
  return true;
}

// Whether NO_PROXY exempts host:port from the proxy.
bool exempt(std::string_view noProxy, const std::string& hostIn, const std::string& port) {
  const std::string host = base::lowerASCII(hostIn);
  auto ip = parseIP(host);
  size_t i = 0;
  // The bound includes size() so that an empty last piece is still visited, then skipped; i ends
  // at size() + 1, which stops the loop.
  while (i <= noProxy.size()) {
    size_t j = noProxy.find(',', i);
    if (j == std::string_view::npos) j = noProxy.size();
    std::string entry = base::lowerASCII(trim(noProxy.substr(i, j - i)));
    i = j + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto net = parseCIDR(entry)) {
      if (ip && net->contains(*ip)) return true;
      continue;
    }
    std::string eh, ep;
    if (splitHostPort(entry, eh, ep)) {
      // An entry like ":80" names no host. Skipping it also keeps eh non-empty for the front()
      // call below.
      if (eh.empty()) continue;
    } else {
      eh = entry;
      if (eh.size() > 2 && eh.front() == '[' && eh.back() == ']') eh = eh.substr(1, eh.size() - 2);
    }
    // Comparing parsed addresses lets different spellings match, such as "::1" and
    // "0:0:0:0:0:0:0:1".
    if (auto eip = parseIP(eh)) {
      if (ip && *ip == *eip && (ep.empty() || ep == port)) return true;
      continue;
    }
    if (eh.starts_with("*.")) eh = eh.substr(1);
    bool matchHost = false;
    // "example.com" matches itself and its subdomains, while ".example.com" and "*.example.com"
    // match subdomains only. The leading dot keeps "badexample.com" from matching.
    if (eh.front() != '.') {
      matchHost = true;
      eh = "." + eh;
    }
    if ((host.ends_with(eh) || (matchHost && host == eh.substr(1))) && (ep.empty() || ep == port)) return true;
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  ProxyEnvironment e;
  e.httpsProxy = envFirst("HTTPS_PROXY", "https_proxy");
  e.httpProxy = envFirst("HTTP_PROXY", "http_proxy");
  e.noProxy = envFirst("NO_PROXY", "no_proxy");
  return e;
}

base::Result<std::optional<std::string>> proxyFor(const ProxyEnvironment& env, const URL& url) {
  std::string chosen;
  if (url.scheme == "https") {
    chosen = env.httpsProxy;
  } else if (url.scheme == "http") {
    chosen = env.httpProxy;
  }
  // The address is parsed before the exemptions are looked at, so a malformed proxy is an error
  // even for a host that would have gone direct. A scheme other than http or https leaves chosen
  // empty and takes no proxy.
  auto proxy = TRY(parseProxy(chosen));
  if (!proxy) return proxy;
  const std::string& host = url.hostname;
  std::string port = url.port;
  // Filling in the default port lets an entry such as "example.com:443" match an https URL that
  // writes none.
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  if (base::lowerASCII(host) == "localhost") return std::optional<std::string>();
  if (auto ip = parseIP(host); ip && ip->isLoopback()) return std::optional<std::string>();
  if (exempt(env.noProxy, host, port)) return std::optional<std::string>();
  return proxy;
}

base::Result<std::optional<std::string>> proxyFromEnvironment(const URL& url) {
  return proxyFor(ProxyEnvironment::fromProcess(), url);
}

}  // namespace edgeclient::http
