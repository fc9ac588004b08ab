// Verified saving against the stand-in: resume on the next route, restarts, digest
// failures, cancellation, refused routes, and the time limits at their real values.
#include "edgeclient/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "base/canceled.h"
#include "edgeclient/sha256.h"
#include "edgeclient/standin.h"

#include "support/installer_paths.h"

namespace {

namespace fs = std::filesystem;
using edgeclient::Artifact;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::kMsix;
// The digest tests below need this file to be exactly 1000 bytes long: they send 1000 wrong
// letters in its place and expect progress offsets of 1000.
const std::string kSmall = "/docs/downloads/installers/edgetest/small.bin";

// gtest builds a fresh fixture for every TEST_F, so the folder and the content cache are not
// shared between tests. The base class resets the server before and after, which keeps faults and
// logged requests from crossing over as well.
class Save : public standin::StandinTest {
 protected:
  // The base runs first because it checks that the server is there and resets it. gtest skips the
  // test body when this step records a fatal failure but still calls TearDown, so the folder is
  // removed in that case too.
  void SetUp() override {
    StandinTest::SetUp();
    std::random_device rd;
    // The random number gives concurrent runs on one machine separate folders, which matters
    // because leftovers() counts every stray entry as a failure.
    dir_ = fs::temp_directory_path() / ("kcs-save-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be removed from throwing out of TearDown;
    // the result is ignored on purpose, since cleanup is not what is being tested.
    fs::remove_all(dir_, ec);
    StandinTest::TearDown();
  }

  // Builds a new Config on each call, so a test can shorten the timings in its own copy without
  // touching the next test. Timings not changed here keep the defaults, which some tests assert
  // before shortening them.
  edgeclient::Config config() const {
    edgeclient::Config c;
    c.hosts = {S().site, S().download, S().direct, S().edge};
    // Capturing the server's address is sound because it is a function-local static that outlives
    // every copy of this Config.
    c.defaultTransport = [s = &S()] { return s->transport(); };
    c.siteOrigin = "https://" + S().site;
    return c;
  }
  // Returns the published bytes as they lie on disk, read once per path. For kSmall the prefix is
  // cut off by length and "edgetest/small.bin" is read from the data folder's installers
  // directory. The returned reference stays valid while other paths are added, because std::map
  // never moves its elements.
  const std::string& content(const std::string& path) {
    auto& c = cache_[path];
    if (c.empty()) {
      std::string rel = path.substr(std::string("/docs/downloads/installers/").size());
      c = standin::readFile(S().data + "/installers/" + rel);
    }
    return c;
  }
  // Size and digest are computed from the same bytes the tests later compare with, so the
  // expectations follow whatever file is published. The URL names the site host, while the routes
  // usually name other hosts with the same path.
  Artifact artifact(const std::string& path) {
    const std::string& c = content(path);
    return Artifact{S().url(S().site, path), static_cast<int64_t>(c.size()), standin::sha256Hex(c)};
  }
  // leftovers() skips this file by its literal name, so the two spellings have to change together.
  std::string destination() const { return (dir_ / "Codex-x64.msix").string(); }
  // Entries left in the folder besides the destination.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "Codex-x64.msix") out.push_back(e.path().filename().string());
    return out;
  }
  std::string saved() const { return standin::readFile(destination()); }

