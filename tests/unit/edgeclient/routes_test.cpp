// Installer URL rules, the checks of a probe's answer and the ordering of hosts.
#include <gtest/gtest.h>

#include "edgeclient/download.h"
#include "edgeclient/url.h"

namespace {

using edgeclient::Artifact;
using edgeclient::DownloadRoute;
using edgeclient::Hosts;
using edgeclient::ProbeAnswer;
using namespace std::chrono_literals;

const Hosts kHosts{"www.kestrune.test", "dl.kestrune.test", "direct.kestrune.test", "edge.kestrune.test"};
const std::string kArchivePath = "/docs/downloads/installers/codex-runtime/0.158.0/codex.tar.gz";

std::string verdict(std::string_view url) {
  auto r = edgeclient::publicArtifact(url, kHosts);
  return r ? "ok" : r.error().text();
}

TEST(PublicArtifact, AcceptsInstallerURLsOnTheServiceHosts) {
  for (std::string host : {"www.kestrune.test", "dl.kestrune.test", "direct.kestrune.test", "edge.kestrune.test"})
    EXPECT_EQ(verdict("https://" + host + kArchivePath), "ok") << host;
  EXPECT_EQ(verdict("https://dl.kestrune.test" + kArchivePath + "?v=2.1"), "ok");
  EXPECT_EQ(verdict("HTTPS://dl.kestrune.test" + kArchivePath), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test/docs/downloads/installers/a%20b.bin"), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test/docs/downloads/installers/%E4%B8%AD.bin"), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test/docs/downloads/installers/a%28b%29.bin"), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test/docs/downloads/installers/a:b@c$d&e=f+g,h;i~j.bin"), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test" + kArchivePath + "?v=" + std::string(60, 'x')), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test" + kArchivePath + "?v=a._-Z9"), "ok");
  EXPECT_EQ(verdict("https://dl.kestrune.test" + kArchivePath + "?v=%41"), "ok");  // decoded "A"
}

TEST(PublicArtifact, RefusesEverythingElse) {
  const std::string notPublic = "not a public Kestrune installer URL";
  const std::string badQuery = "installer URL contains an unsupported query";
  const std::string base = "https://dl.kestrune.test";
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://dl.kestrune.test" + kArchivePath, notPublic},
      {"https://dl.kestrune.test:443" + kArchivePath, notPublic},
      {"https://dl.kestrune.test:" + kArchivePath, notPublic},
      {"https://DL.kestrune.test" + kArchivePath, notPublic},
      {"https://user@dl.kestrune.test" + kArchivePath, notPublic},
      {"https://@dl.kestrune.test" + kArchivePath, notPublic},
      {base + kArchivePath + "#top", notPublic},
      {base + kArchivePath + "#", notPublic},
      {"https://elsewhere.test" + kArchivePath, notPublic},
      {"https://api.kestrune.test" + kArchivePath, notPublic},
      {base + "/docs/downloads/other/x.bin", notPublic},
      {base + "/docs/downloads/installers", notPublic},
      {base + "/docs/downloads/installers/", notPublic},
      {base + "/docs/downloads/installers/a/../b.bin", notPublic},
      {base + "/docs/downloads/installers/../installers/b.bin", notPublic},
      {base + "/docs/downloads/installers/./b.bin", notPublic},
      {base + "/docs/downloads/installers//b.bin", notPublic},
      {base + "/docs/downloads/installers/a/", notPublic},
      {base + "/docs/downloads/installers/a%2Fb.bin", notPublic},
      {base + "/docs/downloads/installers/a%25b.bin", notPublic},
      {base + "/docs/downloads/installers/%41.bin", notPublic},
      {base + "/docs/downloads/installers/a%2fb.bin", notPublic},
      {base + "/docs/downloads/installers/a%e4%b8%ad.bin", notPublic},
      {base + "/docs/downloads/installers/a\\b.bin", notPublic},
      {base + "/docs/downloads/installers/a%5Cb.bin", notPublic},
      {base + "/docs/downloads/installers/a b.bin", notPublic},
      {base + "/docs/downloads/installers/a(b).bin", notPublic},
      {base + "/docs/downloads/installers/a%zzb.bin", notPublic},
      {base + "/docs/downloads/installers/\xe4\xb8\xad.bin", notPublic},
      {base + kArchivePath + "?", notPublic},
      {"dl.kestrune.test" + kArchivePath, notPublic},
      {"//dl.kestrune.test" + kArchivePath, notPublic},
      {base + kArchivePath + "?v=", badQuery},
      {base + kArchivePath + "?v=1&v=2", badQuery},
      {base + kArchivePath + "?w=1", badQuery},
      {base + kArchivePath + "?v=1&w=1", badQuery},
      {base + kArchivePath + "?v=" + std::string(61, 'x'), badQuery},
      {base + kArchivePath + "?v=a+b", badQuery},
      {base + kArchivePath + "?v=a%20b", badQuery},
      {base + kArchivePath + "?v=a/b", badQuery},
      {base + kArchivePath + "?v=1;w=2", badQuery},
      {base + kArchivePath + "?v=%zz", badQuery},
      {base + kArchivePath + "?V=1", badQuery},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.url), c.error) << c.url;
}

