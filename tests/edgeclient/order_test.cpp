// Route selection against the stand-in's four hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/canceled.h"
#include "edgeclient/download.h"
#include "edgeclient/standin.h"

namespace {

using edgeclient::Artifact;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests pass 3 MiB as this file's size, which gets the quick probing with one small sample; the
// next one, 5 MiB and 123 bytes, gets the measured probing with two large ones.
const std::string kThree = "/docs/downloads/installers/edgetest/three-mib.bin";
const std::string kFive = "/docs/downloads/installers/edgetest/five-mib.bin";
const std::string kMissing = "/docs/downloads/installers/edgetest/missing.bin";
// Only its form matters, 64 hexadecimal digits: choosing a route never checks a file against it.
const std::string kDigest(64, 'c');

class Order : public standin::StandinTest {
 protected:
  edgeclient::Config config() const {
    edgeclient::Config c;
    // The position decides the role: site, download, direct, edge.
    c.hosts = {S().site, S().download, S().direct, S().edge};
    // Holds a pointer to the fixture's server, which must outlive the config and its copies.
    c.defaultTransport = [s = &S()] { return s->transport(); };
    c.siteOrigin = "https://" + S().site;
    return c;
  }
  std::string on(const std::string& host, const std::string& path) const { return S().url(host, path); }
  // Defaults to full probing, which includes the edge host, and to a context that nobody cancels.
  base::Result<std::vector<std::string>> order(const Artifact& a, bool full = true,
                                               base::Context ctx = base::Context::background()) const {
    return edgeclient::DownloadOrder(ctx, nullptr, a, full, config());
  }
  static std::string show(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
  }
};

TEST_F(Order, ASmallArtifactIsProbedOnEveryHostWithoutFallbacks) {
  Artifact a{on(S().site, kThree), 3 * 1024 * 1024, kDigest};
  auto list = order(a);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 4u) << show(*list);
  // The first three places depend on measured times and vary from run to run, so they are compared
  // sorted. The artifact's own URL has the fixed last place.
  std::vector<std::string> hosts(list->begin(), list->begin() + 3);
  std::sort(hosts.begin(), hosts.end());
  std::vector<std::string> want = {on(S().direct, kThree), on(S().download, kThree), on(S().edge, kThree)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hosts, want);
  EXPECT_EQ(list->back(), a.URL);
  // One 64 KiB sample from each host, asked for without compression.
  auto asked = S().requestsFor(kThree);
  // Three, not four: the site's own URL is listed without being probed.
  ASSERT_EQ(asked.size(), 3u);
  std::vector<std::string> askedHosts;
  for (const auto& e : asked) {
    askedHosts.push_back(e.value("host", ""));
    EXPECT_EQ(standin::Server::range(e), "bytes=0-65535");
    EXPECT_EQ(standin::Server::header(e, "Accept-Encoding"), "identity");
  }
  std::sort(askedHosts.begin(), askedHosts.end());
  std::vector<std::string> wantHosts = {S().direct, S().download, S().edge};
  std::sort(wantHosts.begin(), wantHosts.end());
  EXPECT_EQ(askedHosts, wantHosts);

  // Without full probing the edge host is not asked.
  auto two = order(a, false);
  ASSERT_TRUE(two);
  // Download, direct and the artifact's own URL.
  EXPECT_EQ(two->size(), 3u) << show(*two);
  EXPECT_EQ(std::count(two->begin(), two->end(), on(S().edge, kThree)), 0);
}

TEST_F(Order, WhenEveryProbeFailsASmallArtifactKeepsOnlyItsOwnURL) {
  Artifact a{on(S().site, kMissing), 3 * 1024 * 1024, kDigest};
  auto list = order(a);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(*list, std::vector<std::string>{a.URL});
}

TEST_F(Order, WhenEveryProbeFailsALargeArtifactFallsBackToEveryHost) {
  // The same missing file as in the test before; the size alone changes the outcome.
  Artifact a{on(S().site, kMissing), 900000000, kDigest};
  auto list = order(a);
  ASSERT_TRUE(list) << list.error().text();
  // With nothing measured the order is a fixed one: download, edge, direct, and the artifact's own
  // URL last.
  EXPECT_EQ(*list, (std::vector<std::string>{on(S().download, kMissing), on(S().edge, kMissing),
                                             on(S().direct, kMissing), a.URL}));
}

