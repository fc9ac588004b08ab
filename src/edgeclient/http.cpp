// The header fields, the transports, and the client that follows redirects.
#include "edgeclient/http.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/settings.h"
#include "base/strings.h"
#include "edgeclient/http_curl.h"

namespace edgeclient::http {

// An error that carries no kRequestSent code counts as sent, because value_or(1) fills the gap;
// only an explicit 0 gives false.
bool requestMaybeSent(const base::Error& e) { return e.codeOf(kRequestSent).value_or(1) != 0; }

// --- headers -------------------------------------------------------------------------

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  // Must run before the move below, since remove() reads name. Duplicates all go, and the new
  // field lands at the end whatever position the old one had.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  // Zeroing needs its own pass before the erase, which moves later fields over the matching ones
  // and leaves their old values out of reach.
  for (auto& f : fields_)
    if (base::equalFoldASCII(f.first, name)) sodium_memzero(f.second.data(), f.second.size());
  std::erase_if(fields_, [&](const auto& f) { return base::equalFoldASCII(f.first, name); });
}

void Headers::wipeValues() {
  for (auto& f : fields_) sodium_memzero(f.second.data(), f.second.size());
}

void Headers::appendToLast(std::string_view more) {
  // With no field yet there is nothing to continue, and the text is dropped.
  if (!fields_.empty()) fields_.back().second += more;
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (base::equalFoldASCII(f.first, name)) return f.second;
  return std::nullopt;
}

// --- transports ----------------------------------------------------------------------

Transport::Transport() : connections(std::make_shared<ConnectionCache>()) {}

void Transport::closeIdleConnections() const {
  // connections is a public member and may have been set to null.
  if (connections) connections->closeIdle();
}

Transport Transport::withOwnConnections() const {
  Transport t = *this;
  // The copy above still points at the shared cache; replacing the pointer separates the two,
  // while alternatives stays shared.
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
  // An error without a curl code did not come from a transfer, so it is kNone; a curl code not
  // listed below becomes kOther.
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

namespace {

using curl::sentError;

// Adapts a Transport to the interface. The copy it holds shares its connection cache with the
// transport it was made from, so closing idle connections here affects both.
class TransportRoundTripper final : public RoundTripper {
 public:
  explicit TransportRoundTripper(Transport t) : t_(std::move(t)) {}
  base::Result<Response> roundTrip(const Request& req, std::optional<curl::Clock::time_point> deadline) const override {
    return http::roundTrip(t_, req, deadline);
  }
  void closeIdleConnections() const override { t_.closeIdleConnections(); }

 private:
  Transport t_;
};

bool isRedirect(int status) {
  // Other 3xx codes, such as 304, are not followed and reach the caller as ordinary responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolves a Location value against the URL it came from.
base::Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  curl::URLHandle h(curl_url());
  if (!h) return base::fail("out of memory");
  curl::Text s;
  // Setting a URL on a handle that already holds one resolves it relative to the first: from path
  // /x/y, "z" gives /x/z and "/z" gives /z.
  if (curl_url_set(h.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(h.get(), CURLUPART_URL, s.put(), 0) != CURLUE_OK || !s)
    return base::fail("invalid redirect location");
  return std::string(s.get());
}

}  // namespace

base::Result<Response> Client::send(const Request& req) const {
  curl::globalInit();
  std::optional<curl::Clock::time_point> deadline;
  // Computed once and passed to every hop, so a chain of redirects shares one time limit instead
  // of restarting it.
  if (timeout.count() > 0) deadline = curl::Clock::now() + timeout;
  // The copy carries whatever the request does (a key in a header, a password in the
  // body); it is zeroed before it is freed, as the caller does with its own.
  Request current = req;
  // Declared after current, so it is destroyed first and still finds the strings alive, on every
  // return path.
  struct WipeCopy {
    Request& r;
    ~WipeCopy() {
      r.headers.wipeValues();
      if (r.body) sodium_memzero(r.body->data(), r.body->size());
    }
  } wipeCopy{current};
  // followed counts the redirects already taken: the first five pass with values 0 to 4, and a
  // sixth arrives with 5 and fails.
  for (int followed = 0;; ++followed) {
    Response resp = TRY(roundTripper ? roundTripper->roundTrip(current, deadline) : roundTrip(transport, current, deadline));
    if (redirects == Redirects::kNever || !isRedirect(resp.status)) return resp;
    auto location = resp.headers.get("Location");
    if (!location) return resp;
    // Drops only the body; status and headers stay readable for the checks below.
    resp.close();
    auto next = resolveLocation(current.url, *location);
    // A server has already answered, so the error is marked as sent and requestMaybeSent() reports
    // true.
    if (!next) return base::fail(sentError(next.error(), true));
    auto nextURL = parseURL(*next);
    if (followed >= 5 || !nextURL || nextURL->scheme != "https")
      return base::fail(sentError(base::Error::make("unsafe redirect"), true));
    auto prevURL = parseURL(current.url);
    // A previous URL that does not parse counts as another host. Removed fields do not come back
    // if a later hop returns to the first host.
    if (!prevURL || prevURL->hostname != nextURL->hostname) {
      // Credentials meant for one host are not handed to another.
      current.headers.remove("Authorization");
      current.headers.remove("Cookie");
    }
    // These three turn into a GET without a body; 307 and 308 repeat the method and body
    // unchanged.
    if ((resp.status == 301 || resp.status == 302 || resp.status == 303) && current.method != "GET" &&
        current.method != "HEAD") {
      current.method = "GET";
      // Wiped here because after the reset wipeCopy no longer sees this body.
      if (current.body) sodium_memzero(current.body->data(), current.body->size());
      current.body.reset();
      current.headers.remove("Content-Type");
      current.headers.remove("Content-Length");
    }
    // Also the base for resolving the next Location and for the next host comparison.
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
    // Never asks for more than the limit leaves: for 40000 the requests are at most 16384, 16384
    // and 7232 bytes when each read fills the buffer.
    size_t want = std::min(sizeof buf, limit - out.size());
    size_t n = TRY(r.read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace edgeclient::http