  fs::path dir_;
  std::map<std::string, std::string> cache_;
};

// Progress offsets as the observer saw them.
struct Seen {
  // Filled by the callback during the save and read after it returns; offsets are kept in the
  // order they were reported, repeats included.
  std::vector<int64_t> offsets;
  // The callback holds a pointer to this object, so the Seen must stay in place and outlive the
  // save that reports to it.
  edgeclient::Progress observer() {
    return [this](int64_t o) { offsets.push_back(o); };
  }
  // Whether the offsets ever went back (a restart from zero).
  bool wentBack() const {
    // Starts at the second offset, so an empty or one-entry list gives false. Equal neighbours do
    // not count as going back: {1000, 1000} gives false, while {1048576, 0} gives true.
    for (size_t i = 1; i < offsets.size(); ++i)
      if (offsets[i] < offsets[i - 1]) return true;
    return false;
  }
};

TEST_F(Save, SavesTheVerifiedFileAndLeavesNothingElse) {
  Artifact a = artifact(kMsix);
  Seen seen;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kMsix)},
                                     destination(), seen.observer(), config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kMsix));
  EXPECT_TRUE(leftovers().empty());
  ASSERT_FALSE(seen.offsets.empty());
  // The last report has to be the full size, or a progress display would stop short of the end
  // even though the save succeeded.
  EXPECT_EQ(seen.offsets.back(), a.Size);
  EXPECT_FALSE(seen.wentBack());

  // A file already there is replaced; the digest check ignores letter case.
  Artifact upper = a;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The temporary stream closes at the end of this statement, so the old file is complete and no
  // longer open when the save tries to replace it.
  std::ofstream(destination(), std::ios::binary) << "old";
  st = edgeclient::SaveArtifact(base::Context::background(), nullptr, upper, {S().url(S().direct, kMsix)},
                                destination(), nullptr, config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kMsix));
}

TEST_F(Save, AStalledRouteHandsItsOffsetToTheNextOne) {
  S().fault(R"({"host":"download","kind":"stall","after":1048576,"seconds":60})");
  auto cfg = config();
  // One second of silence ends the route long before the 60-second stall is over, so the cut comes
  // from the client and not from the server.
  cfg.timing.idle = 1s;
  cfg.timing.progressEvery = 0ms;  // every piece is reported
  Artifact a = artifact(kMsix);

  // One attempt at a time: the stalled route gives exactly what it sent.
  auto file = platform::File::open((dir_ / "part").string(), platform::kCreateReadWrite);
  ASSERT_TRUE(file);
  auto client = edgeclient::publicHTTP(nullptr, cfg);
  // Offset 0 asks for the whole file. The route breaks off, yet the call is expected to succeed
  // and return the offset reached, which is what lets a caller carry on elsewhere.
  auto reached = edgeclient::appendArtifact(base::Context::background(), client, *file, S().url(S().download, kMsix),
                                            0, a.Size, nullptr, cfg.timing);
  ASSERT_TRUE(reached);
  EXPECT_EQ(*reached, 1048576);
  // Same handle and the returned offset: the second host appends from byte 1048576 on, so the file
  // ends up as one host's first part and another host's rest.
  auto done = edgeclient::appendArtifact(base::Context::background(), client, *file, S().url(S().direct, kMsix),
                                         *reached, a.Size, nullptr, cfg.timing);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, a.Size);
  ASSERT_TRUE(file->close());
  EXPECT_TRUE(standin::readFile((dir_ / "part").string()) == content(kMsix));
  // Has to go before the second half of the test, since leftovers() would report it as something
  // SaveArtifact left behind.
  fs::remove(dir_ / "part");

  // And the same through SaveArtifact.
  S().reset();
  // The direct calls above also asked for this path. The count of two requests below relies on the
  // reset having cleared them from the log, along with the earlier fault.
  S().fault(R"({"host":"download","kind":"stall","after":1048576,"seconds":60})");
  Seen seen;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a,
                                     {S().url(S().download, kMsix), S().url(S().direct, kMsix)}, destination(),
                                     seen.observer(), cfg);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kMsix));
  EXPECT_FALSE(seen.wentBack());
  // Reported at least once because the reporting interval is zero; with the normal interval this
  // exact offset could fall between two reports. More than one report of it is allowed.
  EXPECT_TRUE(std::count(seen.offsets.begin(), seen.offsets.end(), 1048576) >= 1);
  EXPECT_TRUE(leftovers().empty());
  // What the hosts were asked: the whole file, then the rest from the reached byte.
  auto asked = S().requestsFor(kMsix);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].value("host", ""), S().download);
  EXPECT_EQ(standin::Server::range(asked[0]), "");
  // A compressed answer would count offsets in compressed bytes, and a range computed from the
  // length of the plain file would then point at the wrong place.
  EXPECT_EQ(standin::Server::header(asked[0], "Accept-Encoding"), "identity");
  EXPECT_EQ(asked[1].value("host", ""), S().direct);
  EXPECT_EQ(standin::Server::range(asked[1]), "bytes=1048576-");
  EXPECT_EQ(standin::Server::header(asked[1], "Accept-Encoding"), "identity");
}