TEST_F(Order, HostsThatDisagreeAboutTheSizeLeaveOnlyTheArtifactsURL) {
  S().fault(R"({"host":"direct","kind":"content_range"})");
  // Size 0 means unknown, so the totals the hosts report can only be compared with each other. One
  // that differs discredits them all, as nothing tells which is right.
  Artifact a{on(S().site, kThree), 0, kDigest};
  auto list = order(a);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(*list, std::vector<std::string>{a.URL});
}

TEST_F(Order, AHostWithAnUnusableAnswerIsLeftOut) {
  // A status of 206 is not enough: pages and JSON under it are refused too. The range 1-65536 has
  // the right total and the right length of 65536 bytes but starts one byte late, and the closed
  // connection gives 1000 bytes of the sample.
  const char* faults[] = {
      R"({"host":"download","kind":"ignore_range"})",
      R"({"host":"download","kind":"gzip"})",
      R"({"host":"download","kind":"html","status":206})",
      R"({"host":"download","kind":"json","status":206})",
      R"({"host":"download","kind":"content_range"})",
      R"({"host":"download","kind":"content_range","value":"bytes 1-65536/3145728"})",
      R"({"host":"download","kind":"status","status":404})",
      R"({"host":"download","kind":"close","after":1000})",
  };
  Artifact a{on(S().site, kThree), 3 * 1024 * 1024, kDigest};
  for (const char* f : faults) {
    S().reset();
    S().fault(f);
    auto list = order(a);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(std::count(list->begin(), list->end(), on(S().download, kThree)), 0) << f << "\n" << show(*list);
    // Direct, edge and the artifact's own URL: one bad host does not cost the others their places.
    EXPECT_EQ(list->size(), 3u) << f << "\n" << show(*list);
  }
}

TEST_F(Order, TheDirectHostPaysAQuarterOfItsMeasuredTime) {
  // Each host delivers its 2 MiB samples at a set pace: the measured times are about
  // download 1.8 s, direct 1.6 s (2.0 s with its quarter), edge 2.6 s; then with the
  // direct host at 1.2 s (1.5 s) it comes first.
  auto pace = [](double seconds) { return std::to_string(static_cast<int64_t>(2097152 / seconds)); };
  Artifact a{on(S().site, kFive), 5 * 1024 * 1024 + 123, kDigest};
  struct Case {
    double direct;
    std::vector<std::string> first;
  } cases[] = {
      {1.6, {on(S().download, kFive), on(S().direct, kFive), on(S().edge, kFive)}},
      {1.2, {on(S().direct, kFive), on(S().download, kFive), on(S().edge, kFive)}},
  };
  for (const Case& c : cases) {
    S().reset();
    // The rate is the sample's 2097152 bytes divided by the wanted time: 1.8 s gives 1165084 bytes
    // a second.
    S().fault(R"({"host":"download","kind":"slow","rate":)" + pace(1.8) + "}");
    S().fault(R"({"host":"direct","kind":"slow","rate":)" + pace(c.direct) + "}");
    S().fault(R"({"host":"edge","kind":"slow","rate":)" + pace(2.6) + "}");
    auto list = order(a);
    ASSERT_TRUE(list) << list.error().text();
    std::vector<std::string> want = c.first;
    want.push_back(a.URL);
    EXPECT_EQ(*list, want) << "direct at " << c.direct << " s";
    // Two 2 MiB samples from each host: at the start and from the middle.
    auto asked = S().requestsFor(kFive);
    ASSERT_EQ(asked.size(), 6u);
    for (const std::string& host : {S().download, S().direct, S().edge}) {
      std::vector<std::string> ranges;
      for (const auto& e : asked)
        if (e.value("host", "") == host) ranges.push_back(standin::Server::range(e));
      // The second sample starts at half the size, 5243003 / 2 = 2621501 rounded down, and ends at
      // 2621501 + 2097152 - 1 = 4718652. The log keeps the order of arrival, so each host was
      // asked for the start first.
      EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-2097151", "bytes=2621501-4718652"})) << host;
    }
  }
}

