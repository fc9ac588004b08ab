// One download attempt, both ways, against the stand-in (and, for answers without a
// declared length, a bare file server).
#include "runtime/download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "base/canceled.h"
#include "edgeclient/download.h"
#include "edgeclient/sha256.h"
#include "edgeclient/standin.h"
#include "support/fake_terminal.h"
#include "support/installer_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::FakeTerminal;

using testing_support::kMsix;

class Download : public standin::StandinTest {
 protected:
  // The base class goes first because the package is read through S(). The random suffix keeps the
  // directories of parallel runs apart, so entries() sees the files of one test.
  void SetUp() override {
    StandinTest::SetUp();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kcs-download-" + std::to_string(rd()));
    fs::create_directories(dir_);
    out_ = std::make_shared<FakeTerminal>(false, 80);  // output redirected to a file
    ui_ = ui::makeUI(std::make_shared<FakeTerminal>(false), out_);
    msix_ = standin::readFile(S().data + "/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix");
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so the base class
    // teardown still runs.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    StandinTest::TearDown();
  }
  edgeclient::Config config() const {
    edgeclient::Config c;
    c.hosts = {S().site, S().download, S().direct, S().edge};
    c.defaultTransport = [s = &S()] { return s->transport(); };
    c.siteOrigin = "https://" + S().site;
    return c;
  }
  // Size and digest are computed from the bytes read in SetUp, so the record matches the served
  // file. A test that changes one field has just that mismatch to explain the refusal.
  setup::Asset msix(const std::string& host) const {
    return setup::Asset{"windows-amd64", "26.1013.3656.0", "Codex-x64.msix", S().url(host, kMsix), standin::sha256Hex(msix_),
                        static_cast<int64_t>(msix_.size())};
  }
  std::string destination() const { return (dir_ / "Codex-x64.msix").string(); }
  // Directory order is unspecified, so compare the result with an empty list or a single name, or
  // sort it first.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  // Splits at newlines without adding an empty entry for a final one: "a\n" gives one line, while
  // "a\nb" gives two, the unterminated tail included. Blank lines in the middle are kept.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t start = 0;
    const std::string& t = out_->written;
    while (start < t.size()) {
      size_t nl = t.find('\n', start);
      if (nl == std::string::npos) nl = t.size();
      out.push_back(t.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

  fs::path dir_;
  // Shared with ui_, which writes to it while the tests read what was written. Replacing the
  // terminal means rebuilding ui_ too, or the output still goes to the old one.
  std::shared_ptr<FakeTerminal> out_;
  std::unique_ptr<ui::UI> ui_;
  std::string msix_;
};

TEST_F(Download, RouteWayMeasuresSavesAndReports) {
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().site), config());
  ASSERT_TRUE(st) << st.error().text();
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary package, as
  // EXPECT_EQ would.
  EXPECT_TRUE(standin::readFile(destination()) == msix_);
  EXPECT_EQ(entries(), std::vector<std::string>{"Codex-x64.msix"});
  auto l = lines();
  ASSERT_GE(l.size(), 3u) << out_->written;
  // Redirected: the spinner once, then the heading, progress lines of their own, and
  // the closing line.
  EXPECT_EQ(l.front(), "  ◐  正在智能检测下载线路");
  EXPECT_EQ(std::count(l.begin(), l.end(), "  ◐  正在智能检测下载线路"), 1);
  EXPECT_EQ(l[1], "  ↓  正在下载 Codex CLI");
  EXPECT_EQ(l.back(), "  ✓  完整性校验通过，正在准备安装");
  // Runs from the line after the heading to the one before the closing line. With five lines it
  // checks indexes 2 and 3, and index 3 must also show 100%.
  for (size_t i = 2; i + 1 < l.size(); ++i) EXPECT_EQ(l[i].rfind("  [", 0), 0u) << l[i];
  EXPECT_NE(l[l.size() - 2].find("100%"), std::string::npos) << l[l.size() - 2];
}

