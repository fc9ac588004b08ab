#include "edgeclient/http.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/settings.h"
#include "base/strings.h"
#include "edgeclient/netaddr.h"
#include "platform/env.h"

namespace edgeclient::http {
namespace {

using Clock = std::chrono::steady_clock;

// Room for body data that arrived but was not read yet. When it is full the transfer is
// paused, so a slow reader holds back the server instead of filling memory.
constexpr size_t kBufferRoom = 128 * 1024;
constexpr int kMaxIdleMultis = 4;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool schannel() {
  globalInit();
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v != nullptr && v->ssl_version != nullptr && std::strstr(v->ssl_version, "Schannel") != nullptr;
}


std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

base::Error sentError(const base::Error& cause, bool sent) {
  return base::Error::wrapCode("%w", cause, sent ? 1 : 0, kRequestSent);
}

base::Error curlError(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
  return base::Error::withCode(std::move(text), static_cast<int>(code), base::kCurlError);
}

}  // namespace

// --- connection cache ----------------------------------------------------------------
//
// A curl multi handle keeps the connections of the transfers it ran. One transfer drives
// one multi handle on its own thread; when it ends, the handle (and the connections it
// keeps) goes back here for the next request. Concurrent requests take different handles,
// so no curl state is ever used by two threads at once.
class ConnectionCache {
 public:
  ~ConnectionCache() { closeIdle(); }

  CURLM* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    globalInit();
    return curl_multi_init();
  }

