// The stand-in service as the network tests reach it: the suite script starts the server on
// free loopback ports and passes them here through the environment. Requests keep the
// stand-in host names (SNI, Host, certificate check) and are dialled at 127.0.0.1 through
// the transport's connect-to override, trusting only the stand-in CA.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "edgeclient/http.h"
#include "edgeclient/sha256.h"

namespace standin {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The waits that the program keeps for many seconds are tested at their real values in
// one run of this program per suite; the suite's other run sets KCS_TEST_SHORT_WAITS=1,
// and there the same cases check the constants and then wait a shortened time.
inline bool realWaits() { return env("KCS_TEST_SHORT_WAITS") != "1"; }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The SHA-256 of data as lowercase hex, as manifests and the stand-in's packages give it.
inline std::string sha256Hex(const std::string& data) {
  edgeclient::Sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

struct Server {
  int port = 0;
  int control = 0;
  std::string data;   // data directory (as this program sees paths)
  std::string caPEM;  // the stand-in CA
  std::string site = "www.kestrune.test", gateway = "api.kestrune.test";
  std::string download = "dl.kestrune.test", direct = "direct.kestrune.test", edge = "edge.kestrune.test";

  static const Server& get() {
    static Server s = [] {
      Server s;
      s.port = std::atoi(env("KCS_TEST_STANDIN_PORT").c_str());
      s.control = std::atoi(env("KCS_TEST_STANDIN_CONTROL").c_str());
      s.data = env("KCS_TEST_STANDIN_DATA");
      if (!s.data.empty()) s.caPEM = readFile(s.data + "/ca.pem");
      if (!s.data.empty()) {
        auto cfg = nlohmann::json::parse(readFile(s.data + "/standin.json"), nullptr, false);
        if (cfg.is_object()) {
          auto host = [](const std::string& origin) { return origin.substr(origin.find("://") + 3); };
          s.site = host(cfg.value("site_origin", "https://" + s.site));
          s.gateway = host(cfg.value("gateway_origin", "https://" + s.gateway));
          s.download = cfg.value("download_host", s.download);
          s.direct = cfg.value("direct_download_host", s.direct);
          s.edge = cfg.value("edge_test_download_host", s.edge);
        }
      }
      return s;
    }();
    return s;
  }
  bool ok() const { return port > 0 && control > 0 && !caPEM.empty(); }

  // A transport that reaches every stand-in name on the local server.
  edgeclient::http::Transport transport() const {
    edgeclient::http::Transport t;
    t.connectTo = {"::127.0.0.1:" + std::to_string(port)};
    t.tls.caPEM = caPEM;
    return t;
  }

  std::string url(const std::string& host, const std::string& path) const { return "https://" + host + path; }

  // One call to the control listener (plain HTTP on loopback); returns the answer's body.
  std::string call(const std::string& method, const std::string& path, const std::string& body = "") const {
    edgeclient::http::Client c;
    c.timeout = std::chrono::seconds(10);
    edgeclient::http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(control) + path;
    if (!body.empty() || method == "POST" || method == "PUT") {
      r.body = body.empty() ? "{}" : body;
      r.headers.set("Content-Type", "application/json");
    }
    auto resp = c.send(r);
    EXPECT_TRUE(resp) << method << " " << path << ": " << (resp ? "" : resp.error().text());
    if (!resp) return {};
    EXPECT_LT(resp->status, 300) << method << " " << path;
    auto text = edgeclient::http::readAll(*resp->body, 1 << 20);
    return text ? *text : std::string();
  }
  void reset() const { call("POST", "/reset"); }

  // The requests the service saw for one path (without query), oldest first.
  std::vector<nlohmann::json> requestsFor(const std::string& path) const {
    auto log = nlohmann::json::parse(call("GET", "/log"), nullptr, false);
    std::vector<nlohmann::json> out;
    if (!log.is_array()) return out;
    for (const auto& e : log)
      if (e.value("path", "") == path) out.push_back(e);
    return out;
  }
  // A request header as the log recorded it (any letter case of the name).
  static std::string header(const nlohmann::json& entry, const std::string& name) {
    if (!entry.contains("headers")) return {};
    for (const auto& [k, v] : entry["headers"].items()) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < k.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(name[i]))) same = false;
      if (same && v.is_string()) return v.get<std::string>();
    }
    return {};
  }
  static std::string range(const nlohmann::json& entry) {
    return entry.contains("range") && entry["range"].is_string() ? entry["range"].get<std::string>() : "";
  }
  void fault(const std::string& rule) const { call("POST", "/faults", rule); }
  void scenario(const std::string& patch) const { call("POST", "/scenario", patch); }
};

// Every test of this program needs the server; without one the run fails loudly.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server::get().ok()) << "start this program through tests/edgeclient/http_test.sh "
                                       "(KCS_TEST_STANDIN_PORT, KCS_TEST_STANDIN_CONTROL, KCS_TEST_STANDIN_DATA)";
    Server::get().reset();
  }
  void TearDown() override {
    if (Server::get().ok()) Server::get().reset();
  }
  const Server& S() const { return Server::get(); }
};

}  // namespace standin