TEST_F(Save, AWholeFileAnswerToARangeStartsAgainFromZero) {
  S().fault(R"({"host":"download","kind":"stall","after":1048576,"seconds":60})");
  // This host answers a range request with the whole file. Appending that at the reached offset
  // would corrupt the result, so the save has to drop the first megabyte and count from zero
  // again.
  S().fault(R"({"host":"direct","kind":"ignore_range"})");
  auto cfg = config();
  cfg.timing.idle = 1s;
  cfg.timing.progressEvery = 0ms;
  Seen seen;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, artifact(kMsix),
                                     {S().url(S().download, kMsix), S().url(S().direct, kMsix)}, destination(),
                                     seen.observer(), cfg);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kMsix));
  EXPECT_TRUE(seen.wentBack());  // the observer sees the offset fall back
}

TEST_F(Save, UnusableAnswersKeepTheOffset) {
  // Each rule spoils the answer in a different way: range, content type, encoding or status. None
  // of them may be written into the file, and none may be reported as an error, because the caller
  // should simply go on to the next route.
  const char* faults[] = {
      R"({"host":"direct","kind":"content_range"})",
      R"({"host":"direct","kind":"html"})",
      R"({"host":"direct","kind":"json"})",
      R"({"host":"direct","kind":"gzip"})",
      R"({"host":"direct","kind":"status","status":404})",
      R"({"host":"direct","kind":"redirect","status":302})",
  };
  Artifact a = artifact(kMsix);
  auto client = edgeclient::publicHTTP(nullptr, config());
  for (const char* f : faults) {
    // Clears the previous rule, so each case meets exactly one fault.
    S().reset();
    S().fault(f);
    auto file = platform::File::open((dir_ / "part").string(), platform::kCreateReadWrite);
    ASSERT_TRUE(file);
    // Genuine leading bytes of the file, so the request for the rest from 4096 is a sensible one
    // and the answer is its one defect.
    const std::string head = content(kMsix).substr(0, 4096);
    ASSERT_TRUE(file->write(head.data(), head.size()));
    auto reached = edgeclient::appendArtifact(base::Context::background(), client, *file, S().url(S().direct, kMsix),
                                              4096, a.Size, nullptr, config().timing);
    ASSERT_TRUE(reached) << f;
    EXPECT_EQ(*reached, 4096) << f;
    ASSERT_TRUE(file->close());
    // Checks the file itself as well as the returned offset: a body that was written and then
    // disowned would show up as a larger size.
    EXPECT_EQ(standin::readFile((dir_ / "part").string()).size(), 4096u) << f;
    fs::remove(dir_ / "part");
  }
}