TEST_F(Download, RouteWayWhenEveryRouteFails) {
  setup::Asset a = msix(S().download);
  // The path stays under the installers, so the route way is still taken, but no route has such a
  // file to offer.
  a.URL = S().url(S().download, "/docs/downloads/installers/edgetest/missing.bin");
  auto st = setup::download(base::Context::background(), destination(), *ui_, a, config());
  ASSERT_FALSE(st);
  // The reason in the user's words; the download code's own sentence stays inspectable.
  EXPECT_EQ(st.error().text(), "安装包下载或校验失败: 所有下载线路都未能完成下载和校验");
  // Must be an ASSERT, since the next line dereferences the cause.
  ASSERT_TRUE(st.error().cause());
  EXPECT_EQ(st.error().cause()->text(), "installer could not be downloaded and verified on any route");
  EXPECT_TRUE(entries().empty());
}

// Every answer of the one usable host is cut after 1 MiB. Each attempt (and each run,
// which finds only what the last one left on disk) continues from the byte held; the
// hosts only see quick probes once a part is held, and the transfers add up to the
// package exactly. A partial file of another version is gone afterwards.
TEST_F(Download, TheNextAttemptContinuesFromTheByteHeld) {
  // With the other three hosts answering 503, the site is the one source of package bytes, which
  // makes the byte counts below exact.
  for (const std::string& host : {S().download, S().direct, S().edge})
    S().fault(R"({"host":")" + host + R"(","kind":"status","status":503})");
  S().fault(R"({"host":"site","kind":"close","after":1048576})");
  // A leftover whose name carries a different digest. It must be neither resumed nor kept, which
  // the single entry checked after the loop shows.
  std::ofstream(dir_ / (".kestrune-installer-" + std::string(64, 'c') + "-77.partial"), std::ios::binary) << "old";

  const setup::Asset pkg = msix(S().site);
  const int64_t mib = 1048576;
  int attempts = 0;
  base::Status st;
  // The limit of 20 stops the loop if downloads make no progress. Each failed run has to report
  // the same error while keeping its part on disk for the next.
  while (attempts < 20) {
    ++attempts;
    st = setup::download(base::Context::background(), destination(), *ui_, pkg, config());
    if (st) break;
    EXPECT_EQ(st.error().text(), "安装包下载或校验失败: 所有下载线路都未能完成下载和校验");
  }
  ASSERT_TRUE(st) << st.error().text();
  // Rounds up to whole cuts: a package of 2.5 MiB would need (2621440 + 1048575) / 1048576 = 3
  // attempts, one of exactly 2 MiB would need 2.
  EXPECT_EQ(attempts, static_cast<int>((pkg.Size + mib - 1) / mib));
  EXPECT_TRUE(standin::readFile(destination()) == msix_);
  EXPECT_EQ(entries(), std::vector<std::string>{"Codex-x64.msix"});

  int64_t transferred = 0, resumed = 0, probed = 0;
  std::vector<std::string> ranges;
  for (const auto& e : S().requestsFor(kMsix)) {
    const std::string range = standin::Server::range(e);
    // A transfer asks for the whole file or for an open range such as "bytes=1048576-". A range
    // with an end, such as "bytes=0-1023", counts as a probe.
    const bool transfer = range.empty() || range.ends_with("-");
    if (e.value("host", "") == S().site) {
      ASSERT_TRUE(transfer) << range;
      ranges.push_back(range);
      transferred += e.value("sent", int64_t{0});
      if (!range.empty()) ++resumed;
    } else {
      // Probes, and the first attempt's tries of the same hosts as fallbacks: all
      // answered 503.
      EXPECT_EQ(e.value("status", 0), 503);
      probed += e.value("sent", int64_t{0});
    }
  }
  // One request to the site per attempt: no retry within a run, and no probe of the host that
  // holds the data.
  ASSERT_EQ(ranges.size(), static_cast<size_t>(attempts));
  // Each run starts where the last was cut: the first sends no range, the third asks for
  // "bytes=2097152-". A lost or repeated byte would shift the offset.
  for (size_t i = 0; i < ranges.size(); ++i)
    EXPECT_EQ(ranges[i], i == 0 ? "" : "bytes=" + std::to_string(i * mib) + "-") << i;
  EXPECT_EQ(transferred, pkg.Size) << "no byte of the package was sent twice";
  // What the other hosts cost: their short error answers, well within one quick probe
  // window per resumed transfer.
  EXPECT_LE(probed, resumed * edgeclient::kQuickSample);
  // The casts match %lld on platforms where int64_t is not long long.
  std::printf("# package %lld bytes; transfers %lld bytes in %d attempts; probes %lld bytes\n",
              static_cast<long long>(pkg.Size), static_cast<long long>(transferred), attempts,
              static_cast<long long>(probed));
}

