#include "setup/diagnose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using setup::HostCheck;
using std::chrono::microseconds;

TEST(DiagnoseProxy, UserAndPasswordAreMaskedAndNothingElse) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://user:s3cret@proxy.test:3128", "http://***@proxy.test:3128"},
      {"http://user:p@ss@proxy.test:3128/", "http://***@proxy.test:3128/"},
      {"user:s3cret@proxy.test:3128", "***@proxy.test:3128"},
      {"socks5h://token@proxy.test", "socks5h://***@proxy.test"},
      {"http://proxy.test/path@not-a-user", "http://proxy.test/path@not-a-user"},
      {"localhost,.kestrune.test", "localhost,.kestrune.test"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::maskProxy(c.value), c.shown) << c.value;
}

TEST(DiagnoseDate, ServersDateHeaderIsReadAsUnixSeconds) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"Tue, 15 Dec 2026 19:05:00 UTC", std::nullopt},
      {"Tue, 30 Feb 2027 10:00:00 GMT", std::nullopt},
      {"Tue, 15 Dex 2026 19:05:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 24:05:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 19:5:00 GMT", std::nullopt},
      {"Tuesday, 15-Dec-26 19:05:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::parseHTTPDate(c.text), c.seconds) << c.text;
}

HostCheck reached(std::string label = "站点") {
  HostCheck c;
  c.label = std::move(label);
  c.host = "www.kestrune.test";
  c.finished = true;
  c.facts.address = "127.0.0.1";
  c.facts.nameLookup = microseconds(1200);
  c.facts.connect = microseconds(300);
  c.facts.tls = microseconds(15400);
  c.certificatesAsked = true;
  c.facts.certificates.push_back({"CN=www.kestrune.test", "CN=Kestrune Test CA", "2026-12-01 00:00:00 GMT",
                                  "2027-12-01 00:00:00 GMT"});
  c.status = 200;
  c.serverDate = "Tue, 15 Dec 2026 19:05:00 GMT";
  c.skewSeconds = 3;
  return c;
}

TEST(DiagnoseHost, EachCheckSaysWhatItSaw) {
  struct Case {
    const char* name;
    std::function<void(HostCheck&)> change;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"healthy",
       [](HostCheck&) {},
       {"站点  www.kestrune.test\n", "  地址  127.0.0.1（直连）\n", "  耗时  解析 1.2 ms，TCP 连接 0.3 ms，TLS 握手 15.4 ms\n",
        "  证书  颁发者 CN=Kestrune Test CA\n", "  有效期  2026-12-01 00:00:00 GMT 至 2027-12-01 00:00:00 GMT\n",
        "  HTTP  200\n", "  服务器时间  Tue, 15 Dec 2026 19:05:00 GMT（与本机相差 3 秒）\n"},
       {"结果", "时钟偏差", "路径"}},
      {"server ten minutes ahead",
       [](HostCheck& c) { c.skewSeconds = 600; },
       {"时钟偏差 10 分钟：服务器比本机快"},
       {}},
      {"server seven minutes behind",
       [](HostCheck& c) { c.skewSeconds = -400; },
       {"时钟偏差 7 分钟：服务器比本机慢"},
       {}},
      {"five minutes is still fine",
       [](HostCheck& c) { c.skewSeconds = 300; },
       {"（与本机相差 300 秒）"},
       {"时钟偏差"}},
      {"the TLS library gives no certificates",
       [](HostCheck& c) { c.facts.certificates.clear(); },
       {"  证书  本机的 TLS 库未提供证书信息\n"},
       {"有效期"}},
      {"through a proxy",
       [](HostCheck& c) { c.facts.proxied = true; },
       {"  地址  127.0.0.1（代理）\n"},
       {"直连"}},
      {"the request's own limit",
       [](HostCheck& c) {
         c.status = 0;
         c.serverDate.clear();
         c.timedOut = true;
         c.error = base::Error::make("timeout");
       },
       {"  结果  超时\n", "TLS 握手 15.4 ms"},
       {"HTTP", "服务器时间"}},
      {"the whole report's limit",
       [](HostCheck& c) {
         c = HostCheck{};
         c.label = "下载";
         c.host = "dl.kestrune.test";
       },
       {"下载  dl.kestrune.test\n", "  结果  超时（整份报告的时限已到）\n"},
       {"地址", "耗时"}},
      {"gateway directly",
       [](HostCheck& c) { c.label = "网关"; },
       {"  路径  直连\n"},
       {"路由表"}},
      {"gateway through the feed",
       [](HostCheck& c) {
         c.label = "网关";
         c.facts.address = "198.51.100.7";
         c.facts.alternative = "198.51.100.7";
         c.feedAddresses = std::vector<std::string>{"198.51.100.7"};
       },
       {"  路径  直连失败，经路由表地址 198.51.100.7\n"},
       {}},
      {"gateway blocked and the feed empty",
       [](HostCheck& c) {
         c.label = "网关";
         c.feedAddresses = std::vector<std::string>{};
       },
       {"  路径  直连失败，路由表没有可用地址\n"},
       {}},
  };
  for (const Case& c : cases) {
    HostCheck check = reached();
    c.change(check);
    const std::string text = setup::describeHost(check);
    for (const std::string& want : c.has) EXPECT_NE(text.find(want), std::string::npos) << c.name << ": " << want << "\n" << text;
    for (const std::string& not_want : c.lacks)
      EXPECT_EQ(text.find(not_want), std::string::npos) << c.name << ": " << not_want << "\n" << text;
  }
}

// A host that never answers holds neither the report nor the other hosts: each check
// runs beside the others, and the report's limit ends the one that hangs.
TEST(DiagnoseChecks, AHangingCheckEndsAtTheWholeLimitAndTheOthersStillReport) {
  auto quick = [](std::string host) {
    return [host](const base::Context&) {
      HostCheck c = reached();
      c.host = host;
      return c;
    };
  };
  auto hangingSawItsEnd = std::make_shared<std::atomic<bool>>(false);
  HostCheck headA, headB, headC;
  headA.host = "a";
  headB.host = "b";
  headB.label = "下载";
  headC.host = "c";
  std::vector<std::pair<HostCheck, setup::HostProbe>> checks = {
      {headA, quick("a")},
      {headB,
       [hangingSawItsEnd](const base::Context& ctx) {
         (void)ctx.wait(std::chrono::hours(1));
         *hangingSawItsEnd = true;
         return HostCheck{};
       }},
      {headC, quick("c")},
  };
  const auto results =
      setup::runChecks(checks, base::Context::background().withTimeout(std::chrono::milliseconds(200)));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].finished);
  EXPECT_EQ(results[0].host, "a");
  EXPECT_FALSE(results[1].finished);
  EXPECT_EQ(results[1].host, "b");
  EXPECT_NE(setup::describeHost(results[1]).find("超时（整份报告的时限已到）"), std::string::npos);
  EXPECT_TRUE(results[2].finished);
  EXPECT_EQ(results[2].host, "c");
  // The hanging check was told to stop, and its thread is gone before the report goes on.
  EXPECT_TRUE(*hangingSawItsEnd);
}

}  // namespace