TEST_F(Save, AWrongDigestEmptiesTheFileForTheNextRoute) {
  // The first host sends the right number of wrong bytes.
  Artifact a = artifact(kSmall);
  // The body is as long as the real file, so a size check passes and the digest alone can tell it
  // is wrong.
  S().fault(R"({"host":"download","kind":"status","status":200,"content_type":"application/octet-stream","body":")" +
            std::string(1000, 'X') + R"("})");
  Seen seen;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a,
                                     {S().url(S().download, kSmall), S().url(S().edge, kSmall)}, destination(),
                                     seen.observer(), config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kSmall));
  // The first 1000 is the wrong body, the second the good one. Had the file not been emptied in
  // between, the second route would have had nothing left to fetch, or would have counted on past
  // 1000.
  EXPECT_EQ(seen.offsets, (std::vector<int64_t>{1000, 1000}));

  // When that was the last route, nothing is saved.
  fs::remove(destination());
  // No reset has happened since, so the fault still holds and this single route delivers the wrong
  // bytes again.
  auto last = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kSmall)},
                                       destination(), nullptr, config());
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().text(), "installer could not be downloaded and verified on any route");
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Save, ArtifactAndRouteChecksComeBeforeAnyFileOrRequest) {
  Artifact a = artifact(kMsix);
  const std::string cannot = "cannot save an installer without its approved URL, size and SHA-256";
  const std::string different = "download route points at a different installer";
  // The figures sit right at the limits: 8589934593 is 8 GiB plus one byte, and substr(1) leaves
  // 63 of the 64 digits. In "a query added" the first route is good and only the second differs,
  // so finding no request afterwards shows that the whole list is checked before the first route
  // is used.
  struct Case {
    const char* what;
    Artifact artifact;
    std::vector<std::string> routes;
    std::string error;
  } cases[] = {
      {"size 0", Artifact{a.URL, 0, a.SHA256}, {a.URL}, cannot},
      {"above 8 GiB", Artifact{a.URL, 8589934593, a.SHA256}, {a.URL}, cannot},
      {"63 digits", Artifact{a.URL, a.Size, a.SHA256.substr(1)}, {a.URL}, cannot},
      {"not hexadecimal", Artifact{a.URL, a.Size, std::string(64, 'x')}, {a.URL}, cannot},
      {"not public", Artifact{"https://elsewhere.test" + kMsix, a.Size, a.SHA256}, {a.URL}, cannot},
      {"another query", Artifact{a.URL + "?v=1", a.Size, a.SHA256}, {S().url(S().download, kMsix) + "?v=2"}, different},
      {"a query added", a, {S().url(S().download, kMsix), S().url(S().direct, kMsix) + "?v=2"}, different},
      {"another path", a, {S().url(S().download, kSmall)}, different},
      {"not public route", a, {"http://" + S().download + kMsix}, different},
  };
  for (const Case& c : cases) {
    auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, c.artifact, c.routes, destination(),
                                       nullptr, config());
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().text(), c.error) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
    EXPECT_FALSE(fs::exists(destination())) << c.what;
    EXPECT_TRUE(S().requestsFor(kMsix).empty()) << c.what << ": a request was sent";
    EXPECT_TRUE(S().requestsFor(kSmall).empty()) << c.what << ": a request was sent";
  }
  // 8 GiB itself is a size saving accepts (the route then fails: the file is not that big).
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, Artifact{a.URL, 8589934592, a.SHA256},
                                     {a.URL}, destination(), nullptr, config());
  // Getting the route error here, not the "cannot save" one, is what shows that the size passed
  // the check.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "installer could not be downloaded and verified on any route");
}

