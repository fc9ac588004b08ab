/*
 * Builds the client and carries its gateway calls through one checked path. newClient puts the
 * service addresses, transports, time limits and random source into a Client; request then sends a
 * call, reads the answer up to the end of its first JSON value, unwraps the envelope and passes
 * the data to the caller's decoder. A failed Reply keeps the HTTP status beside the error, which
 * lets approve tell an answer worth polling again from a final one. The proxy is chosen per
 * request inside the transport, and the pattern checks vet server values before approve uses them.
 */
#include "toolauth/auth.h"

#include <sodium.h>

#include <regex>

#include "base/settings.h"
#include "edgeclient/gateway.h"
#include "edgeclient/url.h"
#include "platform/env.h"

namespace toolauth {
namespace {

namespace json = base::json;


// The format must contain "%d": without it find returns npos and replace throws.
std::string requestFailed(int status) {
  std::string text(kRequestFailedFormat);
  text.replace(text.find("%d"), 2, std::to_string(status));
  return text;
}

// Watches the bytes of an answer for the end of the first value when that value is an
// object or an array (the only kinds an envelope can be): brackets are counted outside
// strings. Anything else is over at its first byte, since no envelope can follow.
class ObjectEnd {
 public:
  bool done() const { return done_; }
  // Takes the answer in pieces of any size. In {"a":"}"} the brace inside the string is skipped
  // and the last one brings the depth from 1 to 0, which ends the value.
  void scan(std::string_view chunk) {
    for (char c : chunk) {
      if (done_) return;
      if (inString_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          // The next character is skipped whatever it is, so an escaped quote does not close the
          // string.
          escaped_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
        continue;
      }
      switch (c) {
        case ' ': case '\t': case '\r': case '\n':
          break;
        case '{': case '[':
          ++depth_;
          break;
        case '}': case ']':
          if (--depth_ <= 0) done_ = true;
          break;
        case '"':
          inString_ = true;
          break;
        default:
          break;
      }
      // At depth 0 a character other than white space ends the scan: either the bracket that just
      // closed the value, or the start of something like null or a number.
      if (depth_ == 0 && !inString_ && c != ' ' && c != '\t' && c != '\r' && c != '\n') done_ = true;
    }
  }

