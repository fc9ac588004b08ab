// Tool authorization: started requests and their exchange for a token, the phone
// approval of the site, and the pages on which a person (or the App) approves.
#include "service.h"

#include <algorithm>
#include <cctype>

#include "helpers.h"
#include "pages.h"

namespace standin {

// Returns a pointer into the map. It stays valid while other requests are added but not across
// reset(), so use it only while mu_ is held.
Service::Pending* Service::findPending(const std::string& id) {
  auto it = pending_.find(id);
  return it == pending_.end() ? nullptr : &it->second;
}

// The expiry moment itself already counts as expired, so a lifetime of 0 gives a request that is
// never usable.
bool Service::expired(const Pending& p) const { return SysClock::now() >= p.expires; }

// "expired" is worked out here and never stored in the state. An approved request past its time is
// still shown as approved, although authExchange() turns it away.
json Service::pendingJson(const Pending& p) const {
  auto toUnix = [](SysClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  return json{{"request_id", p.id},
              {"user_code", p.userCode},
              {"client_id", p.clientId},
              {"mode", p.phoneMode ? "phone" : "browser"},
              {"open_app", p.openApp},
              {"state", expired(p) && p.state == "pending" ? "expired" : p.state},
              {"phone_confirmed", p.phoneConfirmed},
              {"waiting_polls", p.waitingPolls},
              {"created_at", toUnix(p.created)},
              {"expires_at", toUnix(p.expires)},
              {"login_headers", p.loginHeaders}};
}

// The body is checked before mu_ is taken, and each rule has its own error code, so a client's
// mistake can be told from the answer. Nothing is stored unless all checks pass.
Reply Service::authStart(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string clientId, scope, method, challenge, approval;
  if (!stringMember(body, "client_id", clientId) || clientId.empty())
    return apiError(400, 40001, "client_id is required");
  if (!stringMember(body, "scope", scope) || scope != "configure")
    return apiError(400, 40002, "scope must be configure");
  if (!stringMember(body, "code_challenge_method", method) || method != "S256")
    return apiError(400, 40003, "code_challenge_method must be S256");
  if (!stringMember(body, "code_challenge", challenge) || !isBase64UrlId(challenge))
    return apiError(400, 40004, "code_challenge must be 43 characters of base64url");
  // The mere presence of the member asks for phone mode; a wrong value is then an error and does
  // not fall back to browser mode.
  const bool phoneMode = body.contains("approval_method");
  if (phoneMode && (!stringMember(body, "approval_method", approval) || approval != "phone-password"))
    return apiError(400, 40005, "approval_method must be phone-password");
  bool openApp = false;
  if (body.contains("open_app")) {
    if (!body["open_app"].is_boolean()) return apiError(400, 40006, "open_app must be a boolean");
    openApp = body["open_app"].get<bool>();
  }

  std::lock_guard lock(mu_);
  const json& auth = scenario_["auth"];
  Pending p;
  p.id = randomBase64Url(32);
  p.userCode = randomBase32(8);
  p.challenge = challenge;
  p.clientId = clientId;
  p.phoneMode = phoneMode;
  p.openApp = openApp;
  p.created = SysClock::now();
  const int64_t expiresIn = auth["expires_in"].get<int64_t>();
  // A negative expires_in makes the request expire at its creation, while the answer still reports
  // the negative number as configured.
  p.expires = p.created + std::chrono::seconds(std::max<int64_t>(expiresIn, 0));
  // Counting from creation makes the first exchange wait as well. With an interval of 3 and the
  // half second of grace, it is too early at 2.4 seconds and accepted at 2.5.
  p.lastPoll = SteadyClock::now();
  for (const char* h : {"X-Kestrune-Time-Zone", "X-Kestrune-Login-Device"})
    if (req.has_header(h)) p.loginHeaders[h] = req.get_header_value(h);

  json data = {{"request_id", p.id},
               {"user_code", p.userCode},
               {"authorize_path", "/tool-authorize?request=" + p.id},
               {"expires_in", expiresIn},
               {"interval", auth["interval"]}};
  // The patch changes only what the client is told. The stored request keeps the real id, code and
  // expiry.
  if (auth.contains("start_patch") && auth["start_patch"].is_object()) data.merge_patch(auth["start_patch"]);

  // The id is copied here, and as the map key below, before p is moved from.
  pendingOrder_.push_back(p.id);
  pending_.emplace(p.id, std::move(p));
  return envelope(data);
}

// Checks run in a fixed order: whether the request is alive, the verifier, the pace, automatic
// decisions, then the state. Only an exchange that passes them all in the approved state creates a
// token.
Reply Service::authExchange(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string id, verifier;
  if (!stringMember(body, "request_id", id) || !stringMember(body, "code_verifier", verifier))
    return apiError(400, 40010, "request_id and code_verifier are required");

  std::lock_guard lock(mu_);
  // Not const, because slow_down_polls is counted down in the scenario itself.
  json& auth = scenario_["auth"];
  Pending* p = findPending(id);
  // Unknown, used and expired requests get the same answer. An approval also lapses if it is not
  // exchanged before the expiry.
  if (!p || p->state == "used" || expired(*p)) return apiError(401, 40100, "authorization expired or already used");
  // The S256 check: the hash of the verifier must equal the challenge given at the start. A
  // mismatch returns before lastPoll changes, so it does not affect the pace.
  if (!isVerifier(verifier) || sha256Base64Url(verifier) != p->challenge)
    return apiError(400, 40011, "code_verifier does not match the code_challenge");

  const auto now = SteadyClock::now();
  const auto sinceLast = now - p->lastPoll;
  // Updated even when the answer is "slow down", so the wait starts again each time. With an
  // interval of 3, a client polling every 2 seconds is refused each time.
  p->lastPoll = now;
  // This counter is shared by all requests, not kept per request. At 2, the next two exchanges
  // that get this far are refused whatever their pace, and neither raises waitingPolls.
  if (auth["slow_down_polls"].get<int64_t>() > 0) {
    auth["slow_down_polls"] = auth["slow_down_polls"].get<int64_t>() - 1;
    return apiError(429, 42900, "slow down");
  }
  // Half a second of grace: the client measures its interval from its own clock.
  const auto interval = std::chrono::seconds(std::max<int64_t>(auth["interval"].get<int64_t>(), 0));
  if (auth["enforce_interval"].get<bool>() && sinceLast + std::chrono::milliseconds(500) < interval)
    return apiError(429, 42900, "slow down");

  if (p->state == "pending") {
    // With a threshold of 2, the first two exchanges are answered "pending" and raise waitingPolls
    // to 2; the third reaches it and gets the decision at once. Null or absent never reaches.
    auto reached = [&](const char* key) {
      return auth.contains(key) && auth[key].is_number_integer() && p->waitingPolls >= auth[key].get<int64_t>();
    };
    // A phone-mode request waits for the account check on the site before the App can
    // confirm it.
    const bool appCanConfirm = !p->phoneMode || p->phoneConfirmed;
    // Refusal is tested first, so it wins when both thresholds are reached together.
    if (reached("auto_refuse_after_polls") && appCanConfirm) p->state = "refused";
    else if (reached("auto_approve_after_polls") && appCanConfirm) p->state = "approved";
  }
  // The state stays refused, so repeated exchanges get this answer until the request expires.
  if (p->state == "refused") return apiError(403, 40300, "authorization refused");
  if (p->state == "pending") {
    ++p->waitingPolls;
    return apiError(409, 40900, "authorization pending");
  }

  // Approved: one token, and the request is spent.
  p->state = "used";
  const std::string token = randomBase64Url(32);
  const int64_t ttl = auth["token_ttl"].get<int64_t>();
  // The stored lifetime comes from token_ttl. The patch below can change the expires_in or token
  // the client sees, but not what is stored here.
  tokens_[token] = Token{p->id, SysClock::now() + std::chrono::seconds(ttl)};
  json data = {{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", ttl}};
  if (auth.contains("exchange_patch") && auth["exchange_patch"].is_object())
    data.merge_patch(auth["exchange_patch"]);
  return envelope(data);
}

// Confirms the account only: the request stays pending, and a later decision has to approve it.
// The failure count belongs to the whole service, not to one request, and a success or reset()
// sets it back to zero.
Reply Service::phone(const httplib::Request& req) {
  const json body = parseBody(req);
  std::string id, code, account, password;
  if (!stringMember(body, "id", id) || !stringMember(body, "user_code", code) ||
      !stringMember(body, "account", account) || !stringMember(body, "password", password))
    return jsonReply(400, json{{"message", "id, user_code, account and password are required"}});

  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (!p || expired(*p)) return jsonReply(410, json{{"message", "authorization request expired"}});
  // The code must match exactly, without the clean-up connectDecision() does, and a wrong code
  // does not count as a failed attempt.
  if (!p->phoneMode || p->state != "pending" || p->phoneConfirmed || code != p->userCode)
    return jsonReply(409, json{{"message", "authorization request is not waiting for a phone confirmation"}});
  // Tested before the password: with max_failures at 5, the sixth attempt is refused even when the
  // password is right.
  if (phoneFailures_ >= scenario_["phone"]["max_failures"].get<int64_t>())
    return jsonReply(429, json{{"message", "too many attempts"}});
  const json& a = scenario_["account"];
  if (account != a["name"].get<std::string>() || password != a["password"].get<std::string>()) {
    ++phoneFailures_;
    return jsonReply(401, json{{"message", "wrong account or password"}});
  }
  // Only reached with the right password, and leaves the failure count as it was.
  if (a["phone"] == "blocked") return jsonReply(403, json{{"message", "this account cannot confirm on the phone"}});
  phoneFailures_ = 0;
  p->phoneConfirmed = true;
  // Confirming does not extend the request. The cast cuts fractions, so 0.4 seconds left would
  // give 0 and is reported as 1.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(p->expires - SysClock::now()).count();
  return jsonReply(201, json{{"expires_in", std::max<int64_t>(1, left)}});
}

// --- pages -------------------------------------------------------------------------------

Reply Service::decide(Pending* p, bool approve) {
  // The common end of the page handlers; mu_ must be held. The state changes only for a live
  // pending request, so a second press cannot turn a refusal into an approval.
  if (!p) return htmlReply(404, resultPage("unknown", "授权请求不存在", false));
  if (expired(*p)) return htmlReply(410, resultPage("expired", "授权请求已过期，请在配置工具中重新发起", false));
  if (p->state != "pending") return htmlReply(409, resultPage("decided", "这个授权请求已经处理过了", false));
  p->state = approve ? "approved" : "refused";
  return approve ? htmlReply(200, resultPage("approved", "已授权，请回到 Codex 配置工具继续", p->openApp))
                 : htmlReply(200, resultPage("refused", "已拒绝本次授权", false));
}

Reply Service::connectPage(const httplib::Request& req) {
  const std::string id = req.get_param_value("request");
  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  // The false is never applied: each of these three conditions makes decide() return its error
  // page before it sets the state. Merely opening the page therefore decides nothing.
  if (!p || expired(*p) || p->state != "pending") return decide(p, false);
  // The qualified name is needed because the member function of the same name hides the free one.
  return htmlReply(200, standin::connectPage(id, ""));
}

Reply Service::connectDecision(const httplib::Request& req) {
  const std::string id = req.get_param_value("request");
  const std::string decision = req.get_param_value("decision");
  // Spaces and hyphens are dropped and letters raised, so "abcd-efgh" is compared as ABCDEFGH.
  std::string code;
  for (char c : req.get_param_value("user_code"))
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-')
      code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  // Only approval needs the code; a refusal goes through without it. Missing, expired or decided
  // requests skip this check so that decide() can give their own answer.
  if (p && !expired(*p) && p->state == "pending" && decision == "approve" && code != p->userCode)
    return htmlReply(400, standin::connectPage(id, "验证码不正确，请核对配置工具窗口中显示的验证码。"));
  if (decision != "approve" && decision != "refuse") return htmlReply(400, standin::connectPage(id, "请选择授权或拒绝。"));
  return decide(p, decision == "approve");
}

Reply Service::scanPage(const std::string& id) {
  std::lock_guard lock(mu_);
  Pending* p = findPending(id);
  if (!p || expired(*p) || p->state != "pending") return decide(p, false);
  return htmlReply(200, standin::scanPage(id, p->clientId));
}

// No user code is read here, unlike in connectDecision(). The decision is checked before the
// request is looked up, so a bad value gets 400 even for an unknown id.
Reply Service::scanDecision(const httplib::Request& req, const std::string& id) {
  const std::string decision = req.get_param_value("decision");
  std::lock_guard lock(mu_);
  if (decision != "approve" && decision != "refuse")
    return htmlReply(400, resultPage("unknown", "请选择确认登录或拒绝", false));
  return decide(findPending(id), decision == "approve");
}

}  // namespace standin