TEST_F(Save, CancellingDuringTheFirstRouteStopsEverything) {
  S().fault(R"({"host":"download","kind":"stall","after":1048576,"seconds":60})");
  // The canceller thread uses this context by reference, so it must be declared before the thread
  // and live until the join.
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    // The idle limit is left at its default of 45 seconds, so after one second the stall has not
    // timed out and the cancellation is what ends the save.
    std::this_thread::sleep_for(1s);  // the first route has sent its megabyte and stalls
    ctx.cancel(base::errCanceled());
  });
  auto st = edgeclient::SaveArtifact(ctx, nullptr, artifact(kMsix),
                                     {S().url(S().download, kMsix), S().url(S().direct, kMsix)}, destination(),
                                     nullptr, config());
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(st);
  // The second route would have completed the file: it was never tried.
  EXPECT_TRUE(st.error().is(base::errCanceled())) << st.error().text();
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Save, ARouteTakesNoLongerThanItsShare) {
  // About 400 KB/s: the first route is cut at its limit, the second finishes the file.
  S().fault(R"({"host":"download","kind":"slow","rate":400000})");
  auto cfg = config();
  // At 400000 bytes a second, 1.5 seconds lets through roughly 600000 bytes, less than the file
  // holds, so the first route cannot finish. Data keeps flowing, so the idle limit does not apply
  // and the route's total time has to stop it.
  cfg.timing.perRoute = 1500ms;
  Seen seen;
  auto start = Clock::now();
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, artifact(kMsix),
                                     {S().url(S().download, kMsix), S().url(S().direct, kMsix)}, destination(),
                                     seen.observer(), cfg);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_LT(Clock::now() - start, 10s);
  // The second route went on from where the first was cut; a restart would show as a drop in the
  // offsets.
  EXPECT_FALSE(seen.wentBack());
  EXPECT_EQ(edgeclient::Config::standard().timing.perRoute, std::chrono::minutes(15));
}

// The waits at their real values: eight seconds for a route to answer, then forty-five
// seconds of silence at most.
TEST_F(Save, ARouteThatDoesNotAnswerForEightSecondsIsLeft) {
  S().fault(R"({"host":"download","kind":"delay","seconds":30})");
  auto cfg = config();
  // The default is asserted before it may be shortened, so a run with short waits still notices a
  // changed constant.
  ASSERT_EQ(cfg.timing.answer, 8s);
  if (!standin::realWaits()) cfg.timing.answer = 2s;
  auto start = Clock::now();
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, artifact(kSmall),
                                     {S().url(S().download, kSmall), S().url(S().direct, kSmall)}, destination(),
                                     nullptr, cfg);
  auto took = Clock::now() - start;
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_GE(took, cfg.timing.answer);
  // The upper bound must stay below the server's 30-second delay to prove that the route was left
  // and not waited out: 8 + 7 = 15 seconds, or 2 + 7 = 9 in the short run.
  EXPECT_LT(took, cfg.timing.answer + 7s);
}

TEST_F(Save, ARouteSilentForFortyFiveSecondsIsLeft) {
  S().fault(R"({"host":"download","kind":"stall","after":1048576,"seconds":120})");
  auto cfg = config();
  ASSERT_EQ(cfg.timing.idle, 45s);
  if (!standin::realWaits()) cfg.timing.idle = 3s;
  Seen seen;
  auto start = Clock::now();
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, artifact(kMsix),
                                     {S().url(S().download, kMsix), S().url(S().direct, kMsix)}, destination(),
                                     seen.observer(), cfg);
  auto took = Clock::now() - start;
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_GE(took, cfg.timing.idle);
  // Again well below the fault's own length: 45 + 15 = 60 seconds against a stall of 120, or 18 in
  // the short run.
  EXPECT_LT(took, cfg.timing.idle + 15s);
  EXPECT_FALSE(seen.wentBack());
}

}  // namespace

