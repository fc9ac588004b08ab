// One request on one curl easy handle, driven through a multi handle of the connection
// cache: the attempt at one address, the retry at alternative ones, and the body reader.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "edgeclient/http.h"
#include "edgeclient/http_curl.h"
#include "edgeclient/netaddr.h"

namespace edgeclient::http {
namespace {

using curl::curlError;
using curl::sentError;
using curl::trim;

// Room for body data that arrived but was not read yet. When it is full the transfer is
// paused, so a slow reader holds back the server instead of filling memory.
constexpr size_t kBufferRoom = 128 * 1024;
constexpr int kMaxIdleMultis = 4;

bool schannel() {
  curl::globalInit();
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v != nullptr && v->ssl_version != nullptr && std::strstr(v->ssl_version, "Schannel") != nullptr;
}

}  // namespace

// --- connection cache ----------------------------------------------------------------

curl::Multi ConnectionCache::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      curl::Multi m = std::move(idle_.back());
      idle_.pop_back();
      return m;
    }
  }
  curl::globalInit();
  return curl::Multi(curl_multi_init());
}

void ConnectionCache::give(curl::Multi m, bool keep) {
  if (!m) return;
  if (keep) {
    std::lock_guard lock(mu_);
    if (static_cast<int>(idle_.size()) < kMaxIdleMultis) {
      idle_.push_back(std::move(m));
      return;
    }
  }
}

void ConnectionCache::closeIdle() {
  std::vector<curl::Multi> old;
  {
    std::lock_guard lock(mu_);
    old.swap(idle_);
  }
}

// --- one transfer --------------------------------------------------------------------

namespace {

// One request on one easy handle, driven through a multi handle by whoever waits for it:
// first send() until the headers are in, then the body reader.
class Transfer {
 public:
  Transfer(base::Context ctx, std::shared_ptr<ConnectionCache> cache, bool keep)
      : ctx_(std::move(ctx)), cache_(std::move(cache)), keep_(keep) {
    multi_ = cache_->take();
    easy_.reset(curl_easy_init());
    errbuf_[0] = '\0';
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    wake_.reset();  // no wake-up may touch the multi handle from here on
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    easy_.reset();
    // The body was the request's (a password, say); curl is done with it now.
    sodium_memzero(body_.data(), body_.size());
    // A transfer that ended early leaves nothing reusable behind (curl closes such a
    // connection); the handle keeps whatever connections finished cleanly.
    cache_->give(std::move(multi_), keep_);
  }

  bool ready() const { return multi_ && easy_; }

