/*
 * Asks a service for its model list with a key and turns the answer into one Access: usable model
 * ids, or a single kind telling why there are none. checkAccess builds the client and the URL,
 * requestModels sends and classifies, and modelIds reads the body. Failures come back as kinds, so
 * the text of a transport or parse error is dropped.
 */
#include "setup/model_check.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/settings.h"
#include "edgeclient/url.h"
#include "runtime/patterns.h"

namespace setup {
namespace {

namespace http = edgeclient::http;

Access outcome(std::string_view k) { return Access{false, std::string(k), {}}; }

// Header values carry no control characters but the tab: a line break in a key would
// end the Authorization line and start a header of the key's making.
bool headerValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // below 0x20 and be refused.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// The ids of {"data":[{"id":...}, ...]}, in order; an answer of another shape fails.
base::Result<std::vector<std::string>> modelIds(std::string_view body) {
  base::json::Value doc = TRY(base::json::parseFirst(body, kModelListLimit));
  // A null document or null "data" is an empty list, which requestModels reports as kEmpty, not
  // kInvalid.
  if (doc.is_null()) return std::vector<std::string>{};
  if (!doc.is_object()) return base::fail(base::json::wrongKind(doc, "模型列表", "对象"));
  const base::json::Value* data = base::json::member(doc, "data");
  if (data == nullptr || data->is_null()) return std::vector<std::string>{};
  if (!data->is_array()) return base::fail(base::json::wrongKind(*data, "模型列表的条目", "数组"));
  std::vector<std::string> ids;
  ids.reserve(data->size());
  for (const base::json::Value& entry : *data) {
    // A null entry becomes an empty id for requestModels to filter, instead of failing the whole
    // list.
    if (entry.is_null()) {
      ids.emplace_back();
      continue;
    }
    if (!entry.is_object()) return base::fail(base::json::wrongKind(entry, "模型条目", "对象"));
    std::string id;
    TRY(base::json::read(entry, "id", id));
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

http::Client modelClient(std::string_view base, const GatewayDial& gateway) {
  http::Client c;
  c.transport = http::defaultTransport();
  c.timeout = kModelCheckTimeLimit;
  // A 3xx must come back as a status for requestModels to report as kRedirect, and the key is not
  // carried on to another address.
  c.redirects = http::Redirects::kNever;
  if (base == settings::GatewayOrigin && gateway) gateway(c);
  return c;
}

Access requestModels(const http::Client& client, std::string_view url, std::string_view key) {
  if (!edgeclient::parseURL(url)) return outcome(kind::kAddress);
  if (!headerValue(key)) return outcome(kind::kNetwork);
  http::Request req;
  req.method = "GET";
  req.url = std::string(url);
  // The key is copied once, into the header, and zeroed there when the request goes.
  std::string bearer;
  // "Bearer " is 7 characters, so a 20-byte key reserves 27. Growing during the appends could free
  // a buffer still holding part of the key, out of reach of the later wipe.
  bearer.reserve(7 + key.size());
  bearer.append("Bearer ").append(key);
  req.headers.set("Authorization", std::move(bearer));
  struct WipeHeaders {
    edgeclient::http::Request& r;
    ~WipeHeaders() { r.headers.wipeValues(); }
  } wipeHeaders{req};
  req.headers.set("Accept", "application/json");
  req.headers.set("User-Agent", std::string(kModelCheckUserAgent));

  auto resp = client.send(req);
  if (!resp) return outcome(kind::kNetwork);
  const int status = resp->status;
  if (status != 200) {
    if (status >= 300 && status <= 399) return outcome(kind::kRedirect);
    if (status == 401) return outcome(kind::kKey);
    if (status == 403) return outcome(kind::kPermission);
    if (status == 404) return outcome(kind::kUnsupported);
    if (status == 429) return outcome(kind::kLimit);
    return outcome(kind::kNetwork);
  }
  // One byte beyond the limit is enough to know the list is too long.
  auto body = http::readAll(*resp->body, kModelListLimit + 1);
  resp->close();
  // A body of exactly kModelListLimit bytes still passes; the extra byte read above makes a longer
  // one fail here.
  if (!body || body->size() > kModelListLimit) return outcome(kind::kInvalid);
  auto ids = modelIds(*body);
  if (!ids) return outcome(kind::kInvalid);

  Access a;
  std::unordered_set<std::string> seen;
  for (std::string& id : *ids) {
    // The first of repeated ids keeps its place. The set takes a copy, so moving the id out below
    // is fine.
    if (!matchModel(id) || !seen.insert(id).second) continue;
    a.Models.push_back(std::move(id));
  }
  if (a.Models.empty()) return outcome(kind::kEmpty);
  a.OK = true;
  a.Kind = std::string(kind::kOK);
  return a;
}

Access checkAccess(std::string_view base, std::string_view key, const GatewayDial& gateway) {
  return requestModels(modelClient(base, gateway), std::string(base) + "/v1/models", key);
}

}  // namespace setup