namespace {

// --- carrying a partial file over from call to call ---------------------------------------

class Resume : public Save {
 protected:
  // The name comes from the artifact, so two versions of one installer have separate partial files
  // and the bytes of one are not continued as the other.
  std::string partial(const Artifact& a) const { return (dir_ / edgeclient::partialName(a)).string(); }
  std::string versions(const Artifact& a) const { return (dir_ / edgeclient::versionsName(a)).string(); }
  // A partial file as an earlier run left it: the first bytes and the hosts' versions.
  void leave(const Artifact& a, const std::string& bytes, const std::string& record) {
    std::ofstream(partial(a), std::ios::binary) << bytes;
    // An empty record writes no file at all, which stands for a partial whose hosts' versions are
    // unknown. It does not delete a record already in the folder.
    if (!record.empty()) std::ofstream(versions(a), std::ios::binary) << record;
  }
  // The stand-in's own validators of a published file.
  std::string etagOf(const std::string& path) { return "\"" + standin::sha256Hex(content(path)).substr(0, 32) + "\""; }
  // A log entry without a byte count yields -1, so it upsets the sum it is added to and does not
  // pass as zero.
  static int64_t sent(const nlohmann::json& e) { return e.value("sent", int64_t{-1}); }
};

// A host that cuts every answer after 1 MiB: each call keeps what it got, and the next
// one asks for the rest from there, naming the version it continues.
TEST_F(Resume, EachCallContinuesWhereTheLastOneStopped) {
  const Artifact a = artifact(kMsix);
  // Same URL but another size and digest, so it gets a partial name of its own.
  const Artifact older{a.URL, 5, std::string(64, 'b')};
  leave(older, "stale", "");  // another version's partial: gone once a download starts
  S().fault(R"({"host":"download","kind":"close","after":1048576})");
  const int64_t mib = 1048576;
  int calls = 0;
  base::Status st;
  // Counts the failed calls, since the break on success comes before the increment. The limit of
  // 20 stops a save that makes no progress from looping forever.
  for (; calls < 20; ++calls) {
    st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kMsix)},
                                  destination(), nullptr, config());
    if (st) break;
    ASSERT_TRUE(st.error().is(edgeclient::errNotSaved())) << st.error().text();
    EXPECT_FALSE(fs::exists(partial(older)));
    // The partial grows by one cut answer per call: 1 MiB after call 0, 2 MiB after call 1, and so
    // on.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(partial(a))), (calls + 1) * mib) << "call " << calls;
    // The record's format is one line per host: host name, tab, validator, newline. The quotes
    // belong to the ETag, so it can be sent back unchanged in If-Range.
    EXPECT_EQ(standin::readFile(versions(a)), S().download + "\t" + etagOf(kMsix) + "\n");
  }
  ASSERT_TRUE(st) << st.error().text();
  // Whole-number division: a file of 2.5 MiB takes two calls that are cut and a third that brings
  // the last half, so calls ends at 2.
  EXPECT_EQ(calls, static_cast<int>(a.Size / mib));
  EXPECT_TRUE(saved() == content(kMsix));
  EXPECT_TRUE(leftovers().empty()) << "the partial file and its record go with the move";

  auto asked = S().requestsFor(kMsix);
  ASSERT_EQ(asked.size(), static_cast<size_t>(calls + 1));
  int64_t served = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    const int64_t from = static_cast<int64_t>(i) * mib;
    EXPECT_EQ(standin::Server::range(asked[i]), i == 0 ? "" : "bytes=" + std::to_string(from) + "-") << i;
    EXPECT_EQ(standin::Server::header(asked[i], "If-Range"), i == 0 ? "" : etagOf(kMsix)) << i;
    EXPECT_EQ(asked[i].value("status", 0), i == 0 ? 200 : 206) << i;
    served += sent(asked[i]);
  }
  // Adding up what the server sent catches overlapping ranges, which would still produce a correct
  // file.
  EXPECT_EQ(served, a.Size) << "no byte was sent twice";
}