  base::Status configure(const Transport& t, const Request& req, const URL& url,
                         std::optional<curl::Clock::time_point> deadline,
                         const std::vector<std::string>& extraConnectTo, Millis connectTimeout) {
    auto set = [&](CURLoption o, auto v) -> base::Status {
      CURLcode c = curl_easy_setopt(easy_.get(), o, v);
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
      (void)curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!t.tls.caFile.empty()) {
      TRY(set(CURLOPT_CAINFO, t.tls.caFile.c_str()));
      (void)curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr));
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
      auto left = std::chrono::duration_cast<Millis>(*deadline - curl::Clock::now()).count();
      TRY(set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1))));
    }

    for (const auto& e : extraConnectTo)
      if (!curl::append(connectTo_, e)) return base::fail("out of memory");
    for (const auto& e : t.connectTo)
      if (!curl::append(connectTo_, e)) return base::fail("out of memory");
    if (connectTo_) TRY(set(CURLOPT_CONNECT_TO, connectTo_.get()));
    for (const auto& e : t.resolve)
      if (!curl::append(resolve_, e)) return base::fail("out of memory");
    if (resolve_) TRY(set(CURLOPT_RESOLVE, resolve_.get()));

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
      const bool added = curl::append(headers_, line);
      sodium_memzero(line.data(), line.size());
      if (!added) return base::fail("out of memory");
    }
    if (!req.headers.has("Accept") && !curl::append(headers_, "Accept:")) return base::fail("out of memory");
    if (!req.headers.has("Expect") && !curl::append(headers_, "Expect:")) return base::fail("out of memory");
    TRY(set(CURLOPT_HTTPHEADER, headers_.get()));
    return {};
  }

  base::Status start() {
    CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get());
    if (mc != CURLM_OK) return base::fail(std::string("cannot start the transfer: ") + curl_multi_strerror(mc));
    added_ = true;
    CURLM* m = multi_.get();
    wake_ = ctx_.onDone([m] { curl_multi_wakeup(m); });
    return {};
  }

  enum class Outcome { kReady, kContextEnded, kLimit };

  // Drives the transfer until want() holds or it ends, the context ends, or limit passes.
  template <class Want>
  base::Result<Outcome> drive(Want want, std::optional<curl::Clock::time_point> limit) {
    for (;;) {
      if (want() || done_) return Outcome::kReady;
      if (ctx_.done()) return Outcome::kContextEnded;
      if (limit && curl::Clock::now() >= *limit) return Outcome::kLimit;
      if (paused_ && available() == 0) resume();
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK) return base::fail(std::string("transfer failed: ") + curl_multi_strerror(mc));
      collect();
      if (want() || done_) return Outcome::kReady;
      // The context wakes the poll when it ends; this is only a safety net.
      long wait = 5000;
      long curlWait = -1;
      if (curl_multi_timeout(multi_.get(), &curlWait) == CURLM_OK && curlWait >= 0) wait = std::min(wait, curlWait);
      if (limit) {
        auto left = std::chrono::duration_cast<Millis>(*limit - curl::Clock::now()).count() + 1;
        wait = std::min<long>(wait, static_cast<long>(std::max<int64_t>(left, 0)));
      }
      if (wait > 0) curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait), nullptr);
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
    curl_easy_getinfo(easy_.get(), CURLINFO_REQUEST_SIZE, &reqSize);
    curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &up);
    return reqSize > 0 || up > 0;
  }

  const base::Context& ctx() const { return ctx_; }
  bool done() const { return done_; }
  CURLcode result() const { return result_; }
  bool headersDone() const { return headersDone_; }
  base::Error error() const { return curlError(result_, errbuf_); }
  int status() const { return status_; }
  Headers& headers() { return headers_in_; }
  CURL* easy() const { return easy_.get(); }

  // What curl knows of the connection so far.
  void describe(ConnectionFacts& f, const std::string& alternative) const {
    f = ConnectionFacts();
    f.proxied = proxyUsed_;
    f.alternative = alternative;
    char* ip = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) f.address = ip;
    curl_off_t lookup = 0, connect = 0, tls = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy_.get(), CURLINFO_APPCONNECT_TIME_T, &tls);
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
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) return;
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
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_.get(), &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_.get()) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  base::Context ctx_;
  std::shared_ptr<ConnectionCache> cache_;
  bool keep_;
  curl::Multi multi_;
  curl::Easy easy_;
  bool added_ = false;
  base::Context::Registration wake_;
  char errbuf_[CURL_ERROR_SIZE];
  curl::List headers_, connectTo_, resolve_;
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

Attempt attemptOnce(const Transport& t, const Request& req, const URL& url,
                    std::optional<curl::Clock::time_point> deadline, const std::vector<std::string>& extraConnectTo,
                    Millis connectTimeout);

// One attempt, and what its connection showed when the request asks for that.
Attempt attempt(const Transport& t, const Request& req, const URL& url, std::optional<curl::Clock::time_point> deadline,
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

Attempt attemptOnce(const Transport& t, const Request& req, const URL& url,
                    std::optional<curl::Clock::time_point> deadline, const std::vector<std::string>& extraConnectTo,
                    Millis connectTimeout) {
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
  std::optional<curl::Clock::time_point> headerLimit;
  if (t.responseHeaderTimeout.count() > 0) headerLimit = curl::Clock::now() + t.responseHeaderTimeout;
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
base::Result<Response> roundTrip(const Transport& t, const Request& req,
                                 std::optional<curl::Clock::time_point> deadline) {
  curl::globalInit();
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

}  // namespace edgeclient::http
