// The standard proxy rule and the address parsing it stands on.
#include <gtest/gtest.h>

#include "edgeclient/http.h"
#include "edgeclient/netaddr.h"

namespace {

using edgeclient::http::ProxyEnvironment;

std::string environmentProxy(const ProxyEnvironment& env, const std::string& url) {
  auto u = edgeclient::parseURL(url);
  EXPECT_TRUE(u) << url;
  if (!u) return "?";
  auto p = edgeclient::http::proxyFor(env, *u);
  if (!p) return "error: " + p.error().text();
  return p->value_or("direct");
}

TEST(ProxyRule, HttpsProxyUnlessExempted) {
  ProxyEnvironment env{"http://proxy.corp:3128", "http://plain.corp:80", ""};
  EXPECT_EQ(environmentProxy(env, "https://dl.kestrune.test/x"), "http://proxy.corp:3128");
  EXPECT_EQ(environmentProxy(env, "http://dl.kestrune.test/x"), "http://plain.corp:80");

  struct Case {
    const char* noProxy;
    const char* url;
    bool direct;
  } cases[] = {
      {"*", "https://dl.kestrune.test/", true},
      {"kestrune.test", "https://dl.kestrune.test/", true},
      {"kestrune.test", "https://kestrune.test/", true},
      {"kestrune.test", "https://notkestrune.test/", false},
      {".kestrune.test", "https://dl.kestrune.test/", true},
      {".kestrune.test", "https://kestrune.test/", false},
      {"*.kestrune.test", "https://dl.kestrune.test/", true},
      {"KESTRUNE.TEST", "https://DL.Kestrune.Test/", true},
      {"other.test, kestrune.test ", "https://dl.kestrune.test/", true},
      {"kestrune.test:443", "https://dl.kestrune.test/", true},
      {"kestrune.test:8443", "https://dl.kestrune.test/", false},
      {"kestrune.test:8443", "https://dl.kestrune.test:8443/", true},
      {"10.0.0.0/8", "https://10.1.2.3/", true},
      {"10.0.0.0/8", "https://11.1.2.3/", false},
      {"192.0.2.7", "https://192.0.2.7/", true},
      {"192.0.2.7:80", "https://192.0.2.7/", false},
      {"2001:db8::/32", "https://[2001:db8::5]/", true},
      {"[2001:db8::5]", "https://[2001:db8::5]/", true},
      {"", "https://localhost/", true},
      {"", "https://127.0.0.5/", true},
      {"", "https://[::1]/", true},
      {"", "https://localhost.example/", false},
  };
  for (const Case& c : cases) {
    ProxyEnvironment e = env;
    e.noProxy = c.noProxy;
    EXPECT_EQ(environmentProxy(e, c.url) == "direct", c.direct) << "NO_PROXY=" << c.noProxy << " " << c.url;
  }
}

TEST(ProxyRule, ProxyAddressForms) {
  EXPECT_EQ(environmentProxy({"proxy.corp:3128", "", ""}, "https://a.test/"), "http://proxy.corp:3128");
  EXPECT_EQ(environmentProxy({"https://secure.corp", "", ""}, "https://a.test/"), "https://secure.corp");
  EXPECT_EQ(environmentProxy({"", "http://plain.corp", ""}, "https://a.test/"), "direct");
  EXPECT_EQ(environmentProxy({"proxy\x01.corp:3128", "", ""}, "https://a.test/").rfind("error: ", 0), 0u);
}

// libcurl connects through the proxy named: an address it reads otherwise than the rule
// (another host, another port, or none at all) is refused before anything is sent.
TEST(ProxyRule, AddressesCurlReadsOtherwiseAreRefused) {
  struct Case {
    const char* proxy;
    const char* expect;  // the proxy used, or "error"
  } cases[] = {
      {"http://a@b@proxy.corp:1/", "error"},          // "@" in the user part: curl splits at the first
      {"socks5://proxy.corp:99999", "error"},         // a port curl cannot have
      {"proxy.corp:65536", "error"},
      {"http://user:p%40ss@proxy.corp:8080", "http://user:p%40ss@proxy.corp:8080"},
      {"user:p%40ss@proxy.corp:8080", "http://user:p%40ss@proxy.corp:8080"},
      {"http://proxy.corp:0008080", "http://proxy.corp:0008080"},
      {"http://PROXY.Corp:65535", "http://PROXY.Corp:65535"},
      {"http://[2001:db8::7]:3128", "http://[2001:db8::7]:3128"},
  };
  for (const Case& c : cases) {
    const std::string got = environmentProxy({c.proxy, "", ""}, "https://a.test/");
    if (std::string(c.expect) == "error") {
      EXPECT_EQ(got.rfind("error: invalid proxy address", 0), 0u) << c.proxy << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expect) << c.proxy;
    }
  }
}

TEST(IPAddresses, ParseTheUsualForms) {
  struct Case {
    const char* text;
    bool ok;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true, true}, {"127.255.0.9", true, true}, {"10.0.0.1", true, false},
      {"::1", true, true},       {"::", true, false},         {"2001:db8::1", true, false},
      {"::ffff:127.0.0.1", true, true}, {"fe80::1:2:3:4", true, false}, {"1:2:3:4:5:6:7:8", true, false},
      {"1.2.3", false, false},   {"1.2.3.256", false, false}, {"01.2.3.4", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false}, {"1::2::3", false, false}, {"fe80::1%eth0", false, false},
      {"12345::", false, false}, {"", false, false},       {"host", false, false},
  };
  for (const Case& c : cases) {
    auto ip = edgeclient::parseIP(c.text);
    EXPECT_EQ(ip.has_value(), c.ok) << c.text;
    if (ip) {
      EXPECT_EQ(ip->isLoopback(), c.loopback) << c.text;
    }
  }
  auto mapped = edgeclient::parseIP("::ffff:10.1.2.3");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->isV4Mapped());
  EXPECT_FALSE(mapped->v4);
  EXPECT_TRUE(edgeclient::parseCIDR("10.0.0.0/8")->contains(*mapped));
  EXPECT_EQ(*edgeclient::parseIP("::ffff:10.1.2.3"), *edgeclient::parseIP("0:0:0:0:0:ffff:a01:203"));
  EXPECT_FALSE(edgeclient::parseCIDR("10.0.0.0/33"));
  EXPECT_FALSE(edgeclient::parseCIDR("10.0.0.0"));
}

}  // namespace