// Held bytes that cannot be continued: the installer is fetched again from zero, in the
// same call, and the result is still the verified file.
TEST_F(Resume, BytesOfAnotherVersionOrTooManyStartAgainFromZero) {
  const Artifact a = artifact(kMsix);
  const std::string head = content(kMsix).substr(0, 1048576);
  // One expected request means the first answer settled the matter; two mean that the held bytes
  // were given up and the file was asked for again without a Range. Held bytes longer than the
  // installer are dropped before asking, so that case starts with the plain request. With no
  // recorded version, If-Range is left out and a 206 is accepted as it is.
  struct Case {
    const char* what;
    std::string held, record, fault;
    // The requests expected: Range, If-Range, status.
    std::vector<std::tuple<std::string, std::string, int>> asked;
  } cases[] = {
      {"the host has another version: it answers If-Range with the whole file", head,
       S().download + "\t\"another\"\n", "",
       {{"bytes=1048576-", "\"another\"", 200}}},
      {"the host ignores If-Range and sends the rest of another version", head,
       S().download + "\t" + etagOf(kMsix) + "\n",
       R"({"host":"download","kind":"validator","etag":"\"another\"","range":"with"})",
       {{"bytes=1048576-", etagOf(kMsix), 206}, {"", "", 200}}},
      {"longer than the installer", content(kMsix) + "tail", S().download + "\t" + etagOf(kMsix) + "\n", "",
       {{"", "", 200}}},
      {"no version recorded for the host: a plain range, the digest decides", head, "", "",
       {{"bytes=1048576-", "", 206}}},
      {"every route refuses the range (a 206 for another range): the file once more from zero", head,
       S().download + "\t" + etagOf(kMsix) + "\n", R"({"host":"download","kind":"content_range","range":"with"})",
       {{"bytes=1048576-", etagOf(kMsix), 206}, {"", "", 200}}},
  };
  for (const Case& c : cases) {
    S().reset();
    // Takes away the previous case's result, which would otherwise satisfy the content check below
    // even if this save wrote nothing.
    fs::remove(destination());
    leave(a, c.held, c.record);
    if (!c.fault.empty()) S().fault(c.fault);
    auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kMsix)},
                                       destination(), nullptr, config());
    ASSERT_TRUE(st) << c.what << ": " << st.error().text();
    EXPECT_TRUE(saved() == content(kMsix)) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
    auto asked = S().requestsFor(kMsix);
    // Fatal on purpose: the loop below indexes c.asked by the number of logged requests.
    ASSERT_EQ(asked.size(), c.asked.size()) << c.what;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(standin::Server::range(asked[i]), std::get<0>(c.asked[i])) << c.what << " #" << i;
      EXPECT_EQ(standin::Server::header(asked[i], "If-Range"), std::get<1>(c.asked[i])) << c.what << " #" << i;
      EXPECT_EQ(asked[i].value("status", 0), std::get<2>(c.asked[i])) << c.what << " #" << i;
    }
  }
}

// A host without an ETag: its Last-Modified date is recorded and sent back instead.
TEST_F(Resume, TheLastModifiedDateStandsInForAMissingETag) {
  const Artifact a = artifact(kMsix);
  S().fault(R"({"host":"download","kind":"validator","etag":""})");
  // The first call ends (not by the user) once some bytes are in.
  auto ctx = base::Context::background().withCancel();
  auto cfg = config();
  // Every piece is reported, so the callback below gets to cancel soon after the first megabyte
  // and before the file is complete.
  cfg.timing.progressEvery = 0ms;
  auto st = edgeclient::SaveArtifact(ctx, nullptr, a, {S().url(S().download, kMsix)}, destination(),
                                     [&](int64_t offset) {
                                       // Cancelled without a cause, unlike the test above that
                                       // passes errCanceled and expects an empty folder. Here the
                                       // bytes received so far are expected to stay for the next
                                       // call.
                                       if (offset >= 1048576) ctx.cancel();
                                     },
                                     cfg);
  ASSERT_FALSE(st);
  const int64_t kept = static_cast<int64_t>(fs::file_size(partial(a)));
  // The exact size is not fixed, because more data may be written between the cancel and the end
  // of the transfer. The range expected below is therefore built from the size found on disk.
  ASSERT_GE(kept, 1048576);
  ASSERT_LT(kept, a.Size);
  const std::string record = standin::readFile(versions(a));
  EXPECT_TRUE(record.starts_with(S().download + "\t") && record.ends_with(" GMT\n")) << record;

  st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kMsix)},
                                destination(), nullptr, config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kMsix));
  auto asked = S().requestsFor(kMsix);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(standin::Server::range(asked[1]), "bytes=" + std::to_string(kept) + "-");
  // The record's part after the tab still ends in its newline, so one is added to the header
  // before comparing.
  EXPECT_EQ(standin::Server::header(asked[1], "If-Range") + "\n", record.substr(record.find('\t') + 1));
  EXPECT_EQ(asked[1].value("status", 0), 206);
}

