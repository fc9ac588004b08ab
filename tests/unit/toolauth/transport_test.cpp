// The proxy rule of the authorization transports: the Kestrune variable applies only to
// its own origin, only when the user has no HTTPS proxy and no exceptions of their own,
// and only when it is a plain http or https URL with a host and no user information.
// Also: the client takes its time zone from TZ.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/settings.h"
#include "edgeclient/url.h"
#include "platform/env.h"
#include "toolauth/auth.h"
#include "support/site_values.h"

namespace {

// Sets variables for one case and puts every touched one back afterwards.
using Vars = std::map<std::string, std::string>;

class ScopedEnv {
 public:
  explicit ScopedEnv(const Vars& values) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                             "KESTRUNE_AUTH_GATEWAY_PROXY", "KESTRUNE_AUTH_SITE_PROXY", "TZ"}) {
      saved_[name] = platform::getEnv(name);
      (void)platform::unsetEnv(name);
    }
    for (const auto& [k, v] : values) EXPECT_TRUE(platform::setEnv(k, v)) << k;
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        (void)platform::setEnv(k, *v);
      } else {
        (void)platform::unsetEnv(k);
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using testing_support::kGateway;
using testing_support::kSite;

// The proxy the transport picks for url: a URL, "direct", or "error".
std::string transportProxy(const edgeclient::http::Transport& t, const std::string& url) {
  auto u = edgeclient::parseURL(url);
  EXPECT_TRUE(u) << url;
  if (!t.proxy) return "direct";
  auto p = t.proxy(*u);
  if (!p) return "error";
  return p->value_or("direct");
}

TEST(AuthorizationTransport, ProxyRule) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string proxy;
  };
  const std::string var = "KESTRUNE_AUTH_GATEWAY_PROXY";
  const std::string api = std::string(kGateway) + "/api/v1/tools/auth/start";
  const Case cases[] = {
      {"nothing set", {}, api, "direct"},
      {"http proxy for its origin", {{var, "http://proxy.test:8080"}}, api, "http://proxy.test:8080"},
      {"https proxy for its origin", {{var, "https://proxy.test"}}, api, "https://proxy.test"},
      {"scheme in capitals", {{var, "HTTP://proxy.test:8080"}}, api, "HTTP://proxy.test:8080"},
      {"not for another origin", {{var, "http://proxy.test:8080"}}, std::string(kSite) + "/x", "direct"},
      {"not for its host on another port", {{var, "http://proxy.test:8080"}}, std::string(kGateway) + ":8443/x",
       "direct"},
      {"not for plain http to its host", {{var, "http://proxy.test:8080"}}, "http://api.kestrune.test/x", "direct"},
      {"socks5 ignored", {{var, "socks5://proxy.test:1080"}}, api, "direct"},
      {"user information ignored", {{var, "http://user:secret@proxy.test:8080"}}, api, "direct"},
      {"user name alone ignored", {{var, "http://user@proxy.test:8080"}}, api, "direct"},
      {"no scheme ignored", {{var, "proxy.test:8080"}}, api, "direct"},
      {"no host ignored", {{var, "http://"}}, api, "direct"},
      {"not a URL ignored", {{var, "::::"}}, api, "direct"},
      {"HTTPS_PROXY wins", {{var, "http://proxy.test:8080"}, {"HTTPS_PROXY", "http://corp.test:3128"}}, api,
       "http://corp.test:3128"},
      {"https_proxy wins", {{var, "http://proxy.test:8080"}, {"https_proxy", "http://corp.test:3128"}}, api,
       "http://corp.test:3128"},
      {"NO_PROXY set: the standard rule's answer (none here)",
       {{var, "http://proxy.test:8080"}, {"NO_PROXY", "example.com"}}, api, "direct"},
      {"no_proxy set likewise", {{var, "http://proxy.test:8080"}, {"no_proxy", "example.com"}}, api, "direct"},
      {"HTTPS_PROXY with the gateway excepted", {{"HTTPS_PROXY", "http://corp.test:3128"}, {"NO_PROXY", ".kestrune.test"}},
       api, "direct"},
      {"an HTTP_PROXY does not stop it", {{var, "http://proxy.test:8080"}, {"HTTP_PROXY", "http://corp.test:3128"}}, api,
       "http://proxy.test:8080"},
      {"a broken HTTPS_PROXY is the standard rule's error",
       {{var, "http://proxy.test:8080"}, {"HTTPS_PROXY", "http://corp\x01.test"}}, api, "error"},
      {"the site variable does nothing for the gateway", {{"KESTRUNE_AUTH_SITE_PROXY", "http://proxy.test:8080"}}, api,
       "direct"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    auto t = toolauth::authorizationTransport("KESTRUNE_AUTH_GATEWAY_PROXY", kGateway);
    EXPECT_EQ(transportProxy(t, c.url), c.proxy) << c.name;
  }
}