 private:
  // Kept between calls, so a string or an escape split across two reads is continued correctly.
  int depth_ = 0;
  bool inString_ = false, escaped_ = false, done_ = false;
};

base::Status secureRandom(std::span<uint8_t> out) {
  // sodium_init may be called repeatedly: it returns 1 when the library is already set up, and
  // only a negative result is a failure.
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace

const base::Error& errExpired() {
  static const base::Error e = base::Error::make("授权已过期或已使用，请重新发起");
  return e;
}

bool isIdentifier(std::string_view s) {
  static const std::regex pattern("^[A-Za-z0-9_-]{43}$");
  return std::regex_match(s.begin(), s.end(), pattern);
}

bool isUserCode(std::string_view s) {
  static const std::regex pattern("^[A-Z2-7]{8}$");
  return std::regex_match(s.begin(), s.end(), pattern);
}

base::Status wait(const base::Context& ctx, Millis d) {
  if (ctx.wait(d)) return {};
  return base::fail(ctx.err().value_or(base::Context::canceledError()));
}

// --- transports -----------------------------------------------------------------------

http::Transport authorizationTransport(std::string_view variable, std::string_view origin) {
  http::Transport t = http::defaultTransport();
  auto value = platform::getEnv(variable);
  if (!value) return t;
  auto proxy = edgeclient::parseURL(*value);
  // parseURL lower-cases the scheme.
  if (!proxy || (proxy->scheme != "http" && proxy->scheme != "https") || proxy->host.empty() || proxy->hasUser)
    return t;
  // Both views are copied into strings because the proxy function lives on in the transport after
  // this call returns.
  std::string chosen = *value;
  std::string own(origin);
  t.proxy = [chosen, own](const edgeclient::URL& url) -> base::Result<std::optional<std::string>> {
    // Read again for each request, so a change in the process environment takes effect on the next
    // one.
    auto env = http::ProxyEnvironment::fromProcess();
    auto standard = http::proxyFor(env, url);
    // A general proxy or exception list of the user's always wins.
    if (!standard || standard->has_value() || !env.httpsProxy.empty() || !env.noProxy.empty()) return standard;
    if (url.origin() == own) return std::optional<std::string>(chosen);
    // Other origins get the empty result, the same answer the standard rule gave above.
    return std::optional<std::string>();
  };
  return t;
}

std::shared_ptr<const http::RoundTripper> GatewayTransport() {
  // Passed on as a copy below, since the fallback still needs it when the gateway transport cannot
  // be built.
  http::Transport base = authorizationTransport(kGatewayProxyVariable, settings::GatewayOrigin);
  if (auto g = edgeclient::ProductionGatewayTransport(base)) return *g;
  return http::roundTripperOf(std::move(base));
}

Services Services::standard() {
  Services s;
  s.gatewayOrigin = std::string(settings::GatewayOrigin);
  s.siteOrigin = std::string(settings::SiteOrigin);
  s.gateway = GatewayTransport();
  s.site = http::roundTripperOf(authorizationTransport(kSiteProxyVariable, settings::SiteOrigin));
  s.timeZone = [] { return clientTimeZone(); };
  return s;
}

// --- the client -------------------------------------------------------------------------

Client newClient(std::string clientID, const Services& services) {
  Client c;
  // Asked once here, so later calls of this client send the same value; without a source it stays
  // empty and the header is left out.
  c.timeZone = services.timeZone ? services.timeZone() : std::string();
  c.origin = services.gatewayOrigin;
  c.siteOrigin = services.siteOrigin;
  c.phoneURL = services.siteOrigin + "/auth/cli/phone";
  c.phoneHTTP.roundTripper = services.site;
  c.phoneHTTP.timeout = kCallTimeLimit;
  c.phoneHTTP.redirects = http::Redirects::kNever;
  c.http.roundTripper = services.gateway;
  c.http.timeout = kCallTimeLimit;
  c.http.redirects = http::Redirects::kNever;
  c.clientID = std::move(clientID);
  c.random = secureRandom;
  return c;
}

Client NewClient(std::string clientID) { return newClient(std::move(clientID), Services::standard()); }

Client& Client::WithLoginDevice(std::string device) {
  loginDevice = std::move(device);
  return *this;
}

Client& Client::WithAppReturn() {
  openApp = true;
  return *this;
}

void Client::setLoginHeaders(http::Request& req) const {
  if (!timeZone.empty()) req.headers.set(std::string(kTimeZoneHeader), timeZone);
  if (!loginDevice.empty()) req.headers.set(std::string(kLoginDeviceHeader), loginDevice);
}

// Failures are sorted by how far the call got: status 0 when no answer came, the HTTP status when
// it was not 200, and 200 with an error when the content was unusable.
Reply Client::request(const base::Context& ctx, std::string_view method, std::string_view path,
                      std::string_view token, const json::Value* body, const DataDecoder& decode) const {
  http::Request req;
  if (body != nullptr) {
    try {
      req.body = body->dump();
    } catch (const nlohmann::json::exception&) {
      // Only text that is not UTF-8 fails here; the library's English text says no more.
      return {0, base::Error::make("请求内容不是有效的 UTF-8，无法发送")};
    }
  }
  req.method = std::string(method);
  req.url = origin + std::string(kToolsPath) + std::string(path);
  req.ctx = ctx;
  if (!edgeclient::parseURL(req.url)) return {0, base::Error::make(kRequestBuildFailed)};
  req.headers.set("Accept", "application/json");
  // Only the start of a sign-in says where it comes from.
  if (method == "POST" && path == "/auth/start") setLoginHeaders(req);
  if (body != nullptr) req.headers.set("Content-Type", "application/json");
  if (!token.empty()) req.headers.set("Authorization", "Bearer " + std::string(token));

  auto resp = http.send(req);
  if (!resp) {
    // A context that has ended explains the failure better than a network message, so its error
    // goes first.
    if (ctx.done()) return {0, ctx.err()};
    return {0, base::Error::make(kGatewayUnreachable)};
  }
  const int status = resp->status;
  // The shared error value keeps this recognisable to callers; approve leaves its polling loop on
  // it and returns it as it is.
  if (status == 401) return {401, errExpired()};
  if (status != 200) return {status, base::Error::make(requestFailed(status))};

  // Only the first value counts, and it must end within the limit; nothing after it is
  // waited for. Bytes that arrived before a broken connection still count when they
  // hold the whole value.
  std::string text;
  ObjectEnd end;
  char buf[16384];
  while (!end.done() && text.size() < kAnswerLimit) {
    // Never asks for more than what is left of the limit, so the text cannot grow past it.
    size_t want = std::min(sizeof buf, kAnswerLimit - text.size());
    auto n = resp->body->read(buf, want);
    // A read error and the normal end are treated alike; the parser decides whether the bytes so
    // far are enough.
    if (!n || *n == 0) break;
    text.append(buf, *n);
    end.scan(std::string_view(buf, *n));
  }
  resp->close();
  auto envelope = json::parseFirst(text, kAnswerLimit, ctx);
  // Parsing also receives the context, so a cancellation at this point must not be reported as an
  // unreadable answer.
  if (!envelope && ctx.done()) return {200, ctx.err()};
  const auto unreadable = Reply{200, base::Error::make(kAnswerUnreadable)};
  if (!envelope || !envelope->is_object()) return unreadable;
  // Starts at a value that is not success, so only a code actually read as 0 gets through.
  int64_t code = -1;
  const json::Value* codeValue = json::member(*envelope, "code");
  const json::Value* data = json::member(*envelope, "data");
  if (codeValue == nullptr || codeValue->is_null() || !json::read(*envelope, "code", code) || code != 0)
    return unreadable;
  if (data == nullptr || data->is_null()) return unreadable;
  // The decoder's own error is dropped in favour of the general text; an empty decoder accepts
  // whatever non-null data came.
  if (decode && !decode(*data)) return unreadable;
  return {200, std::nullopt};
}

// The id is appended without escaping, so it must already have the identifier form; approve checks
// that before calling.
std::string connectPageURL(std::string_view siteOrigin, std::string_view requestID) {
  return std::string(siteOrigin) + "/tool-connect?request=" + std::string(requestID);
}

}  // namespace toolauth