// Completed bytes that fail the digest: pieced together from an earlier call they are
// fetched once more from zero; sent whole by two hosts, the source itself is wrong and
// no further host is asked.
TEST_F(Resume, ADigestFailureIsFetchedOnceMoreThenBlamesTheSource) {
  const Artifact a = artifact(kSmall);
  // As many bytes as the installer has, but wrong ones: nothing is missing, so the digest is
  // checked at once and the refusal leads straight to a fetch from zero.
  leave(a, std::string(1000, 'Y'), S().download + "\t\"x\"\n");
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kSmall)},
                                     destination(), nullptr, config());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kSmall));
  auto asked = S().requestsFor(kSmall);
  ASSERT_EQ(asked.size(), 1u) << "held complete: the only request is the fetch from zero";
  EXPECT_EQ(standin::Server::range(asked[0]), "");

  S().reset();
  fs::remove(destination());
  // The tail of a fault rule; the lines below put a host name in front, so both hosts send a
  // full-length wrong body.
  const std::string wrong =
      R"(","kind":"status","status":200,"content_type":"application/octet-stream","body":")" + std::string(1000, 'X') + R"("})";
  S().fault(R"({"host":")" + S().download + wrong);
  S().fault(R"({"host":")" + S().direct + wrong);
  st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a,
                                {S().url(S().download, kSmall), S().url(S().direct, kSmall), S().url(S().edge, kSmall)},
                                destination(), nullptr, config());
  ASSERT_FALSE(st);
  // A different error from the single-route case earlier, which reports that no route worked: two
  // hosts delivering wrong files in full point to the source.
  EXPECT_TRUE(st.error().is(edgeclient::errWrongSource())) << st.error().text();
  asked = S().requestsFor(kSmall);
  // The third route has no fault and would have delivered the right file, so the count of two
  // shows that it was deliberately not asked.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].value("host", ""), S().direct);
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_TRUE(leftovers().empty());
}

// The verified file cannot take its name (here a directory holds it): it stays as the
// partial file, and the next call moves it without a single request.
TEST_F(Resume, AVerifiedFileThatCannotTakeItsNameIsMovedByTheNextCall) {
  const Artifact a = artifact(kSmall);
  // The directory takes the destination's name and is not empty, so a file cannot be moved over
  // it.
  fs::create_directories(fs::path(destination()) / "held");
  auto cfg = config();
  ASSERT_EQ(cfg.timing.busyWait, 10s);
  // The default has just been checked; shortening it keeps the test from waiting ten seconds for a
  // name that will not become free.
  cfg.timing.busyWait = 300ms;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kSmall)},
                                     destination(), nullptr, cfg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(edgeclient::kKeptVerified)) << st.error().text();
  EXPECT_TRUE(standin::readFile(partial(a)) == content(kSmall));
  // A caller can learn how much is already held from the destination and the artifact alone; the
  // full size means that nothing is left to download.
  EXPECT_EQ(edgeclient::heldBytes(destination(), a), a.Size);

  fs::remove_all(destination());
  // Clears the request log, so the check for no requests below covers the second call alone.
  S().call("DELETE", "/log");
  st = edgeclient::SaveArtifact(base::Context::background(), nullptr, a, {S().url(S().download, kSmall)},
                                destination(), nullptr, cfg);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(saved() == content(kSmall));
  EXPECT_TRUE(S().requestsFor(kSmall).empty()) << "nothing was downloaded again";
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
