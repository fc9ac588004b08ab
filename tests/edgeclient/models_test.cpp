// The key check against the stand-in gateway's model list over loopback: the list as the
// service gives it, repeats and ids that are no model ids, the size limit to the byte,
// every status, and a redirect that is never followed, so that its target never sees
// the key (the stand-in's request log shows what arrived where).
#include "setup/model_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "edgeclient/standin.h"

namespace {

using nlohmann::json;
using Models = std::vector<std::string>;

const std::string kKey = "sk-kestrune-test-101";  // the stand-in's default selectable key
const Models kDefaultModels = {"gpt-5.5",  "gpt-5.4", "gpt-5.4-mini", "gpt-5.3-codex-spark", "text-embedding-3-large",
                               "gpt-realtime"};

class ModelCheck : public standin::StandinTest {
 protected:
  std::string url() const { return S().url(S().gateway, "/v1/models"); }
  // The check's own client, dialled at the local server.
  edgeclient::http::Client client() const {
    edgeclient::http::Client c = setup::modelClient("https://" + S().gateway, {});
    c.transport = S().transport();
    return c;
  }
  setup::Access check(const std::string& key = kKey) const { return setup::requestModels(client(), url(), key); }

  json log() const { return json::parse(S().call("GET", "/log")); }
  void models(const json& ids) const { S().scenario(json{{"models", ids}}.dump()); }
  // The stand-in's whole answer to the key, as bytes.
  std::string body() const {
    edgeclient::http::Client c;
    c.transport = S().transport();
    edgeclient::http::Request r;
    r.url = url();
    r.headers.set("Authorization", "Bearer " + kKey);
    auto resp = c.send(r);
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().text());
    if (!resp) return {};
    auto text = edgeclient::http::readAll(*resp->body, 4 << 20);
    return text ? *text : std::string();
  }
  // One key with its own answer to the model list.
  void keyWith(const json& extra) const {
    json k = {{"id", "101"},         {"name", "n"},        {"preview", "p"},  {"group", "codex"},
              {"platform", "openai"}, {"status", "active"}, {"selectable", true}, {"secret", kKey}};
    k.update(extra);
    S().scenario(json{{"keys", json::array({k})}}.dump());
  }
};

TEST_F(ModelCheck, TheListInTheServicesOrderWithTheKeyAsBearer) {
  setup::Access a = check();
  EXPECT_TRUE(a.OK);
  EXPECT_EQ(a.Kind, "ok");
  EXPECT_EQ(a.Models, kDefaultModels);

  json entries = log();
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  const json& e = entries[0];
  EXPECT_EQ(e["host"], S().gateway);
  EXPECT_EQ(e["method"], "GET");
  EXPECT_EQ(e["target"], "/v1/models");
  EXPECT_EQ(e["authorization"], "Bearer " + kKey);
  auto header = [&](const std::string& name) {
    for (auto& [k, v] : e["headers"].items()) {
      std::string lower = k;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == name) return v.get<std::string>();
    }
    return std::string();
  };
  EXPECT_EQ(header("accept"), "application/json");
  EXPECT_EQ(header("user-agent"), "codex_cli_rs/0.157.0 (Kestrune setup)");
}

TEST_F(ModelCheck, RepeatsAndIdsThatAreNoModelIdsAreDropped) {
  const std::string longest = "a" + std::string(127, 'b');
  struct Case {
    const char* name;
    json ids;
    Models want;  // empty: kind "empty"
  } cases[] = {
      {"repeats keep the first place", {"gpt-5.4", "o3", "gpt-5.4", "gpt-5.5", "o3"}, {"gpt-5.4", "o3", "gpt-5.5"}},
      {"spaces, length and the first character",
       {"gpt 5", longest + "c", longest, "-gpt", ".x", "", "gpt-5.5", "gpt-5.5\n", "名字"},
       {longest, "gpt-5.5"}},
      {"the whole alphabet of ids", {"A9._:/-z", "provider/model:tag"}, {"A9._:/-z", "provider/model:tag"}},
      {"nothing valid", {"gpt 5", "", longest + "c"}, {}},
      {"no models at all", json::array(), {}},
  };
  for (const Case& c : cases) {
    models(c.ids);
    setup::Access a = check();
    if (c.want.empty()) {
      EXPECT_FALSE(a.OK) << c.name;
      EXPECT_EQ(a.Kind, "empty") << c.name;
      EXPECT_TRUE(a.Models.empty()) << c.name;
    } else {
      EXPECT_TRUE(a.OK) << c.name;
      EXPECT_EQ(a.Models, c.want) << c.name;
    }
  }
}