TEST(URLParts, EscapingCleaningAndQueries) {
  EXPECT_EQ(edgeclient::escapePath("/a b/中?#%"), "/a%20b/%E4%B8%AD%3F%23%25");
  EXPECT_EQ(edgeclient::escapePath("/-_.~$&+,/:;=@"), "/-_.~$&+,/:;=@");
  EXPECT_EQ(edgeclient::escapePath("!*'()"), "%21%2A%27%28%29");
  struct Clean {
    const char* in;
    const char* out;
  } cleans[] = {{"/a/b", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../a", "/a"},
                {"/a/", "/a"},   {"/", "/"},         {"", "."},          {"a/..", "."},     {"../a", "../a"}};
  for (const Clean& c : cleans) EXPECT_EQ(edgeclient::cleanPath(c.in), c.out) << c.in;
  auto q = edgeclient::parseQuery("a=1&&b=x+y%21&c");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 3u);
  EXPECT_EQ((*q)[1], (std::pair<std::string, std::string>{"b", "x y!"}));
  EXPECT_EQ((*q)[2], (std::pair<std::string, std::string>{"c", ""}));
  auto u = edgeclient::parseURL("HTTPS://u:p@Host.Example:8443/p%20q?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->host, "Host.Example:8443");
  EXPECT_EQ(u->hostname, "Host.Example");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/p q");
  EXPECT_EQ(u->requestTarget(), "/p%20q?x=1");
  auto v6 = edgeclient::parseURL("https://[::1]:443/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->hostname, "::1");
  EXPECT_FALSE(edgeclient::parseURL("https://h/a\nb"));
  EXPECT_FALSE(edgeclient::parseURL("https://h:x/"));
}

TEST(ProbeAnswer, AcceptsOnlyTheExactRange) {
  const int64_t kTotal = 5000000;
  auto good = [&] {
    return ProbeAnswer{206, "bytes 0-65535/" + std::to_string(kTotal), "application/octet-stream", std::nullopt, 65536};
  };
  struct Case {
    const char* what;
    std::function<void(ProbeAnswer&)> change;
    int64_t expected;
    bool ok;
  } cases[] = {
      {"exact", [](ProbeAnswer&) {}, kTotal, true},
      {"size unpublished", [](ProbeAnswer&) {}, 0, true},
      {"identity encoding", [](ProbeAnswer& a) { a.contentEncoding = "identity"; }, kTotal, true},
      {"no content type", [](ProbeAnswer& a) { a.contentType.reset(); }, kTotal, true},
      {"the whole file with 200", [](ProbeAnswer& a) { a.status = 200; }, kTotal, false},
      {"another total", [](ProbeAnswer&) {}, kTotal + 1, false},
      {"HTML", [](ProbeAnswer& a) { a.contentType = "text/html"; }, kTotal, false},
      {"HTML in capitals with parameters", [](ProbeAnswer& a) { a.contentType = "Text/HTML; charset=UTF-8"; }, kTotal, false},
      {"XHTML", [](ProbeAnswer& a) { a.contentType = "application/xhtml+xml"; }, kTotal, false},
      {"JSON", [](ProbeAnswer& a) { a.contentType = "application/JSON"; }, kTotal, false},
      {"gzip", [](ProbeAnswer& a) { a.contentEncoding = "gzip"; }, kTotal, false},
      {"empty encoding", [](ProbeAnswer& a) { a.contentEncoding = ""; }, kTotal, false},
      {"Identity in capitals", [](ProbeAnswer& a) { a.contentEncoding = "Identity"; }, kTotal, false},
      {"no length", [](ProbeAnswer& a) { a.contentLength = -1; }, kTotal, false},
      {"a longer length", [](ProbeAnswer& a) { a.contentLength = 65537; }, kTotal, false},
      {"no Content-Range", [](ProbeAnswer& a) { a.contentRange.reset(); }, kTotal, false},
      {"no total", [](ProbeAnswer& a) { a.contentRange = "bytes 0-65535"; }, kTotal, false},
      {"unknown total", [](ProbeAnswer& a) { a.contentRange = "bytes 0-65535/*"; }, kTotal, false},
      {"another start", [](ProbeAnswer& a) { a.contentRange = "bytes 1-65536/5000000"; }, kTotal, false},
      {"extra space", [](ProbeAnswer& a) { a.contentRange = "bytes  0-65535/5000000"; }, kTotal, false},
  };
  for (const Case& c : cases) {
    ProbeAnswer a = good();
    c.change(a);
    EXPECT_EQ(edgeclient::probeAccepts(a, c.expected, 0, 65536).has_value(), c.ok) << c.what;
  }
  // A file shorter than the sample: the range ends at its last byte.
  ProbeAnswer shortFile{206, "bytes 0-99/100", "", std::nullopt, 100};
  int64_t total = 0;
  EXPECT_EQ(edgeclient::probeAccepts(shortFile, 100, 0, 65536, &total), 100);
  EXPECT_EQ(total, 100);
  ProbeAnswer past{206, "bytes 100-99/100", "", std::nullopt, 0};
  EXPECT_FALSE(edgeclient::probeAccepts(past, 100, 100, 65536));
  // A total so far below zero that subtracting the offset wraps around to a large size.
  ProbeAnswer wrapped{206, "bytes 3670016-3735551/-9223372036854775808", "", std::nullopt, 65536};
  EXPECT_FALSE(edgeclient::probeAccepts(wrapped, 0, 3670016, 65536));
}

TEST(ProbeAnswer, WeakETagsAreNotRecorded) {
  EXPECT_EQ(edgeclient::recordedETag(std::nullopt), "");
  EXPECT_EQ(edgeclient::recordedETag(R"(W/"abc")"), "");
  EXPECT_EQ(edgeclient::recordedETag(R"("abc")"), R"("abc")");
  EXPECT_EQ(edgeclient::recordedETag("W"), "W");
  EXPECT_EQ(edgeclient::recordedETag("W/"), "");
}

class Ordering : public ::testing::Test {
 protected:
  Artifact artifact{"https://www.kestrune.test" + kArchivePath, 900000000, std::string(64, 'a')};
  edgeclient::URL parsed = *edgeclient::parseURL(artifact.URL);
  std::string on(const std::string& host) { return "https://" + host + kArchivePath; }
  DownloadRoute route(const std::string& host, std::chrono::nanoseconds elapsed, int64_t size = 900000000) {
    return DownloadRoute{on(host), elapsed, size, ""};
  }
};

TEST_F(Ordering, FastestFirstThenFallbacksThenTheArtifactsOwnURL) {
  auto list = edgeclient::orderRoutes({route(kHosts.direct, 300ms), route(kHosts.download, 200ms)}, artifact,
                                      parsed, true, kHosts);
  EXPECT_EQ(list, (std::vector<std::string>{on(kHosts.download), on(kHosts.direct), on(kHosts.edge), artifact.URL}));
}

TEST_F(Ordering, EveryProbeFailedWhileMeasuring) {
  auto list = edgeclient::orderRoutes({}, artifact, parsed, true, kHosts);
  EXPECT_EQ(list, (std::vector<std::string>{on(kHosts.download), on(kHosts.edge), on(kHosts.direct), artifact.URL}));
}

TEST_F(Ordering, WithoutMeasuringNoFallbacksAreAdded) {
  EXPECT_EQ(edgeclient::orderRoutes({}, artifact, parsed, false, kHosts), (std::vector<std::string>{artifact.URL}));
  auto list = edgeclient::orderRoutes({route(kHosts.edge, 5ms)}, artifact, parsed, false, kHosts);
  EXPECT_EQ(list, (std::vector<std::string>{on(kHosts.edge), artifact.URL}));
}

TEST_F(Ordering, HostsThatDisagreeAboutTheSizeLeaveOnlyTheArtifactsURL) {
  auto list = edgeclient::orderRoutes({route(kHosts.download, 1ms), route(kHosts.direct, 2ms, 900000001)}, artifact,
                                      parsed, true, kHosts);
  EXPECT_EQ(list, (std::vector<std::string>{artifact.URL}));
}

TEST_F(Ordering, EqualTimesKeepTheirArrivalOrderAndTheOwnURLIsNotRepeated) {
  Artifact onDl = artifact;
  onDl.URL = on(kHosts.download);
  auto list = edgeclient::orderRoutes({route(kHosts.edge, 7ms), route(kHosts.download, 7ms)}, onDl,
                                      *edgeclient::parseURL(onDl.URL), false, kHosts);
  EXPECT_EQ(list, (std::vector<std::string>{on(kHosts.edge), on(kHosts.download)}));
}

TEST(MeasuredElapsed, TheDirectHostPaysAQuarter) {
  EXPECT_EQ(edgeclient::measuredElapsed(800ms, 500ms, kHosts.direct, kHosts), 1000ms);
  EXPECT_EQ(edgeclient::measuredElapsed(500ms, 900ms, kHosts.download, kHosts), 900ms);
  EXPECT_EQ(edgeclient::measuredElapsed(3ns, 1ns, kHosts.direct, kHosts), 3ns);  // integer division
  EXPECT_EQ(edgeclient::measuredElapsed(400ms, 400ms, kHosts.edge, kHosts), 400ms);
}

}  // namespace