  void give(CURLM* m, bool keep) {
    if (m == nullptr) return;
    if (keep) {
      std::lock_guard lock(mu_);
      if (static_cast<int>(idle_.size()) < kMaxIdleMultis) {
        idle_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

  void closeIdle() {
    std::vector<CURLM*> old;
    {
      std::lock_guard lock(mu_);
      old.swap(idle_);
    }
    for (CURLM* m : old) curl_multi_cleanup(m);
  }

 private:
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

bool requestMaybeSent(const base::Error& e) { return e.codeOf(kRequestSent).value_or(1) != 0; }

// --- headers -------------------------------------------------------------------------

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  for (auto& f : fields_)
    if (base::equalFoldASCII(f.first, name)) sodium_memzero(f.second.data(), f.second.size());
  std::erase_if(fields_, [&](const auto& f) { return base::equalFoldASCII(f.first, name); });
}

void Headers::wipeValues() {
  for (auto& f : fields_) sodium_memzero(f.second.data(), f.second.size());
}

void Headers::appendToLast(std::string_view more) {
  if (!fields_.empty()) fields_.back().second += more;
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (base::equalFoldASCII(f.first, name)) return f.second;
  return std::nullopt;
}

// --- proxies -------------------------------------------------------------------------

namespace {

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
  CURLU* h = curl_url();
  if (h == nullptr) return false;
  struct Free {
    CURLU* h;
    ~Free() { curl_url_cleanup(h); }
  } free_{h};
  if (curl_url_set(h, CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  auto part = [h](CURLUPart which) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  auto host = part(CURLUPART_HOST);
  if (!host) return false;
  std::string theirs = *host;
  if (theirs.size() > 2 && theirs.front() == '[' && theirs.back() == ']') theirs = theirs.substr(1, theirs.size() - 2);
  for (char& c : theirs) c = base::lowerASCII(c);
  std::string mine = ours.hostname;
  for (char& c : mine) c = base::lowerASCII(c);
  if (theirs != mine) return false;
  if (ours.hasPort && !ours.port.empty()) {
    auto port = part(CURLUPART_PORT);
    const size_t a = ours.port.find_first_not_of('0');
    const std::string written = a == std::string::npos ? "0" : ours.port.substr(a);
    if (!port || *port != written) return false;
  }
  return true;
}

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
      if (eh.empty()) continue;
    } else {
      eh = entry;
      if (eh.size() > 2 && eh.front() == '[' && eh.back() == ']') eh = eh.substr(1, eh.size() - 2);
    }
    if (auto eip = parseIP(eh)) {
      if (ip && *ip == *eip && (ep.empty() || ep == port)) return true;
      continue;
    }
    if (eh.starts_with("*.")) eh = eh.substr(1);
    bool matchHost = false;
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
  auto proxy = TRY(parseProxy(chosen));
  if (!proxy) return proxy;
  const std::string& host = url.hostname;
  std::string port = url.port;
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  if (base::lowerASCII(host) == "localhost") return std::optional<std::string>();
  if (auto ip = parseIP(host); ip && ip->isLoopback()) return std::optional<std::string>();
  if (exempt(env.noProxy, host, port)) return std::optional<std::string>();
  return proxy;
}

base::Result<std::optional<std::string>> proxyFromEnvironment(const URL& url) {
  return proxyFor(ProxyEnvironment::fromProcess(), url);
}

// --- transports ----------------------------------------------------------------------

Transport::Transport() : connections(std::make_shared<ConnectionCache>()) {}

void Transport::closeIdleConnections() const {
  if (connections) connections->closeIdle();
}

Transport Transport::withOwnConnections() const {
  Transport t = *this;
  t.connections = std::make_shared<ConnectionCache>();
  return t;
}

Transport defaultTransport() {
  Transport t;
  t.proxy = proxyFromEnvironment;
  t.tls.caPEM = std::string(settings::TrustedCAs);
  return t;
}

Failure failureOf(const base::Error& e) {
  auto code = e.codeOf(base::kCurlError);
  if (!code) return Failure::kNone;
  switch (static_cast<CURLcode>(*code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure::kResolve;
    case CURLE_COULDNT_CONNECT:
      return Failure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
      return Failure::kTLS;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Failure::kCertificate;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Failure::kProxy;
    default:
      return Failure::kOther;
  }
}

int failureCode(const base::Error& e) { return e.codeOf(base::kCurlError).value_or(0); }

// --- one transfer --------------------------------------------------------------------

namespace {

struct Slist {
  curl_slist* p = nullptr;
  Slist() = default;
  Slist(const Slist&) = delete;
  Slist& operator=(const Slist&) = delete;
  ~Slist() {
    // Header lines may hold a key; nothing of them stays behind in freed memory.
    for (curl_slist* n = p; n != nullptr; n = n->next) sodium_memzero(n->data, std::strlen(n->data));
    curl_slist_free_all(p);
  }
  bool append(const std::string& s) {
    curl_slist* n = curl_slist_append(p, s.c_str());
    if (n == nullptr) return false;
    p = n;
    return true;
  }
};

// One request on one easy handle, driven through a multi handle by whoever waits for it:
// first send() until the headers are in, then the body reader.
class Transfer {
 public:
  Transfer(base::Context ctx, std::shared_ptr<ConnectionCache> cache, bool keep)
      : ctx_(std::move(ctx)), cache_(std::move(cache)), keep_(keep) {
    multi_ = cache_->take();
    easy_ = curl_easy_init();
    errbuf_[0] = '\0';
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    wake_.reset();  // no wake-up may touch the multi handle from here on
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    // The body was the request's (a password, say); curl is done with it now.
    sodium_memzero(body_.data(), body_.size());
    // A transfer that ended early leaves nothing reusable behind (curl closes such a
    // connection); the handle keeps whatever connections finished cleanly.
    cache_->give(multi_, keep_);
  }

  bool ready() const { return multi_ != nullptr && easy_ != nullptr; }

  base::Status configure(const Transport& t, const Request& req, const URL& url,
                         std::optional<Clock::time_point> deadline, const std::vector<std::string>& extraConnectTo,
                         Millis connectTimeout) {
    auto set = [&](CURLoption o, auto v) -> base::Status {
      CURLcode c = curl_easy_setopt(easy_, o, v);
      if (c != CURLE_OK) return base::fail(curlError(c, nullptr));
      return {};
    };
    TRY(set(CURLOPT_URL, req.url.c_str()));
    TRY(set(CURLOPT_NOSIGNAL, 1L));
    TRY(set(CURLOPT_PATH_AS_IS, 1L));
    TRY(set(CURLOPT_PROTOCOLS_STR, "http,https"));
    TRY(set(CURLOPT_FOLLOWLOCATION, 0L));
    TRY(set(CURLOPT_ERRORBUFFER, errbuf_));
    TRY(set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    TRY(set(CURLOPT_WRITEFUNCTION, &Transfer::onWrite));
    TRY(set(CURLOPT_WRITEDATA, this));
    TRY(set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader));
    TRY(set(CURLOPT_HEADERDATA, this));

    // Proxy: decided here, never by curl from the environment.
    std::optional<std::string> proxy;
    if (t.proxy) {
      auto p = t.proxy(url);
      if (!p) return base::fail(p.error());
      proxy = *p;
    }
    proxyUsed_ = proxy.has_value();
    TRY(set(CURLOPT_PROXY, proxy ? proxy->c_str() : ""));
    TRY(set(CURLOPT_NOPROXY, ""));

    // TLS: always verified.
    TRY(set(CURLOPT_SSL_VERIFYPEER, 1L));
    TRY(set(CURLOPT_SSL_VERIFYHOST, 2L));
    if (!t.tls.serverName.empty() && t.tls.serverName != url.hostname)
      return base::fail("TLS server name " + t.tls.serverName + " does not match the request host " + url.hostname);
    if (!t.tls.caPEM.empty()) {
      curl_blob blob{const_cast<char*>(t.tls.caPEM.data()), t.tls.caPEM.size(), CURL_BLOB_COPY};
      TRY(set(CURLOPT_CAINFO_BLOB, &blob));
      // These anchors only: not the system bundle as well.
      TRY(set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)));
      // Schannel has no CA directory to switch off (and says so).
      (void)curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!t.tls.caFile.empty()) {
      TRY(set(CURLOPT_CAINFO, t.tls.caFile.c_str()));
      (void)curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (schannel()) {
      // A revocation server that cannot be reached must not make every download fail;
      // a certificate known to be revoked still does.
      TRY(set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
    }

    if (t.certificateInfo) TRY(set(CURLOPT_CERTINFO, 1L));

    TRY(set(CURLOPT_HTTP_VERSION, t.versions == Versions::kHTTP1 ? static_cast<long>(CURL_HTTP_VERSION_1_1)
                                                                  : static_cast<long>(CURL_HTTP_VERSION_2TLS)));
    if (!t.keepAlive) {
      TRY(set(CURLOPT_FRESH_CONNECT, 1L));
      TRY(set(CURLOPT_FORBID_REUSE, 1L));
    }
    if (connectTimeout.count() > 0) TRY(set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count())));
    if (deadline) {
      auto left = std::chrono::duration_cast<Millis>(*deadline - Clock::now()).count();
      TRY(set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1))));
    }

    for (const auto& e : extraConnectTo)
      if (!connectTo_.append(e)) return base::fail("out of memory");
    for (const auto& e : t.connectTo)
      if (!connectTo_.append(e)) return base::fail("out of memory");
    if (connectTo_.p != nullptr) TRY(set(CURLOPT_CONNECT_TO, connectTo_.p));
    for (const auto& e : t.resolve)
      if (!resolve_.append(e)) return base::fail("out of memory");
    if (resolve_.p != nullptr) TRY(set(CURLOPT_RESOLVE, resolve_.p));

    // Method and body.
    if (req.method == "GET") {
      TRY(set(CURLOPT_HTTPGET, 1L));
    } else if (req.method == "HEAD") {
      TRY(set(CURLOPT_NOBODY, 1L));
    } else {
      if (req.method != "POST") TRY(set(CURLOPT_CUSTOMREQUEST, req.method.c_str()));
    }
    if (req.body && req.method != "GET" && req.method != "HEAD") {
      body_ = *req.body;
      TRY(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size())));
      TRY(set(CURLOPT_POSTFIELDS, body_.data()));
    } else if (req.method == "POST") {
      TRY(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
      TRY(set(CURLOPT_POSTFIELDS, ""));
    }

    // Headers exactly as given: curl's own defaults (Accept, Expect) are dropped.
    for (const auto& [name, value] : req.headers.fields()) {
      // Built in one piece and zeroed once curl has its own copy: the line may hold a key.
      std::string line;
      line.reserve(name.size() + 2 + value.size());
      line.append(name).append(value.empty() ? ";" : ": ").append(value);
      const bool added = headers_.append(line);
      sodium_memzero(line.data(), line.size());
      if (!added) return base::fail("out of memory");
    }
    if (!req.headers.has("Accept") && !headers_.append("Accept:")) return base::fail("out of memory");
    if (!req.headers.has("Expect") && !headers_.append("Expect:")) return base::fail("out of memory");
    TRY(set(CURLOPT_HTTPHEADER, headers_.p));
    return {};
  }

  base::Status start() {
    CURLMcode mc = curl_multi_add_handle(multi_, easy_);
    if (mc != CURLM_OK) return base::fail(std::string("cannot start the transfer: ") + curl_multi_strerror(mc));
    added_ = true;
    CURLM* m = multi_;
    wake_ = ctx_.onDone([m] { curl_multi_wakeup(m); });
    return {};
  }

  enum class Outcome { kReady, kContextEnded, kLimit };

  // Drives the transfer until want() holds or it ends, the context ends, or limit passes.
  template <class Want>
  base::Result<Outcome> drive(Want want, std::optional<Clock::time_point> limit) {
    for (;;) {
      if (want() || done_) return Outcome::kReady;
      if (ctx_.done()) return Outcome::kContextEnded;
      if (limit && Clock::now() >= *limit) return Outcome::kLimit;
      if (paused_ && available() == 0) resume();
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return base::fail(std::string("transfer failed: ") + curl_multi_strerror(mc));
      collect();
      if (want() || done_) return Outcome::kReady;
      // The context wakes the poll when it ends; this is only a safety net.
      long wait = 5000;
      long curlWait = -1;
      if (curl_multi_timeout(multi_, &curlWait) == CURLM_OK && curlWait >= 0) wait = std::min(wait, curlWait);
      if (limit) {
        auto left = std::chrono::duration_cast<Millis>(*limit - Clock::now()).count() + 1;
        wait = std::min<long>(wait, static_cast<long>(std::max<int64_t>(left, 0)));
      }
      if (wait > 0) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
    }
  }

  size_t available() const { return buf_.size() - off_; }

  size_t take(char* out, size_t n) {
    size_t k = std::min(n, available());
    std::memcpy(out, buf_.data() + off_, k);
    off_ += k;
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    } else if (off_ >= kBufferRoom / 2) {
      buf_.erase(0, off_);
      off_ = 0;
    }
    return k;
  }

  bool sentAnything() const {
    long reqSize = 0;
    curl_off_t up = 0;
    curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &reqSize);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &up);
    return reqSize > 0 || up > 0;
  }

  const base::Context& ctx() const { return ctx_; }
  bool done() const { return done_; }
  CURLcode result() const { return result_; }
  bool headersDone() const { return headersDone_; }
  bool proxyUsed() const { return proxyUsed_; }
  base::Error error() const { return curlError(result_, errbuf_); }
  int status() const { return status_; }
  Headers& headers() { return headers_in_; }
  CURL* easy() const { return easy_; }

  // What curl knows of the connection so far.
  void describe(ConnectionFacts& f, const std::string& alternative) const {
    f = ConnectionFacts();
    f.proxied = proxyUsed_;
    f.alternative = alternative;
    char* ip = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) f.address = ip;
    curl_off_t lookup = 0, connect = 0, tls = 0;
    curl_easy_getinfo(easy_, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &tls);
    // The times run from the start of the transfer; each phase is the step from the last.
    using Micros = ConnectionFacts::Micros;
    if (connect > 0) {
      f.nameLookup = Micros(lookup);
      f.connect = Micros(connect - lookup);
      if (tls > 0) f.tls = Micros(tls - connect);
    } else if (lookup > 0) {
      f.nameLookup = Micros(lookup);
    }
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) return;
    for (int i = 0; i < info->num_of_certs; ++i) {
      ConnectionFacts::Certificate c;
      for (curl_slist* n = info->certinfo[i]; n != nullptr; n = n->next) {
        std::string_view line(n->data);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        if (base::equalFoldASCII(name, "Subject")) c.subject = trim(value);
        else if (base::equalFoldASCII(name, "Issuer")) c.issuer = trim(value);
        else if (base::equalFoldASCII(name, "Start date")) c.start = trim(value);
        else if (base::equalFoldASCII(name, "Expire date")) c.expire = trim(value);
      }
      f.certificates.push_back(std::move(c));
    }
  }

 private:
  static size_t onWrite(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    if (t->available() > 0 && t->available() + len > kBufferRoom) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buf_.append(p, len);
    return len;
  }

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    if (t->headersDone_) return len;  // trailers
    std::string_view line(p, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      size_t sp = line.find(' ');
      int st = 0;
      if (sp != std::string_view::npos) {
        for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
          st = st * 10 + (line[i] - '0');
      }
      t->status_ = st;
      t->headers_in_ = Headers();
      return len;
    }
    if (line.empty()) {
      // The end of one header block; informational answers (1xx) are followed by another.
      if (t->status_ >= 200) t->headersDone_ = true;
      return len;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !t->headers_in_.fields().empty()) {
      // An obsolete continuation line belongs to the previous field.
      t->headers_in_.appendToLast(" " + trim(line));
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t->headers_in_.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return len;
  }

  void resume() {
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  base::Context ctx_;
  std::shared_ptr<ConnectionCache> cache_;
  bool keep_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool added_ = false;
  base::Context::Registration wake_;
  char errbuf_[CURL_ERROR_SIZE];
  Slist headers_, connectTo_, resolve_;
  std::string body_;
  bool proxyUsed_ = false;

  std::string buf_;
  size_t off_ = 0;
  bool paused_ = false;
  int status_ = 0;
  Headers headers_in_;
  bool headersDone_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

class BodyReader final : public Reader {
 public:
  explicit BodyReader(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}

  base::Result<size_t> read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (t_->available() == 0) {
      auto outcome = TRY(t_->drive([this] { return t_->available() > 0; }, std::nullopt));
      if (outcome == Transfer::Outcome::kContextEnded && t_->available() == 0)
        return base::fail(*t_->ctx().err());
    }
    if (t_->available() > 0) return t_->take(buf, n);
    if (t_->done() && t_->result() != CURLE_OK) return base::fail(t_->error());
    return size_t{0};
  }

 private:
  std::unique_ptr<Transfer> t_;
};

