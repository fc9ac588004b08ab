// The start-and-exchange procedure with a proof key (RFC 7636, method S256).
#include <sodium.h>

#include <array>

#include "toolauth/auth.h"

namespace toolauth {
namespace {

namespace json = base::json;

constexpr int64_t kMaxExpiresIn = 300;
constexpr int64_t kMinInterval = 3, kMaxInterval = 30;
// A "too fast" answer slows polling down by this many seconds, up to the ceiling.
constexpr int64_t kSlowDownStep = 3, kSlowDownCeiling = 15;


// The two halves of one attempt: the challenge goes out with the start, and the verifier is held
// back until the exchange, where it shows that both calls come from the same client.
struct proofKey {
  std::string verifier;
  std::string challenge;
};

// Fails only when the random source does, before any text is made. The verifier is the base64url
// text of 32 random bytes, and the challenge is the same encoding of that text's SHA-256 digest.
base::Result<proofKey> makeProofKey(const Client& c) {
  std::array<uint8_t, 32> raw{};
  TRY(c.random(raw));
  proofKey k;
  k.verifier = json::encodeBase64URL(raw.data(), raw.size());
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  // The hash covers the encoded text, not the raw bytes, because the text is what the exchange
  // later sends and what the challenge has to match.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(k.verifier.data()), k.verifier.size());
  k.challenge = json::encodeBase64URL(digest.data(), digest.size());
  sodium_memzero(raw.data(), raw.size());
  return k;
}

base::Status requireObject(const json::Value& data) {
  if (!data.is_object()) return base::fail(json::wrongKind(data, "授权服务的答复", "对象"));
  return {};
}

// Fields are written straight into p, so a failure midway leaves it partly filled; approve looks
// at p only after the whole reply succeeded.
base::Status decodePending(const json::Value& data, pending& p) {
  TRY(requireObject(data));
  TRY(json::read(data, "request_id", p.RequestID));
  TRY(json::read(data, "user_code", p.UserCode));
  TRY(json::read(data, "authorize_path", p.AuthorizePath));
  TRY(json::read(data, "expires_in", p.ExpiresIn));
  TRY(json::read(data, "interval", p.Interval));
  return {};
}

// The id is checked first, so the path comparison works on plain URL characters. A lifetime of 300
// with an interval of 3 passes; 301 or 2 fails.
bool validPending(const pending& p) {
  return isIdentifier(p.RequestID) && isUserCode(p.UserCode) &&
         p.AuthorizePath == "/tool-authorize?request=" + p.RequestID && p.ExpiresIn >= 1 &&
         p.ExpiresIn <= kMaxExpiresIn && p.Interval >= kMinInterval && p.Interval <= kMaxInterval;
}

struct tokenAnswer {
  std::string AccessToken;  // "access_token"
  std::string TokenType;    // "token_type"
};

base::Status decodeToken(const json::Value& data, tokenAnswer& t) {
  TRY(requireObject(data));
  TRY(json::read(data, "access_token", t.AccessToken));
  TRY(json::read(data, "token_type", t.TokenType));
  return {};
}

}  // namespace

// Each step depends on the one before: the start yields the request id, the deadline begins once
// that answer is validated, the presenter runs before polling, and the exchange sends the id with
// the verifier.
base::Result<std::string> Client::approve(const base::Context& ctx, const Presenter& present, bool phone) const {
  if (!present) return base::fail(base::Error::make(kNoPresenter));
  proofKey key = TRY(makeProofKey(*this));

  json::Value start = json::Value::object();
  start["client_id"] = clientID;
  start["scope"] = "configure";
  start["code_challenge_method"] = "S256";
  start["code_challenge"] = key.challenge;
  if (phone) start["approval_method"] = "phone-password";
  // Phone mode takes precedence: a client set up with WithAppReturn still leaves open_app out
  // there.
  if (openApp && !phone) start["open_app"] = true;
  pending p;
  Reply started = request(ctx, "POST", "/auth/start", "", &start,
                          [&p](const json::Value& data) { return decodePending(data, p); });
  if (!started.ok()) return base::fail(*started.err);
  if (!validPending(p)) return base::fail(base::Error::make(kInvalidPending));

  // The request lives expires_in seconds; nothing of this attempt outlives it.
  base::Context auth = ctx.withTimeout(pace.second * p.ExpiresIn);
  struct Release {
    base::Context c;
    ~Release() { c.cancel(); }
  } release{auth};

  // The page to open; the authorize path was only checked.
  TRY(present(auth, connectPageURL(siteOrigin, p.RequestID), p.UserCode));

  json::Value exchange = json::Value::object();
  exchange["request_id"] = p.RequestID;
  exchange["code_verifier"] = key.verifier;
  Millis delay = pace.second * p.Interval;
  tokenAnswer token;
  Reply last;
  for (;;) {
    // The wait comes before the first exchange too. When it fails, the caller's own context is
    // asked first, so a cancellation is reported as such and only the request's deadline becomes
    // an expiry.
    if (!pace.wait(auth, delay)) {
      if (ctx.done()) return base::fail(ctx.err().value_or(base::Context::canceledError()));
      return base::fail(errExpired());
    }
    last = request(auth, "POST", "/auth/exchange", "", &exchange,
                   [&token](const json::Value& data) { return decodeToken(data, token); });
    if (last.status == 403) return base::fail(base::Error::make(kRefused));
    // Not approved yet: poll again at the unchanged pace.
    if (last.status == 409) continue;
    if (last.status == 429) {
      // The ceiling is compared before adding, so an interval of 5 seconds grows to 8, 11, 14 and
      // 17 and then stays; one that starts at 15 or more is left alone.
      if (delay < pace.second * kSlowDownCeiling) delay += pace.second * kSlowDownStep;
      continue;
    }
    break;
  }
  if (!last.ok()) {
    // The request's own time ran out while the exchange was under way: that is an
    // expired authorization, not a network failure of the user's.
    if (auth.done() && !ctx.done() && last.status == 0) return base::fail(errExpired());
    return base::fail(*last.err);
  }
  // The token type is compared exactly, including case, and the token must have the identifier
  // form before it is handed out.
  if (token.TokenType != "Bearer" || !isIdentifier(token.AccessToken)) return base::fail(base::Error::make(kInvalidToken));
  return token.AccessToken;
}

base::Result<std::string> Client::Authorize(const base::Context& ctx, const Presenter& present) const {
  return approve(ctx, present, false);
}

}  // namespace toolauth