TEST_F(Download, OtherHostsAndPathsTakeTheDirectWay) {
  // The edge host serves the file too, but only the direct way goes there.
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(standin::readFile(destination()) == msix_);
  auto l = lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.front(), "  ↓  正在下载 Codex CLI");  // no spinner: nothing was measured
  EXPECT_EQ(l.back(), "  ✓  完整性校验通过，正在准备安装");
  EXPECT_EQ(entries(), std::vector<std::string>{"Codex-x64.msix"});
  auto asked = S().requestsFor(kMsix);
  ASSERT_EQ(asked.size(), 1u);  // one plain GET, no probes
  EXPECT_EQ(asked[0].value("host", ""), S().edge);
  EXPECT_EQ(standin::Server::range(asked[0]), "");
  EXPECT_EQ(standin::Server::header(asked[0], "User-Agent"), "Kestrune-Codex-Setup/1.2.15");

  // A listed host, outside the installer path: the answer is the direct way's message.
  setup::Asset outside = msix(S().site);
  // Just the URL changes; the host is still one the config lists, so the path alone decides the
  // way taken.
  outside.URL = S().url(S().site, "/docs/other/Codex-x64.msix");
  auto st2 = setup::download(base::Context::background(), (dir_ / "other.msix").string(), *ui_, outside, config());
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().text(), "下载服务返回 HTTP 404");
  EXPECT_EQ(st2.error().codeOf(base::kHttpStatus), 404);
}

TEST_F(Download, DirectWayRefusals) {
  setup::Asset a = msix(S().edge);
  // One refusal per row. A null fault leaves the server answering normally, so the changed record
  // is what fails; rows with a fault leave the record alone. The digest row swaps the first
  // character for 'b' if it is 'a' and for 'a' otherwise, so it differs whatever the digest is.
  // The capitals row shows that digests are compared case-sensitively.
  struct Case {
    const char* what;
    std::function<void(setup::Asset&)> change;
    const char* fault;
    std::string error;
  } cases[] = {
      {"declared length differs", [](setup::Asset& x) { x.Size += 1; }, nullptr, "安装包大小与发布记录不一致"},
      {"digest differs", [](setup::Asset& x) { x.SHA256[0] = x.SHA256[0] == 'a' ? 'b' : 'a'; }, nullptr,
       "安装包校验失败，不会安装该文件"},
      {"digest in capitals", [](setup::Asset& x) { for (char& c : x.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); },
       nullptr, "安装包校验失败，不会安装该文件"},
      {"status", [](setup::Asset&) {}, R"({"host":"edge","kind":"status","status":503})", "下载服务返回 HTTP 503"},
      {"connection dropped", [](setup::Asset&) {}, R"({"host":"edge","kind":"close","after":100000})",
       "下载中断或文件不完整，可重新下载"},
      {"redirect to http", [](setup::Asset&) {}, R"({"host":"edge","kind":"redirect","location":"http://edge.kestrune.test/x"})",
       "连接下载地址失败，请检查网络"},
      {"not a URL", [](setup::Asset& x) { x.URL = "edge.kestrune.test/x"; }, nullptr, "下载地址无效"},
  };
  for (const Case& c : cases) {
    S().reset();
    if (c.fault != nullptr) S().fault(c.fault);
    // A fresh copy per row, so that one row's change does not carry into the next.
    setup::Asset x = a;
    c.change(x);
    auto st = setup::download(base::Context::background(), destination(), *ui_, x, config());
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().text(), c.error) << c.what;
    // A refused download leaves neither the destination nor a partial file, so the next row can
    // create both again.
    EXPECT_TRUE(entries().empty()) << c.what;
  }
}