// A connection-phase failure that another address might not have.
bool worthAnotherAddress(const Transfer& t) {
  if (t.headersDone() || t.sentAnything()) return false;
  switch (t.result()) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

struct Attempt {
  std::unique_ptr<Transfer> transfer;
  std::unique_ptr<Transfer> failed;  // the transfer that failed, while its facts are read
  std::optional<base::Error> error;  // set when it failed before the headers
  bool retryElsewhere = false;
};

Attempt attemptOnce(const Transport& t, const Request& req, const URL& url, std::optional<Clock::time_point> deadline,
                    const std::vector<std::string>& extraConnectTo, Millis connectTimeout);

// One attempt, and what its connection showed when the request asks for that.
Attempt attempt(const Transport& t, const Request& req, const URL& url, std::optional<Clock::time_point> deadline,
                const std::vector<std::string>& extraConnectTo, Millis connectTimeout,
                const std::string& alternative = {}) {
  Attempt a = attemptOnce(t, req, url, deadline, extraConnectTo, connectTimeout);
  if (req.facts) {
    const Transfer* tr = a.transfer ? a.transfer.get() : a.failed.get();
    if (tr != nullptr) tr->describe(*req.facts, alternative);
  }
  a.failed.reset();
  return a;
}

Attempt attemptOnce(const Transport& t, const Request& req, const URL& url, std::optional<Clock::time_point> deadline,
                    const std::vector<std::string>& extraConnectTo, Millis connectTimeout) {
  Attempt a;
  auto tr = std::make_unique<Transfer>(req.ctx, t.connections ? t.connections : std::make_shared<ConnectionCache>(),
                                       t.keepAlive);
  if (!tr->ready()) {
    a.error = sentError(base::Error::make("cannot start an HTTP transfer"), false);
    return a;
  }
  if (auto st = tr->configure(t, req, url, deadline, extraConnectTo, connectTimeout); !st) {
    a.error = sentError(st.error(), false);
    return a;
  }
  if (auto st = tr->start(); !st) {
    a.error = sentError(st.error(), false);
    return a;
  }
  std::optional<Clock::time_point> headerLimit;
  if (t.responseHeaderTimeout.count() > 0) headerLimit = Clock::now() + t.responseHeaderTimeout;
  auto outcome = tr->drive([&] { return tr->headersDone(); }, headerLimit);
  if (!outcome) {
    a.error = sentError(outcome.error(), tr->sentAnything());
    a.failed = std::move(tr);
    return a;
  }
  if (*outcome == Transfer::Outcome::kContextEnded) {
    a.error = sentError(*req.ctx.err(), tr->sentAnything());
    a.failed = std::move(tr);
    return a;
  }
  if (*outcome == Transfer::Outcome::kLimit) {
    a.error = sentError(base::Error::make("timeout awaiting response headers"), tr->sentAnything());
    a.failed = std::move(tr);
    return a;
  }
  if (!tr->headersDone()) {
    // Ended before a complete answer.
    CURLcode rc = tr->result();
    if (rc == CURLE_OK) rc = CURLE_GOT_NOTHING;
    a.error = sentError(rc == tr->result() ? tr->error() : curlError(rc, nullptr), tr->sentAnything());
    a.retryElsewhere = tr->result() != CURLE_OK && worthAnotherAddress(*tr);
    a.failed = std::move(tr);
    return a;
  }
  a.transfer = std::move(tr);
  return a;
}

Response toResponse(std::unique_ptr<Transfer> tr) {
  Response r;
  r.status = tr->status();
  r.headers = tr->headers();
  curl_off_t len = -1;
  if (curl_easy_getinfo(tr->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) r.contentLength = len;
  char* eff = nullptr;
  if (curl_easy_getinfo(tr->easy(), CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) r.url = eff;
  long ver = 0;
  if (curl_easy_getinfo(tr->easy(), CURLINFO_HTTP_VERSION, &ver) == CURLE_OK)
    r.httpVersion = ver == CURL_HTTP_VERSION_2_0 ? 2 : 1;
  r.body = std::make_unique<BodyReader>(std::move(tr));
  return r;
}

}  // namespace

// One request to one URL, with the alternative addresses when the transport has them.
base::Result<Response> roundTrip(const Transport& t, const Request& req, std::optional<Clock::time_point> deadline) {
  globalInit();
  auto url = parseURL(req.url);
  if (!url) return base::fail(sentError(url.error(), false));
  if (req.ctx.done()) return base::fail(sentError(*req.ctx.err(), false));

  const AlternativeAddresses* alt = t.alternatives.get();
  std::string port = url->port.empty() ? (url->scheme == "https" ? "443" : "80") : url->port;
  bool altApplies = alt != nullptr && alt->addresses && url->hostname == alt->host && port == std::to_string(alt->port);
  // Alternatives, and the direct attempt's shorter limit, are for direct connections
  // only; a proxy is reached by its own means and under the transport's own limit.
  if (altApplies && t.proxy) {
    auto p = t.proxy(*url);
    if (!p || p->has_value()) altApplies = false;
  }
  Millis connectTimeout = t.connectTimeout;
  if (altApplies && alt->directTimeout.count() > 0)
    connectTimeout = connectTimeout.count() > 0 ? std::min(connectTimeout, alt->directTimeout) : alt->directTimeout;

  Attempt first = attempt(t, req, *url, deadline, {}, connectTimeout);
  if (first.transfer) return toResponse(std::move(first.transfer));
  if (!altApplies || !first.retryElsewhere || req.ctx.done()) return base::fail(*first.error);
  for (const std::string& address : alt->addresses(req.ctx)) {
    if (req.ctx.done()) break;
    auto ip = parseIP(address);
    if (!ip) continue;
    std::string target = ip->v4 ? address : "[" + address + "]";
    std::string entry =
        url->hostname + ":" + port + ":" + target + ":" + std::to_string(alt->dialPort > 0 ? alt->dialPort : alt->port);
    Attempt next = attempt(t, req, *url, deadline, {entry}, alt->eachTimeout, address);
    if (next.transfer) return toResponse(std::move(next.transfer));
    if (!next.retryElsewhere) {
      // The request may have left on that connection: it must not be sent again.
      if (requestMaybeSent(*next.error) || req.ctx.done()) return base::fail(*next.error);
    }
  }
  if (req.ctx.done()) return base::fail(sentError(*req.ctx.err(), false));
  return base::fail(*first.error);
}

namespace {

class TransportRoundTripper final : public RoundTripper {
 public:
  explicit TransportRoundTripper(Transport t) : t_(std::move(t)) {}
  base::Result<Response> roundTrip(const Request& req, std::optional<Clock::time_point> deadline) const override {
    return http::roundTrip(t_, req, deadline);
  }
  void closeIdleConnections() const override { t_.closeIdleConnections(); }

 private:
  Transport t_;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolves a Location value against the URL it came from.
base::Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  CURLU* h = curl_url();
  if (h == nullptr) return base::fail("out of memory");
  std::string out;
  bool ok = curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(h, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK;
  if (ok) {
    char* s = nullptr;
    ok = curl_url_get(h, CURLUPART_URL, &s, 0) == CURLUE_OK;
    if (ok) out = s;
    curl_free(s);
  }
  curl_url_cleanup(h);
  if (!ok) return base::fail("invalid redirect location");
  return out;
}

}  // namespace

base::Result<Response> Client::send(const Request& req) const {
  globalInit();
  std::optional<Clock::time_point> deadline;
  if (timeout.count() > 0) deadline = Clock::now() + timeout;
  // The copy carries whatever the request does (a key in a header, a password in the
  // body); it is zeroed before it is freed, as the caller does with its own.
  Request current = req;
  struct WipeCopy {
    Request& r;
    ~WipeCopy() {
      r.headers.wipeValues();
      if (r.body) sodium_memzero(r.body->data(), r.body->size());
    }
  } wipeCopy{current};
  for (int followed = 0;; ++followed) {
    Response resp = TRY(roundTripper ? roundTripper->roundTrip(current, deadline) : roundTrip(transport, current, deadline));
    if (redirects == Redirects::kNever || !isRedirect(resp.status)) return resp;
    auto location = resp.headers.get("Location");
    if (!location) return resp;
    resp.close();
    auto next = resolveLocation(current.url, *location);
    if (!next) return base::fail(sentError(next.error(), true));
    auto nextURL = parseURL(*next);
    if (followed >= 5 || !nextURL || nextURL->scheme != "https")
      return base::fail(sentError(base::Error::make("unsafe redirect"), true));
    auto prevURL = parseURL(current.url);
    if (!prevURL || prevURL->hostname != nextURL->hostname) {
      // Credentials meant for one host are not handed to another.
      current.headers.remove("Authorization");
      current.headers.remove("Cookie");
    }
    if ((resp.status == 301 || resp.status == 302 || resp.status == 303) && current.method != "GET" &&
        current.method != "HEAD") {
      current.method = "GET";
      sodium_memzero(current.body->data(), current.body->size());
      current.body.reset();
      current.headers.remove("Content-Type");
      current.headers.remove("Content-Length");
    }
    current.url = *next;
  }
}

std::shared_ptr<const RoundTripper> roundTripperOf(Transport t) {
  return std::make_shared<TransportRoundTripper>(std::move(t));
}

base::Result<std::string> readAll(Reader& r, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    size_t n = TRY(r.read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace edgeclient::http
