// The gateway's key calls (list the account's API keys, fetch one) and the model list
// that answers per API key.
#include "service.h"

#include <algorithm>

#include "helpers.h"
#include "scenario.h"

namespace standin {

// Reads tokens_ without locking, so the caller must hold mu_. The scheme is matched
// case-sensitively, and a token is already invalid at the instant it expires.
bool Service::bearerValid(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  if (!h.starts_with("Bearer ")) return false;
  auto it = tokens_.find(h.substr(7));
  return it != tokens_.end() && SysClock::now() < it->second.expires;
}

Reply Service::keyList(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  if (!bearerValid(req)) return apiError(401, 40101, "access token invalid or expired");
  auto page = decimal(req.get_param_value("page"));
  // Only an absent page_size gets the default of 20; one that is present but unreadable is a 400.
  // page has no default.
  auto size = req.has_param("page_size") ? decimal(req.get_param_value("page_size")) : std::optional<int64_t>(20);
  if (!page || *page < 1) return apiError(400, 40020, "page must be a positive integer");
  if (!size || *size < 1 || *size > 100) return apiError(400, 40021, "page_size must be 1 to 100");

  const json& keys = scenario_["keys"];
  const int64_t total = static_cast<int64_t>(keys.size());
  // Rounds up, with at least one page: 41 keys at 20 per page give 3, and no keys give 1.
  const int64_t pages = std::max<int64_t>(1, (total + *size - 1) / *size);
  json items = json::array();
  // Page 3 of those 41 keys covers index 40 only. A page past the end gives an empty list, not an
  // error.
  for (int64_t i = (*page - 1) * *size; i < std::min(total, *page * *size); ++i) items.push_back(keyRow(keys[i]));
  return envelope(json{{"items", items}, {"page", *page}, {"pages", pages}, {"page_size", *size}, {"total", total}});
}

Reply Service::keyUse(const httplib::Request& req, const std::string& id) {
  std::lock_guard lock(mu_);
  if (!bearerValid(req)) return apiError(401, 40101, "access token invalid or expired");
  for (const json& k : scenario_["keys"]) {
    if (keyIdText(k) != id) continue;
    // A key without a "selectable" member counts as not selectable.
    if (!k.value("selectable", false)) return apiError(403, 40301, "this key cannot be used by tools");
    return envelope(json{{"key", k["secret"]}});
  }
  return apiError(404, 40400, "no such key");
}

// Here the bearer value is a key's secret from the scenario, not an access token, so tokens_ and
// bearerValid play no part.
Reply Service::models(const httplib::Request& req) {
  auto openaiError = [](int status, const char* message, const char* code) {
    return jsonReply(status, json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", code}}}});
  };
  const std::string h = req.get_header_value("Authorization");
  std::lock_guard lock(mu_);
  // Points into scenario_, so mu_ stays held until the reply is built.
  const json* key = nullptr;
  if (h.starts_with("Bearer ")) {
    const std::string secret = h.substr(7);
    for (const json& k : scenario_["keys"])
      if (k["secret"] == secret) key = &k;
  }
  if (!key) return openaiError(401, "Incorrect API key provided", "invalid_api_key");
  // Lets a scenario make a single key fail with a chosen status, ahead of its model list.
  if (key->contains("models_status")) {
    const int status = (*key)["models_status"].get<int>();
    return openaiError(status, statusText(status), "stand-in");
  }
  // A key's own list replaces the shared one entirely, so an empty list there gives no models.
  const json& ids = key->contains("models") ? (*key)["models"] : scenario_["models"];
  json data = json::array();
  for (const json& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1767225600}, {"owned_by", "kestrune"}});
  return jsonReply(200, json{{"object", "list"}, {"data", data}});
}

}  // namespace standin