TEST_F(Download, DirectWayFollowsUpToFiveHttpsRedirects) {
  // The location is the requested URL itself, so the fault's count sets the length of the chain:
  // after five redirects the sixth request gets the file.
  S().fault(R"({"host":"edge","kind":"redirect","status":302,"location":"https://)" + S().edge + kMsix +
            R"(","times":5})");
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), config());
  ASSERT_TRUE(st) << st.error().text();
  S().reset();
  S().fault(R"({"host":"edge","kind":"redirect","status":302,"location":"https://)" + S().edge + kMsix +
            R"(","times":6})");
  // Clears the first run's file, so the second download starts from an empty directory.
  fs::remove(destination());
  auto six = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), config());
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().text(), "连接下载地址失败，请检查网络");
  ASSERT_TRUE(six.error().cause());
  EXPECT_EQ(six.error().cause()->text(), "unsafe redirect");
}

// The direct way does not resume or overwrite: an existing file at its partial path makes the
// download fail before the destination is created. The old content must survive unchanged.
TEST_F(Download, DirectWayLeavesALeftoverPartialAlone) {
  const std::string partial = destination() + ".partial";
  std::ofstream(partial, std::ios::binary) << "earlier";
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), config());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "无法创建下载文件，请检查目录权限和磁盘空间");
  EXPECT_EQ(standin::readFile(partial), "earlier");
  EXPECT_FALSE(fs::exists(destination()));
}

// A server that declares no length: one byte more than the package is noticed.
TEST_F(Download, DirectWayNoticesOneByteTooMany) {
  const std::string root = standin::env("KCS_TEST_BARE_ROOT");
  // atoi gives 0 for an empty or non-numeric value, which the check below turns into a clear
  // failure.
  const int bare = std::atoi(standin::env("KCS_TEST_BARE_PORT").c_str());
  ASSERT_FALSE(root.empty());
  ASSERT_GT(bare, 0);
  fs::create_directories(fs::path(root) / "docs/downloads/installers");
  const std::string body = msix_.substr(0, 100000);
  std::ofstream(fs::path(root) / "docs/downloads/installers/exact.bin", std::ios::binary) << body;
  // 100001 bytes, while the record below declares 100000 and the digest of those first 100000 for
  // both files. The extra byte is thus the sole difference between the two cases.
  std::ofstream(fs::path(root) / "docs/downloads/installers/longer.bin", std::ios::binary) << body << "X";

  auto cfg = config();
  cfg.defaultTransport = [s = &S(), bare] {
    auto t = s->transport();
    // Sends connections for the edge host to the bare server's local port while the URL keeps its
    // host name. The entry goes in front because libcurl uses the first one that matches.
    t.connectTo.insert(t.connectTo.begin(), s->edge + ":443:127.0.0.1:" + std::to_string(bare));
    return t;
  };
  struct Case {
    std::string file;
    // Empty means that the download must succeed.
    std::optional<std::string> error;
  } cases[] = {{"exact.bin", std::nullopt}, {"longer.bin", "下载中断或文件不完整，可重新下载"}};
  for (const Case& c : cases) {
    setup::Asset a{"windows-amd64", "1.0.0", c.file, S().url(S().edge, "/docs/downloads/installers/" + c.file),
                   standin::sha256Hex(body), static_cast<int64_t>(body.size())};
    const std::string dest = (dir_ / c.file).string();
    auto st = setup::download(base::Context::background(), dest, *ui_, a, cfg);
    if (c.error) {
      ASSERT_FALSE(st) << c.file;
      EXPECT_EQ(st.error().text(), *c.error);
      EXPECT_FALSE(fs::exists(dest));
      // The partial file has to go as well, since a leftover one would block the next direct
      // download to this path.
      EXPECT_FALSE(fs::exists(dest + ".partial"));
    } else {
      ASSERT_TRUE(st) << c.file << ": " << st.error().text() << " (" << (st.error().cause() ? st.error().cause()->text() : "") << ")";
      EXPECT_TRUE(standin::readFile(dest) == body);
    }
  }
}