TEST_F(Order, ProbeBudgetsAtTheirRealValues) {
  // Applies to every host and outlasts both budgets, so only a budget can end the probing.
  S().fault(R"({"kind":"delay","seconds":30})");
  auto cfg = config();
  // The defaults are checked before they are shortened, so a changed default fails here even in a
  // quick run.
  ASSERT_EQ(cfg.timing.quickBudget, 2400ms);
  ASSERT_EQ(cfg.timing.measuredBudget, 10000ms);
  if (!standin::realWaits()) {
    cfg.timing.quickBudget = 600ms;
    cfg.timing.measuredBudget = 2500ms;
  }
  struct Case {
    std::string path;
    int64_t size;
    std::chrono::milliseconds budget;
  } cases[] = {{kThree, 3 * 1024 * 1024, cfg.timing.quickBudget},
               {kFive, 5 * 1024 * 1024 + 123, cfg.timing.measuredBudget}};
  for (const Case& c : cases) {
    Artifact a{on(S().site, c.path), c.size, kDigest};
    auto start = Clock::now();
    auto list = edgeclient::DownloadOrder(base::Context::background(), nullptr, a, true, cfg);
    auto took = Clock::now() - start;
    ASSERT_TRUE(list) << list.error().text();
    // The 50 ms allow for timer inaccuracy; the lower bound shows that the probes really got their
    // budget, the upper one that it ended them.
    EXPECT_GE(took, c.budget - 50ms) << c.path;
    EXPECT_LT(took, c.budget + 3s) << c.path;
    EXPECT_EQ(list->back(), a.URL);
  }
}

TEST_F(Order, AShortenedBudgetDropsTheSlowHost) {
  S().fault(R"({"host":"edge","kind":"delay","seconds":30})");
  auto cfg = config();
  // Long enough for the two hosts that answer at once, far too short for the delayed one.
  cfg.timing.quickBudget = 1500ms;
  Artifact a{on(S().site, kThree), 3 * 1024 * 1024, kDigest};
  auto list = edgeclient::DownloadOrder(base::Context::background(), nullptr, a, true, cfg);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->size(), 3u) << show(*list);
  EXPECT_EQ(std::count(list->begin(), list->end(), on(S().edge, kThree)), 0);
}

TEST_F(Order, TheCallersCancellationIsReturned) {
  S().fault(R"({"kind":"delay","seconds":30})");
  auto ctx = base::Context::background().withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    ctx.cancel(base::errCanceled());
  });
  auto start = Clock::now();
  auto list = order(Artifact{on(S().site, kFive), 5 * 1024 * 1024 + 123, kDigest}, true, ctx);
  // Joined before the ASSERTs, since a return with the thread still joinable would end the
  // process; it also uses ctx by reference.
  t.join();
  ASSERT_FALSE(list);
  // Unlike a spent budget, which still yields a list, a cancellation by the caller is an error.
  EXPECT_TRUE(list.error().is(base::errCanceled()));
  // Well below the 10 s budget for an artifact of this size, so it was the cancellation that ended
  // the probes.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(Order, DigestAndSizeRules) {
  Artifact upper{on(S().site, kThree), 3 * 1024 * 1024, std::string(64, 'C')};
  EXPECT_TRUE(order(upper));
  // One digit short, a negative size, and a character that is no hexadecimal digit: all three give
  // the same error.
  for (Artifact bad : {Artifact{on(S().site, kThree), 0, std::string(63, 'c')},
                       Artifact{on(S().site, kThree), -1, kDigest},
                       Artifact{on(S().site, kThree), 0, std::string(64, 'g')}}) {
    auto r = order(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download selection requires the published SHA-256 and optional size");
  }
  // The path and digest are acceptable here; the unknown host is what gets the URL refused.
  auto notPublic = order(Artifact{"https://elsewhere.test" + kThree, 0, kDigest});
  ASSERT_FALSE(notPublic);
  EXPECT_EQ(notPublic.error().text(), "not a public Kestrune installer URL");
}

TEST_F(Order, ProbesReportTheTotalAndAStrongETag) {
  auto client = edgeclient::publicHTTP(nullptr, config());
  auto r = edgeclient::probeDownload(base::Context::background(), client, on(S().download, kThree), 3 * 1024 * 1024,
                                     1000, 65536);
  ASSERT_TRUE(r);
  // The size is the file's total as the host reports it, not the length of the 65536-byte sample.
  EXPECT_EQ(r->Size, 3 * 1024 * 1024);
  EXPECT_EQ(r->ETag.size(), 34u) << r->ETag;  // a quoted 32-digit tag
  EXPECT_GT(r->Elapsed.count(), 0);
  // The expected size must match the total.
  EXPECT_FALSE(edgeclient::probeDownload(base::Context::background(), client, on(S().download, kThree),
                                         3 * 1024 * 1024 + 1, 0, 65536));
}

}  // namespace