TEST_F(ModelCheck, AListOfExactlyOneMebibyteIsReadOneByteMoreIsNot) {
  // Five thousand model ids of 128 characters, and one id (no model id: too long, so it
  // does not count) grown until the answer fills 1 MiB to the byte.
  const size_t limit = 1024 * 1024;
  json ids = json::array();
  for (int i = 0; i < 5000; ++i) {
    std::string id = std::string("m").append(std::to_string(i));
    ids.push_back(id + std::string(128 - id.size(), 'x'));
  }
  ids.push_back("pad");
  models(ids);
  const size_t base = body().size();
  ASSERT_LT(base, limit);

  for (size_t extra : {size_t(0), size_t(1)}) {
    ids.back() = "pad" + std::string(limit - base + extra, '-');
    models(ids);
    ASSERT_EQ(body().size(), limit + extra);
    setup::Access a = check();
    if (extra == 0) {
      EXPECT_TRUE(a.OK);
      EXPECT_EQ(a.Kind, "ok");
      EXPECT_EQ(a.Models.size(), 5000u);
    } else {
      EXPECT_FALSE(a.OK);
      EXPECT_EQ(a.Kind, "invalid");
      EXPECT_TRUE(a.Models.empty());
    }
  }
}

TEST_F(ModelCheck, AnswersThatAreNotTheList) {
  struct Case {
    const char* name;
    json fault;
  } cases[] = {
      {"an HTML page", {{"kind", "html"}}},
      {"data that is no list", {{"kind", "json"}, {"body", R"({"data":{"id":"gpt-5.5"}})"}}},
      {"an id that is a number", {{"kind", "json"}, {"body", R"({"data":[{"id":"gpt-5.5"},{"id":5}]})"}}},
      {"an entry that is text", {{"kind", "json"}, {"body", R"({"data":["gpt-5.5"]})"}}},
      {"a list at the top", {{"kind", "json"}, {"body", R"([{"id":"gpt-5.5"}])"}}},
      {"a cut answer", {{"kind", "json"}, {"body", R"({"data":[{"id":"gpt-5.5"})"}}},
  };
  for (const Case& c : cases) {
    S().reset();
    json rule = c.fault;
    rule["host"] = "gateway";
    rule["path"] = "/v1/models";
    S().fault(rule.dump());
    setup::Access a = check();
    EXPECT_FALSE(a.OK) << c.name;
    EXPECT_EQ(a.Kind, "invalid") << c.name;
  }
  // An answer without "data", and members spelled in another case, are read as the
  // service's decoder reads them.
  S().reset();
  S().fault(R"({"host":"gateway","path":"/v1/models","kind":"json","body":"{\"object\":\"list\"}"})");
  EXPECT_EQ(check().Kind, "empty");
  S().reset();
  S().fault(R"({"host":"gateway","path":"/v1/models","kind":"json","body":"{\"DATA\":[{\"ID\":\"gpt-5.5\"}]}"})");
  EXPECT_EQ(check().Models, Models{"gpt-5.5"});
}

TEST_F(ModelCheck, StatusesBecomeKinds) {
  struct Case {
    int status;
    const char* kind;
  } cases[] = {
      {403, "permission"}, {404, "unsupported"}, {429, "limit"}, {500, "network"},
      {502, "network"},    {201, "network"},     {400, "network"}, {401, "key"},
  };
  for (const Case& c : cases) {
    keyWith({{"models_status", c.status}});
    setup::Access a = check();
    EXPECT_FALSE(a.OK) << c.status;
    EXPECT_EQ(a.Kind, c.kind) << c.status;
    EXPECT_TRUE(a.Models.empty()) << c.status;
  }
  // A key the service does not know.
  S().reset();
  EXPECT_EQ(check("sk-unknown-key").Kind, "key");
}

TEST_F(ModelCheck, ARedirectIsTheAnswerAndItsTargetNeverSeesTheKey) {
  for (int status : {301, 302, 307, 308, 300}) {
    S().reset();
    // The default target: the same path on another stand-in host, which this transport
    // reaches too, so a followed redirect would show in the log.
    S().fault(json{{"host", "gateway"}, {"path", "/v1/models"}, {"kind", "redirect"}, {"status", status}}.dump());
    setup::Access a = check();
    EXPECT_FALSE(a.OK) << status;
    EXPECT_EQ(a.Kind, "redirect") << status;

    json entries = log();
    ASSERT_EQ(entries.size(), 1u) << status << ": " << entries.dump();
    EXPECT_EQ(entries[0]["host"], S().gateway) << status;
    EXPECT_EQ(entries[0]["status"], status);
    EXPECT_EQ(entries[0]["authorization"], "Bearer " + kKey);
  }
}

TEST_F(ModelCheck, RequestsThatDoNotComplete) {
  // The server reads the request and closes the connection.
  S().fault(R"({"host":"gateway","path":"/v1/models","kind":"drop"})");
  EXPECT_EQ(check().Kind, "network");

  // Nobody listens.
  edgeclient::http::Client c = client();
  c.transport.connectTo = {"::127.0.0.1:1"};
  EXPECT_EQ(setup::requestModels(c, url(), kKey).Kind, "network");

  // A key that would break its header line is never sent.
  S().reset();
  for (const std::string& key : {kKey + "\r\nX-Injected: 1", kKey + "\n", std::string("sk-\0key", 7), kKey + "\x7f"}) {
    EXPECT_EQ(check(key).Kind, "network");
  }
  EXPECT_EQ(log().size(), 0u) << log().dump();

  // A URL that makes no request.
  EXPECT_EQ(setup::requestModels(client(), "api.kestrune.test/v1/models", kKey).Kind, "address");
}

}  // namespace