TEST_F(Download, TheWatchdogEndsASilentDirectDownload) {
  // The stall lasts far longer than the upper time limit below, so an early end can come only from
  // the watchdog and not from the server.
  S().fault(R"({"host":"edge","kind":"stall","after":1048576,"seconds":300})");
  auto cfg = config();
  // 2 s of silence at 200 ms a tick leaves room for about 10 redraws; the check at the end asks
  // for at least 5, to allow for a slow machine.
  cfg.timing.directIdle = 2s;
  cfg.timing.directTick = 200ms;
  auto start = Clock::now();
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), cfg);
  auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "下载中断或文件不完整，可重新下载");
  EXPECT_TRUE(entries().empty());
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  // The task drew the line while data was missing: the same byte count again and again.
  auto l = lines();
  EXPECT_GE(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.find("/") != std::string::npos && s.rfind("  [", 0) == 0; }), 5);
}

TEST_F(Download, TheWatchdogAtItsRealNinetySeconds) {
  S().fault(R"({"host":"edge","kind":"stall","after":1048576,"seconds":300})");
  auto cfg = config();
  // The defaults are checked before the wait is shortened, so a changed default fails here even in
  // runs that do not wait the full time.
  ASSERT_EQ(cfg.timing.directIdle, 90s);
  ASSERT_EQ(cfg.timing.directTick, 1s);
  if (!standin::realWaits()) cfg.timing.directIdle = 8s;
  const auto idle = cfg.timing.directIdle;
  // Gives 90 ticks with real waits and 8 without, so the progress lines must number 85 to 95, or 3
  // to 13.
  const auto ticks = static_cast<long>(idle / cfg.timing.directTick);
  auto start = Clock::now();
  auto st = setup::download(base::Context::background(), destination(), *ui_, msix(S().edge), cfg);
  auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "下载中断或文件不完整，可重新下载");
  EXPECT_GE(took, idle);
  EXPECT_LT(took, idle + 10s);
  EXPECT_TRUE(entries().empty());
  // One progress line a second while waiting.
  auto l = lines();
  auto progress = std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("  [", 0) == 0; });
  EXPECT_GE(progress, ticks - 5);
  EXPECT_LE(progress, ticks + 5);
}

TEST_F(Download, CancellingTheAttemptRemovesThePartialFile) {
  S().fault(R"({"host":"edge","kind":"stall","after":1048576,"seconds":300})");
  auto ctx = base::Context::background().withCancel();
  // The download blocks this thread, so the cancel has to come from another one. After one second
  // the server is still stalling and the attempt is still open.
  std::thread t([&] {
    std::this_thread::sleep_for(1s);
    ctx.cancel(base::errCanceled());
  });
  auto st = setup::download(ctx, destination(), *ui_, msix(S().edge), config());
  // Joined before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the process.
  t.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "下载中断或文件不完整，可重新下载");
  EXPECT_TRUE(entries().empty());
}

TEST_F(Download, FileHashOfAWholeFile) {
  std::ofstream(destination(), std::ios::binary) << msix_;
  auto h = setup::fileHash(destination());
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(*h, standin::sha256Hex(msix_));
  // A file that cannot be opened gives a failed result, not the digest of empty input.
  EXPECT_FALSE(setup::fileHash((dir_ / "absent").string()));
}

}  // namespace

TEST_F(Download, OnATerminalTheProgressLineIsEndedWhenTheDownloadEnds) {
  // The progress line is rewritten in place on a terminal; a download that stops half way
  // must not leave it open for the next message to run into.
  out_ = std::make_shared<FakeTerminal>(true, 80);
  ui_ = ui::makeUI(std::make_shared<FakeTerminal>(false), out_);
  // Slowed so that the transfer is still running when the cancel arrives; a finished download
  // would print its closing line and hide an open progress line.
  S().fault(R"({"path":"/docs/downloads/installers/codex-runtime/*","range":"without","kind":"slow","rate":400000})");
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(2500ms);
    ctx.cancel(base::errCanceled());
  });
  auto st = setup::download(ctx, destination(), *ui_, msix(S().site), config());
  canceller.join();
  ASSERT_FALSE(st);
  const std::string& t = out_->written;
  ASSERT_NE(t.find("MB"), std::string::npos) << t;  // progress was shown
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '\n') << t;
}