TEST(AuthorizationTransport, TheSiteVariableServesTheSiteOrigin) {
  ScopedEnv env(Vars{{"KESTRUNE_AUTH_SITE_PROXY", "http://proxy.test:8080"},
                 {"KESTRUNE_AUTH_GATEWAY_PROXY", "http://other.test:8080"}});
  auto t = toolauth::authorizationTransport("KESTRUNE_AUTH_SITE_PROXY", kSite);
  EXPECT_EQ(transportProxy(t, std::string(kSite) + "/auth/cli/phone"), "http://proxy.test:8080");
  EXPECT_EQ(transportProxy(t, std::string(kGateway) + "/api/v1/tools/auth/start"), "direct");
}

TEST(AuthorizationTransport, TheVariableIsReadWhenTheTransportIsMadeAndTheStandardOnesPerRequest) {
  ScopedEnv env(Vars{{"KESTRUNE_AUTH_GATEWAY_PROXY", "http://proxy.test:8080"}});
  auto t = toolauth::authorizationTransport("KESTRUNE_AUTH_GATEWAY_PROXY", kGateway);
  const std::string api = std::string(kGateway) + "/x";
  EXPECT_EQ(transportProxy(t, api), "http://proxy.test:8080");
  ASSERT_TRUE(platform::setEnv("HTTPS_PROXY", "http://corp.test:3128"));
  EXPECT_EQ(transportProxy(t, api), "http://corp.test:3128");
}

TEST(AuthorizationTransport, KeepsTheDefaultTransportsConnectionsAndVersions) {
  ScopedEnv env(Vars{});
  auto t = toolauth::authorizationTransport("KESTRUNE_AUTH_GATEWAY_PROXY", kGateway);
  EXPECT_TRUE(t.keepAlive);
  EXPECT_EQ(t.versions, edgeclient::http::Versions::kHTTP2AndHTTP1);
  EXPECT_EQ(t.tls.caPEM, std::string(settings::TrustedCAs));
  // The standard rule is in place: a general proxy is used.
  ASSERT_TRUE(platform::setEnv("HTTPS_PROXY", "http://corp.test:3128"));
  EXPECT_EQ(transportProxy(t, std::string(kSite) + "/x"), "http://corp.test:3128");
}

TEST(NewClient, TakesItsTimeZoneFromTZ) {
  {
    ScopedEnv env(Vars{{"TZ", ":Asia/Shanghai"}});
    EXPECT_EQ(toolauth::NewClient("codex-cli").timeZone, "Asia/Shanghai");
  }
  {
    ScopedEnv env(Vars{{"TZ", "Europe/Berlin"}});
    EXPECT_EQ(toolauth::NewClient("codex-cli").timeZone, "Europe/Berlin");
  }
  // "Local" and unknown names fall back to the system's zone (none off Windows; under
  // Wine whatever the registry says).
  for (const char* tz : {"Local", "Mars/Olympus_Mons"}) {
    ScopedEnv env(Vars{{"TZ", tz}});
    EXPECT_EQ(toolauth::NewClient("codex-cli").timeZone, toolauth::systemTimeZone()) << tz;
  }
  auto c = toolauth::NewClient("codex-cli");
  EXPECT_EQ(c.origin, std::string(settings::GatewayOrigin));
  EXPECT_EQ(c.phoneURL, std::string(settings::SiteOrigin) + "/auth/cli/phone");
  EXPECT_TRUE(c.http.roundTripper);
  EXPECT_TRUE(c.phoneHTTP.roundTripper);
}

}  // namespace
