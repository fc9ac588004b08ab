// Unpacking packages that the tests craft themselves: channel tar.gz packages and the
// CLI components of Windows app packages, good ones and every kind of bad one. After
// each case nothing may exist outside the staging directory.
#include "runtime/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/file.h"
#include "support/packages.h"

namespace {

namespace fs = std::filesystem;
using testpkg::dir;
using testpkg::file;
using testpkg::kMiB;
using testpkg::native;
using testpkg::TarEntry;
using testpkg::utf8;
using testpkg::ZipBuilder;

// Tests compare these texts whole with the unpacker's error text, so a change of wording there has
// to be repeated here. The first three belong to entry names and tar.gz packages, the other four
// to the app package tests.
constexpr std::string_view kBadPath = "安装包路径无效";
constexpr std::string_view kTooLarge = "解压大小超出允许范围";
constexpr std::string_view kSpecial = "安装包含不支持的链接或特殊文件";
constexpr std::string_view kInvalid = "Windows CLI component size or type is invalid";
constexpr std::string_view kIncomplete = "Windows CLI component extraction was incomplete";
constexpr std::string_view kMissing = "Windows CLI package is missing a required component";
constexpr std::string_view kOverlap = "Windows CLI package entries overlap";

// The app package tests use each name twice, as app/resources/<name> in the package and as
// bin/<name> after unpacking. Files are given "MZ " plus their own name as content, so swapped
// files show up as well as lost ones.
const std::vector<std::string> kComponents = {"codex.exe", "codex-command-runner.exe",
                                              "codex-windows-sandbox-setup.exe", "rg.exe"};

// A scratch tree of its own per test:
//   root/pkg     the crafted packages
//   root/out/stage  the staging directory
// Everything else below root (and root's parent, for names that climb two levels) must
// stay untouched.
class Unpack : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so tests can take for granted that both
  // folders exist and that root_ is set.
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    // The random suffix gives each test its own tree, which keeps tests running at the same time
    // apart. The exact listings depend on that.
    root_ = native(*temp) / ("kcs-unpack-" + std::to_string(std::random_device()()));
    fs::create_directories(root_ / "pkg");
    fs::create_directories(root_ / "out" / "stage");
  }
  void TearDown() override {
    // With the error_code overload a tree that cannot be removed does not throw and does not turn
    // a passed test into a failed one.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Paths go to the unpacker as UTF-8 strings. The helpers that write packages take filesystem
  // paths, hence the native(pkg(...)) at their calls.
  std::string pkg(const std::string& name) const { return utf8(root_ / "pkg" / name); }
  std::string stage() const { return utf8(root_ / "out" / "stage"); }

  // Every path below dir, directories with a trailing "/".
  static std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    // Given an error_code, the iterator for a directory that cannot be opened equals the end
    // iterator, so the result is an empty set and not an exception.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
      // The relative name is worked out from the path text alone, so links are not resolved.
      // Changing the separators afterwards lets one expected set serve Windows and POSIX.
      std::string rel = utf8(e.path().lexically_relative(dir));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // is_directory follows links, so the second check is what keeps a link to a folder from
      // being listed as a folder. Such a link appears without the slash, and the iterator does not
      // descend into it by default.
      out.insert(e.is_directory(ec) && !e.is_symlink(ec) ? rel + "/" : rel);
    }
    return out;
  }
  std::set<std::string> staged() const { return listing(root_ / "out" / "stage"); }

  // Nothing outside the staging directory: the scratch tree holds only its own parts
  // and the packages (every relative name in the cases climbs at most to the scratch
  // tree), and the absolute names of the cases do not exist.
  void expectNothingOutside() const {
    // An entry "../escaped" would land at out/escaped and "../../escaped-2" at escaped-2. Neither
    // name matches a permitted one, so both would be reported. Folders are listed with a slash,
    // which is why "pkg/" and "out/" are compared in that form.
    for (const std::string& p : listing(root_)) {
      bool ours = p == "pkg/" || p.starts_with("pkg/") || p == "out/" || p == "out/stage/" ||
                  p.starts_with("out/stage/");
      EXPECT_TRUE(ours) << "written outside the staging directory: " << p;
    }
    // This is where the entry "/escaped" would land if it were taken literally. It lies outside
    // root_, so the listing above could not show it.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::path("/escaped"), ec));
  }

  std::string content(const std::string& rel) const { return testpkg::readFile(root_ / "out" / "stage" / native(rel)); }

  fs::path root_;
};

// A success becomes a text that equals none of the expected errors. A test that waits for an error
// can then compare directly, without calling error() on a success.
std::string statusText(const base::Status& s) { return s ? std::string("(success)") : s.error().text(); }

// Counts what it is given instead of writing it: the tests at the real limits push
// gigabytes through the unpacker and need no disk for them.
class CountingSink final : public setup::UnpackSink {
 public:
  // Folders are recorded in the order they are asked for, without a trailing slash, unlike the
  // names from listing.
  base::Status makeDir(std::string_view rel, bool) override {
    dirs.emplace_back(rel);
    return {};
  }
  base::Status createFile(std::string_view rel, unsigned) override {
    // Each created file starts a new counter at zero, so an empty file is still recorded, and the
    // number of records is the number of files the unpacker got as far as creating.
    files.emplace_back(std::string(rel), 0);
    return {};
  }
  base::Status write(const void*, size_t size) override {
    // Bytes are credited to the file created last. This needs a createFile before the first write
    // and one file at a time, since back() on an empty vector is undefined.
    files.back().second += static_cast<int64_t>(size);
    return {};
  }
  base::Status closeFile() override { return {}; }
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, int64_t>> files;
};

// ---- entry names ------------------------------------------------------------------------

TEST(EntryPath, CleansLexicallyAndRefusesWhatLeadsOut) {
  // Pairs of a raw name and its cleaned form. In "a/b/../c" the ".." cancels b and leaves "a/c",
  // and a name that cancels out completely becomes ".". Only a part that is exactly ".." climbs,
  // so "..." and "..a" are ordinary names.
  const std::pair<const char*, const char*> kept[] = {
      {"bin/codex.exe", "bin/codex.exe"},
      {"./bin//codex.exe", "bin/codex.exe"},
      {"bin/", "bin"},
      {"a/b/../c", "a/c"},
      {"a/./b/.", "a/b"},
      {"a/..", "."},
      {"./", "."},
      {"...", "..."},
      {"..a/b", "..a/b"},
      {"a/..b", "a/..b"},
      {"代码/说明.txt", "代码/说明.txt"},
  };
  for (auto [raw, want] : kept) {
    auto got = setup::entryPath(raw);
    ASSERT_TRUE(got) << raw << ": " << got.error().text();
    EXPECT_EQ(*got, want) << raw;
  }
  // In "a/../../x" the first ".." cancels a and the second one leads out. Cleaning cannot rescue a
  // name that starts with a slash, and a backslash or colon is refused in whichever part it
  // stands, as in "x/../C:", where the colon is in the last part.
  const char* refused[] = {"../x",    "..",       "/x",          "/",         "a/../../x", "a/b/../../../x",
                           "a\\b",    "..\\x",    "C:x",         "C:/x",      "a/b:c",     "x/../C:",
                           "/../x",   "//x",      "a/../../../", "./../x"};
  // The error text is checked too, so a name refused for another reason fails the test.
  for (const char* raw : refused) {
    auto got = setup::entryPath(raw);
    ASSERT_FALSE(got) << raw << " was kept as " << *got;
    EXPECT_EQ(got.error().text(), kBadPath) << raw;
  }
}

// ---- tar.gz -----------------------------------------------------------------------------

TEST_F(Unpack, ChannelPackageUnpacksAsPublished) {
  const std::string json = R"({"name":"codex","version":"0.158.0"})";
  // The last two entries test name cleaning inside a real package. "./bin/../notes.txt" has to end
  // up as notes.txt at the top, and "./" names the staging directory itself, which already exists
  // and must be accepted as a directory.
  testpkg::writeTarGz(native(pkg("codex.tar.gz")),
                      {
                          dir("bin/"),
                          file("bin/codex.exe", "MZ codex", 0755),
                          dir("codex-resources/"),
                          file("codex-resources/codex-command-runner.exe", "MZ runner", 0755),
                          file("codex-resources/codex-windows-sandbox-setup.exe", "MZ setup", 0755),
                          // no directory entries for these: parents are made as needed
                          file("codex-resources/vendor/licenses/LICENSE.txt", "MIT", 0644),
                          file("codex-path/rg.exe", "MZ rg", 0755),
                          file("codex-package.json", json, 0644),
                          file("./bin/../notes.txt", "", 0600),
                          dir("./"),
                      });
  base::Status got = setup::unpack(pkg("codex.tar.gz"), stage());
  ASSERT_TRUE(got) << statusText(got);
  // The whole set is compared, so an extra file fails the test just as a missing one does. vendor/
  // and licenses/ have no entries of their own and appear only because a file below them needed
  // them.
  EXPECT_EQ(staged(), (std::set<std::string>{
                          "bin/", "bin/codex.exe", "codex-resources/", "codex-resources/codex-command-runner.exe",
                          "codex-resources/codex-windows-sandbox-setup.exe", "codex-resources/vendor/",
                          "codex-resources/vendor/licenses/", "codex-resources/vendor/licenses/LICENSE.txt",
                          "codex-path/", "codex-path/rg.exe", "codex-package.json", "notes.txt"}));
  EXPECT_EQ(content("bin/codex.exe"), "MZ codex");
  EXPECT_EQ(content("codex-path/rg.exe"), "MZ rg");
  EXPECT_EQ(content("codex-package.json"), json);
  EXPECT_EQ(content("notes.txt"), "");
  // Modes only choose between owner-only executable and owner-only plain; on Windows
  // both leave the file writable.
  for (const char* f : {"bin/codex.exe", "codex-package.json", "notes.txt"}) {
    fs::perms p = fs::status(root_ / "out" / "stage" / f).permissions();
    EXPECT_NE(p & fs::perms::owner_write, fs::perms::none) << f;
  }
#ifndef _WIN32
  // Exact modes can be checked on POSIX only. 0755 in the package becomes 0700 and 0644 becomes
  // 0600, because group and other bits are dropped. Directories get 0700 whether they had an entry
  // or were made for a file.
  auto mode = [&](const char* rel) { return fs::status(root_ / "out" / "stage" / rel).permissions(); };
  EXPECT_EQ(mode("bin/codex.exe"), fs::perms::owner_all);
  EXPECT_EQ(mode("codex-path/rg.exe"), fs::perms::owner_all);
  EXPECT_EQ(mode("codex-package.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("bin"), fs::perms::owner_all);
  EXPECT_EQ(mode("codex-resources/vendor/licenses"), fs::perms::owner_all);
#endif
  expectNothingOutside();
}

TEST_F(Unpack, NamesAreUtf8) {
#ifndef _WIN32
  // On POSIX systems libarchive decodes names through the C library's locale; the program
  // runs on Windows only, where it decodes them itself.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // setlocale returns null if the system does not have this locale, and the test then fails here
  // instead of later with garbled names. The earlier name had to be copied into a string first,
  // because this call may overwrite the buffer it was returned in.
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
  // The locale belongs to the whole process. A destructor puts it back even when an ASSERT below
  // returns early, so later tests do not inherit it.
  struct Restore {
    std::string locale;
    ~Restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
  } restore{saved};
#endif
  // Both the folder and the file have non-ASCII names, and the file name also has a space, so
  // creating parents and creating files are both covered.
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file("资源/说明 文件.txt", "内容", 0644)});
  base::Status got = setup::unpack(pkg("p.tar.gz"), stage());
  ASSERT_TRUE(got) << statusText(got);
  EXPECT_EQ(staged(), (std::set<std::string>{"资源/", "资源/说明 文件.txt"}));
  EXPECT_EQ(content("资源/说明 文件.txt"), "内容");
}

TEST_F(Unpack, FilesWithoutExecuteBitsAreStillUnpacked) {
  // Neither mode has an execute bit, and 0400 lacks the owner's write bit as well. Both files must
  // still be created and filled.
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file("bin/codex.exe", "MZ", 0644), file("bin/x", "y", 0400)});
  ASSERT_TRUE(setup::unpack(pkg("p.tar.gz"), stage()));
  EXPECT_EQ(content("bin/codex.exe"), "MZ");
#ifndef _WIN32
  EXPECT_EQ(fs::status(root_ / "out/stage/bin/codex.exe").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // 0400 in the package: still 0600 here, so the staging directory can be removed.
  EXPECT_EQ(fs::status(root_ / "out/stage/bin/x").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(Unpack, RefusedEntriesStopTheUnpackingAndNothingLandsOutside) {
  // Each case supplies one bad entry, which the loop places between two good ones.
  struct Case {
    const char* what;
    TarEntry entry;
    std::string_view error;
  };
  // This absolute name points into the scratch tree, so if it were followed, the listing in
  // expectNothingOutside would show the file.
  const std::string absolute = utf8(root_ / "escaped-absolute");
  // In the spelled-out entries the character is the tar type: 1 hard link, 2 symbolic link, 3
  // character device, 4 block device, 6 named pipe. The file "bin/.." is a special case: entryPath
  // turns such a name into "." without an error, so the unpacker has to refuse it for a file while
  // it accepts the directory "./".
  std::vector<Case> cases = {
      {"parent", file("../escaped", "x"), kBadPath},
      {"grandparent", file("../../escaped-2", "x"), kBadPath},
      {"absolute", file(absolute, "x"), kBadPath},
      {"root", file("/escaped", "x"), kBadPath},
      {"backslash", file("bin\\..\\..\\escaped", "x"), kBadPath},
      {"backslash in a plain name", file("codex\\x.exe", "x"), kBadPath},
      {"drive colon", file("C:escaped", "x"), kBadPath},
      {"drive path", file("C:/escaped", "x"), kBadPath},
      {"stream colon", file("bin/codex.exe:hidden", "x"), kBadPath},
      {"inner climb", file("bin/../../escaped", "x"), kBadPath},
      {"deep inner climb", file("a/b/../../../../escaped", "x"), kBadPath},
      {"a file that is the destination itself", file("bin/..", "x"), kBadPath},
      {"climbing directory", dir("bin/../../escaped-dir/"), kBadPath},
      {"symbolic link", {"bin/link", '2', {}, 0, 0777, "../../escaped"}, kSpecial},
      {"symbolic link to a file inside", {"bin/codex-link.exe", '2', {}, 0, 0777, "codex.exe"}, kSpecial},
      {"hard link", {"bin/hard.exe", '1', {}, 0, 0755, "bin/ok.txt"}, kSpecial},
      // A hard link that carries data is a regular file to libarchive.
      {"hard link with data", {"bin/hard.exe", '1', "MZ", 0, 0755, "bin/ok.txt"}, kSpecial},
      {"character device", {"bin/tty", '3', {}, 0, 0666}, kSpecial},
      {"block device", {"bin/disk", '4', {}, 0, 0660}, kSpecial},
      {"named pipe", {"bin/fifo", '6', {}, 0, 0644}, kSpecial},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Each case needs an empty staging directory, because bin/ok.txt comes in every package and a
    // name that already exists is refused.
    fs::remove_all(root_ / "out" / "stage");
    fs::create_directories(root_ / "out" / "stage");
    std::string p = pkg("case" + std::to_string(i) + ".tar.gz");
    // The good entry in front shows that unpacking had begun, and it gives the hard link cases a
    // target that really exists. The one behind shows that unpacking stops at the refusal and does
    // not skip to the next entry.
    testpkg::writeTarGz(native(p), {file("bin/ok.txt", "before"), cases[i].entry, file("after.txt", "after")});
    EXPECT_EQ(statusText(setup::unpack(p, stage())), cases[i].error);
    // What came before stays (the caller removes the staging directory); nothing after.
    EXPECT_EQ(staged(), (std::set<std::string>{"bin/", "bin/ok.txt"}));
    expectNothingOutside();
  }
}

TEST_F(Unpack, SizeLimitsCountEachFileAndTheWhole) {
  // Small limits passed in from here let the boundaries be tested with a few kilobytes. Both are
  // inclusive: 1000 bytes in a file and 2500 in all are still accepted.
  const setup::UnpackLimits limits{.file = 1000, .total = 2500};
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
    std::string_view error;  // empty: success
    size_t written;          // files fully written
  };
  // With {900, 900, 900, 1} the third file would bring the sum to 2700, so it is refused with two
  // files written. The last file would have fitted, since 1800 + 1 is below 2500, but it is never
  // reached. With {1000, 1000, 500, 1} the sum is exactly 2500 after three files and the last byte
  // is too much.
  const Case cases[] = {
      {"one file at the limit", {1000}, "", 1},
      {"one byte over", {1001}, kTooLarge, 0},
      {"over after others", {10, 1001}, kTooLarge, 1},
      {"the whole at the limit", {1000, 1000, 500}, "", 3},
      {"the whole one byte over", {1000, 1000, 500, 1}, kTooLarge, 3},
      {"refused at the first excess file", {900, 900, 900, 1}, kTooLarge, 2},
      {"empty files count nothing", {1000, 0, 1000, 0, 500}, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TarEntry> entries;
    for (size_t i = 0; i < c.sizes.size(); ++i) entries.push_back(testpkg::zerosFile("file-" + std::to_string(i) + ".bin", c.sizes[i]));
    testpkg::writeTarGz(native(pkg("sizes.tar.gz")), entries);
    CountingSink sink;
    // Writing into the sink leaves the staging directory alone, so the cases need no clean-up
    // between them.
    base::Status got = setup::unpackTo(pkg("sizes.tar.gz"), sink, limits);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << statusText(got);
    } else {
      EXPECT_EQ(statusText(got), c.error);
    }
    // The refused file is never created.
    ASSERT_EQ(sink.files.size(), c.written);
    for (size_t i = 0; i < c.written; ++i) EXPECT_EQ(sink.files[i].second, c.sizes[i]);
  }
}

TEST_F(Unpack, TheRealLimitsAre600MiBAFileAnd2GiBInAll) {
  // Default-constructed limits hold the real values. They are pinned as plain numbers, so changing
  // a default breaks this test. 2 GiB is 2147483648, one more than a signed 32-bit integer can
  // hold.
  const setup::UnpackLimits real;
  EXPECT_EQ(real.file, 629'145'600);
  EXPECT_EQ(real.total, 2'147'483'648);
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
    size_t written;
  };
  // Three files of 600 MiB and one of 248 MiB make 2048 MiB, exactly 2 GiB, so the single byte
  // after them is the first to exceed the total. Every case ends in a refusal, and the count of
  // written files shows that those at the limit were accepted.
  const Case cases[] = {
      {"600 MiB is taken, 600 MiB and one byte is not", {600 * kMiB, 600 * kMiB + 1}, 1},
      {"2 GiB in all is taken, one byte more is not", {600 * kMiB, 600 * kMiB, 600 * kMiB, 248 * kMiB, 1}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TarEntry> entries;
    for (size_t i = 0; i < c.sizes.size(); ++i) entries.push_back(testpkg::zerosFile("file-" + std::to_string(i) + ".bin", c.sizes[i]));
    testpkg::writeTarGz(native(pkg("big.tar.gz")), entries);
    // Zeros compress to almost nothing. The check keeps the package small on disk although it
    // unpacks to as much as 2 GiB.
    EXPECT_LT(fs::file_size(native(pkg("big.tar.gz"))), 8 * kMiB);
    CountingSink sink;
    EXPECT_EQ(statusText(setup::unpackTo(pkg("big.tar.gz"), sink, real)), kTooLarge);
    ASSERT_EQ(sink.files.size(), c.written);
    for (size_t i = 0; i < c.written; ++i) EXPECT_EQ(sink.files[i].second, c.sizes[i]);
  }
}

TEST_F(Unpack, HeadersThatLieAboutTheirDataFail) {
  std::string noise;
  // The fixed seed gives the same bytes on every run and platform, since the standard defines the
  // output of mt19937. The noise is all capital letters, so no block of it can pass for the zero
  // blocks that end a tar archive.
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>('A' + random() % 26);
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    bool end_marker;
  };
  // The last number of a spelled-out entry is the size its header states, whatever the data. Tar
  // data fills blocks of 512 bytes. A stated size of 10 takes one block, so the next block of
  // noise is read as a header. A stated size of 600 takes two blocks, the one with "abc" and the
  // one with the header of b.
  std::vector<Case> cases = {
      // 100 bytes follow a header that promises 5000, then the archive ends.
      {"more promised than given", {{"bin/codex.exe", '0', noise.substr(0, 100), 0, 0755, {}, 5000}}, false},
      // The header promises 10 bytes; the rest of the data is read as a header.
      {"less promised than given", {{"bin/codex.exe", '0', noise, 0, 0755, {}, 10}}, true},
      // The header's size covers the next header as if it were data, then runs out.
      {"a size that swallows the next header", {{"a", '0', "abc", 0, 0644, {}, 600}, file("b", noise)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "out" / "stage");
    fs::create_directories(root_ / "out" / "stage");
    testpkg::writeTarGz(native(pkg("lie.tar.gz")), c.entries, c.end_marker);
    base::Status got = setup::unpack(pkg("lie.tar.gz"), stage());
    // Only failure is required and no particular text. Files staged before the error are not
    // examined either, just that nothing was written elsewhere.
    EXPECT_FALSE(got);
    expectNothingOutside();
  }
}

TEST_F(Unpack, ExistingNamesAreNeverOverwrittenOrFollowed) {
  // A file that is already there stays as it was.
  fs::create_directories(root_ / "out/stage/bin");
  testpkg::writeFile(root_ / "out/stage/bin/codex.exe", "original");
  // This package is used again at the end of the test, where bin is a plain file.
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file("bin/codex.exe", "replacement", 0755)});
  EXPECT_FALSE(setup::unpack(pkg("p.tar.gz"), stage()));
  // The old content shows that the file was neither replaced nor truncated before the refusal.
  EXPECT_EQ(content("bin/codex.exe"), "original");

  // The same name twice in one package: the second is refused.
  fs::remove_all(root_ / "out/stage/bin");
  // The unpacker itself creates the first file here, so the rule holds for its own files as well
  // as for those it found.
  testpkg::writeTarGz(native(pkg("twice.tar.gz")), {file("bin/codex.exe", "first", 0755), file("bin/codex.exe", "second")});
  EXPECT_FALSE(setup::unpack(pkg("twice.tar.gz"), stage()));
  EXPECT_EQ(content("bin/codex.exe"), "first");

  // A file where a directory is needed.
  fs::remove_all(root_ / "out/stage/bin");
  // The package needs bin as a folder. The unpacker must fail and must not remove the file to make
  // room.
  testpkg::writeFile(root_ / "out/stage/bin", "a file");
  EXPECT_FALSE(setup::unpack(pkg("p.tar.gz"), stage()));
  EXPECT_EQ(testpkg::readFile(root_ / "out/stage/bin"), "a file");
  expectNothingOutside();
}

TEST_F(Unpack, LinksAlreadyInTheDestinationAreNotFollowed) {
  // This folder is inside the scratch tree but outside the staging directory. expectNothingOutside
  // would report it for merely existing, so the test checks that it stays empty instead.
  fs::create_directories(root_ / "elsewhere");
  std::error_code ec;
  // Creating links can need a privilege that the account does not have, on Windows for instance.
  // The error_code turns that into a skipped test.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "out/stage/bin", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  testpkg::writeTarGz(native(pkg("p.tar.gz")), {file("bin/codex.exe", "MZ", 0755)});
  EXPECT_FALSE(setup::unpack(pkg("p.tar.gz"), stage()));
  // A directory entry below the link is tried as well, because folders and files are created by
  // different calls.
  testpkg::writeTarGz(native(pkg("d.tar.gz")), {dir("bin/sub/")});
  EXPECT_FALSE(setup::unpack(pkg("d.tar.gz"), stage()));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  // fs::remove deletes the link itself and leaves its target alone.
  fs::remove(root_ / "out/stage/bin");
}

TEST_F(Unpack, OnlyGzipCompressedTarIsRead) {
  // Plain tar: libarchive would read it, this reader does not.
  std::string tar = testpkg::tarHeader("bin/codex.exe", '0', 2) + std::string("MZ") + std::string(510 + 1024, '\0');
  // The tar is complete. Two data bytes and 510 zeros fill one block, and 1024 zeros are the two
  // closing blocks. What it lacks is the gzip layer, so that must be the reason for the refusal.
  testpkg::writeFile(native(pkg("plain.tar")), tar);
  EXPECT_EQ(statusText(setup::unpack(pkg("plain.tar"), stage())), "安装包不是 gzip 压缩的 tar 文件");
  // gzip around something that is not tar.
  testpkg::writeFile(native(pkg("text.gz")), testpkg::gzipMember(std::string(4096, 'x')));
  EXPECT_FALSE(setup::unpack(pkg("text.gz"), stage()));
  // Neither.
  testpkg::writeFile(native(pkg("junk")), "PK\3\4 not a tarball at all");
  EXPECT_FALSE(setup::unpack(pkg("junk"), stage()));
  // A gzip stream cut short.
  testpkg::writeTarGz(native(pkg("whole.tar.gz")), {testpkg::zerosFile("bin/codex.exe", 100000)});
  // Half of the compressed bytes are kept, so the gzip stream stops before its end and its
  // checksum is missing.
  std::string whole = testpkg::readFile(native(pkg("whole.tar.gz")));
  testpkg::writeFile(native(pkg("cut.tar.gz")), whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(setup::unpack(pkg("cut.tar.gz"), stage()));
  // Missing.
  auto missing = setup::unpack(pkg("missing.tar.gz"), stage());
  ASSERT_FALSE(missing);
  // Only the file name is looked for, so the rest of the message may change freely.
  EXPECT_NE(missing.error().text().find("missing.tar.gz"), std::string::npos) << missing.error().text();
  // The staging directory is not cleared between the packages above, so this covers them together.
  // Even the one cut short must leave neither a file nor a folder.
  EXPECT_TRUE(staged().empty());
  expectNothingOutside();
}

TEST_F(Unpack, AnEmptyArchiveUnpacksToNothing) {
  // A package without entries counts as a success, not as a damaged file.
  testpkg::writeTarGz(native(pkg("empty.tar.gz")), {});
  EXPECT_TRUE(setup::unpack(pkg("empty.tar.gz"), stage()));
  EXPECT_TRUE(staged().empty());
}

TEST_F(Unpack, LargeFilesStreamThroughWithTheirBytesIntact) {
  // Bigger than every buffer on the way, with a pattern that shows a lost or repeated block.
  std::string data;
  // The data is "0,1,2," and so on, with each number once and in order, so a lost, repeated or
  // swapped block changes the text. The loop stops at the first length of at least 3 MiB and 123
  // bytes.
  for (int i = 0; data.size() < 3 * kMiB + 123; ++i) data += std::to_string(i) + ",";
  // The small second file is found only if the reader comes out of the large one at the right
  // place.
  testpkg::writeTarGz(native(pkg("big.tar.gz")), {file("bin/codex.exe", data, 0755), file("b", "tail")});
  ASSERT_TRUE(setup::unpack(pkg("big.tar.gz"), stage()));
  // EXPECT_EQ would print both strings on a mismatch, several megabytes of them, so the comparison
  // is made inside EXPECT_TRUE.
  EXPECT_TRUE(content("bin/codex.exe") == data);
  EXPECT_EQ(content("b"), "tail");
}

// ---- Windows app packages --------------------------------------------------------------

class UnpackWindowsCLI : public Unpack {
 protected:
  // A package as the app packager makes it: deflated, components among other files.
  std::vector<testpkg::ZipFile> appPackage() const {
    // The fields are name, data, a size for files given without data, mode, and a mark for
    // folders.
    std::vector<testpkg::ZipFile> files = {
        {"[Content_Types].xml", "<Types/>", 0, 0644},
        {"AppxManifest.xml", "<Package/>", 0, 0644},
        {"app/", {}, 0, 0755, true},
        {"app/resources/", {}, 0, 0755, true},
    };
    // The four required components come last. Tests append their extra entries after these, so a
    // duplicate added by a test is the second copy.
    for (const std::string& c : kComponents) files.push_back({"app/resources/" + c, "MZ " + c, 0, 0755});
    return files;
  }
};

TEST_F(UnpackWindowsCLI, TakesTheComponentsDirectlyInAppResources) {
  auto files = appPackage();
  // A codex-*.exe file directly in app/resources is taken although it is not one of the four
  // required names, and although its mode has no execute bit.
  files.push_back({"app/resources/codex-extra-helper.exe", "MZ helper", 0, 0644});
  files.push_back({"app/resources/codex.dll", "not a component", 0, 0644});
  // Names are matched by exact case. If this entry were taken, it would collide with codex.exe on
  // a file system that ignores case.
  files.push_back({"app/resources/Codex.exe", "wrong case", 0, 0755});
  // The right name in the wrong folder does not count, whether the folder is deeper, higher or
  // elsewhere, as this entry and the later codex.exe entries show.
  files.push_back({"app/resources/sub/rg.exe", "in a subfolder", 0, 0755});
  files.push_back({"app/resources/assets/model.bin", std::string(200000, 'm'), 0, 0644});
  files.push_back({"app/codex.exe", "one level up", 0, 0755});
  files.push_back({"resources/codex.exe", "elsewhere", 0, 0755});
  testpkg::writeZip(native(pkg("Codex-x64.msix")), files);
  base::Status got = setup::unpackWindowsCLI(pkg("Codex-x64.msix"), stage());
  ASSERT_TRUE(got) << statusText(got);
  std::set<std::string> want = {"bin/", "bin/codex-extra-helper.exe"};
  for (const std::string& c : kComponents) want.insert("bin/" + c);
  EXPECT_EQ(staged(), want);
  for (const std::string& c : kComponents) EXPECT_EQ(content("bin/" + c), "MZ " + c);
  EXPECT_EQ(content("bin/codex-extra-helper.exe"), "MZ helper");
#ifndef _WIN32
  // Components are always made executable for the owner. The helper was packed with 0644 and still
  // ends up with 0700, so the mode in the package does not decide here as it does for tar.gz.
  EXPECT_EQ(fs::status(root_ / "out/stage/bin").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "out/stage/bin/codex-extra-helper.exe").permissions(), fs::perms::owner_all);
#endif
  expectNothingOutside();
}

// What a package takes once unpacked, read from its headers alone, is what unpacking it
// writes: every file of a tar.gz package, the CLI components of an app package.
TEST_F(UnpackWindowsCLI, TheBytesUnpackingWritesAreKnownBeforehand) {
  auto files = appPackage();
  files.push_back({"app/resources/codex-extra-helper.exe", std::string(70000, 'h'), 0, 0755});
  files.push_back({"app/resources/assets/model.bin", std::string(200000, 'm'), 0, 0644});
  files.push_back({"app/resources/codex.dll", "not a component", 0, 0644});
  testpkg::writeZip(native(pkg("Codex-x64.msix")), files);
  testpkg::writeTarGz(native(pkg("codex.tar.gz")),
                      {dir("bin/"), file("bin/codex.exe", "MZ codex", 0755), testpkg::zerosFile("codex-resources/big.bin", 3 * kMiB),
                       file("codex-path/rg.exe", "MZ rg", 0755), file("empty.txt", "")});
  // The expected sum is built from the same "MZ " plus name that appPackage writes.
  int64_t components = 0;
  for (const std::string& c : kComponents) components += static_cast<int64_t>(("MZ " + c).size());
  // In the app package the 70000 bytes of the helper count, while the 200000 bytes of the model
  // and the DLL do not. In the tar.gz every file counts: 8 bytes for "MZ codex", 3 MiB of zeros, 5
  // bytes for "MZ rg" and none for the empty file.
  struct Case {
    const char* name;
    bool windowsApp;
    int64_t want;
  } cases[] = {
      {"Codex-x64.msix", true, components + 70000},
      {"codex.tar.gz", false, 8 + 3 * kMiB + 5},
  };
  for (const Case& c : cases) {
    CountingSink sink;
    base::Status unpacked = c.windowsApp ? setup::unpackWindowsCLITo(pkg(c.name), sink, setup::UnpackLimits{})
                                         : setup::unpackTo(pkg(c.name), sink, setup::UnpackLimits{});
    ASSERT_TRUE(unpacked) << c.name << ": " << statusText(unpacked);
    // The bytes written are first compared with the sum worked out by hand and then with the
    // measured value. Two functions that made the same mistake would therefore not pass by
    // agreeing with each other.
    int64_t written = 0;
    for (const auto& f : sink.files) written += f.second;
    EXPECT_EQ(written, c.want) << c.name;
    auto measured = setup::unpackedBytes(pkg(c.name), c.windowsApp);
    ASSERT_TRUE(measured) << c.name << ": " << measured.error().text();
    EXPECT_EQ(*measured, written) << c.name;
  }
  // A package that cannot be read gives an error and not a size of zero.
  EXPECT_FALSE(setup::unpackedBytes(pkg("missing.tar.gz"), false));
}

TEST_F(UnpackWindowsCLI, ComponentsMustBeThereWhole) {
  struct Case {
    const char* what;
    std::vector<testpkg::ZipFile> files;
    std::string_view error;
  };
  // Removes a component by its full entry name. An empty name matches the folder entry
  // "app/resources/" itself, so without("") drops that entry and keeps all the components.
  auto without = [&](const std::string& name) {
    auto files = appPackage();
    std::erase_if(files, [&](const testpkg::ZipFile& f) { return f.name == "app/resources/" + name; });
    return files;
  };
  // Replaces the named component with another entry. With an empty name the four components stay
  // and the entry is an addition.
  auto with = [&](testpkg::ZipFile extra, const std::string& instead_of) {
    auto files = without(instead_of);
    files.push_back(std::move(extra));
    return files;
  };
  // A component that is absent and one that is there but empty give different errors. The required
  // ones must exist, and an optional codex-*.exe must be valid once it is present, so an empty one
  // fails the whole package.
  std::vector<Case> cases = {
      {"no rg.exe", without("rg.exe"), kMissing},
      {"no codex.exe", without("codex.exe"), kMissing},
      {"codex.exe only in a subfolder", with({"app/resources/sub/codex.exe", "MZ", 0, 0755}, "codex.exe"), kMissing},
      {"only app/resources/sub/codex.exe", {{"app/resources/sub/codex.exe", "MZ", 0, 0755}}, kMissing},
      {"empty codex.exe", with({"app/resources/codex.exe", "", 0, 0755}, "codex.exe"), kInvalid},
      {"empty extra component", with({"app/resources/codex-x.exe", "", 0, 0755}, ""), kInvalid},
      {"nothing at all", {{"AppxManifest.xml", "<Package/>", 0, 0644}}, kMissing},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    fs::remove_all(root_ / "out" / "stage");
    fs::create_directories(root_ / "out" / "stage");
    std::string p = pkg("case" + std::to_string(i) + ".msix");
    testpkg::writeZip(native(p), cases[i].files);
    EXPECT_EQ(statusText(setup::unpackWindowsCLI(p, stage())), cases[i].error);
    expectNothingOutside();
  }
}

TEST_F(UnpackWindowsCLI, CraftedRecordsAreRefused) {
  // The archive is held as finished bytes, because these packages contradict themselves and are
  // built record by record.
  struct Case {
    const char* what;
    std::string archive;
    std::string_view error;
  };
  std::vector<Case> cases;
  // Adds every component except the named one, or all of them for an empty name. The odd record of
  // each case is then the only thing that can cause the refusal.
  auto complete = [](ZipBuilder& z, const std::string& skip) {
    for (const std::string& c : kComponents)
      if (c != skip) z.add("app/resources/" + c, "MZ " + c);
  };
  {
    ZipBuilder z;
    complete(z, "codex.exe");
    // The local header and the directory agree on a false CRC.
    z.add("app/resources/codex.exe", "MZ codex", 0100755, [](auto& e) { e.crc ^= 1; });
    // Flipping the lowest bit guarantees a wrong checksum. The sizes are right, so the error can
    // only appear once the data has been read.
    cases.push_back({"CRC mismatch", z.finish(), kIncomplete});
  }
  {
    ZipBuilder z;
    complete(z, "codex.exe");
    // The data has 17 bytes and the record declares 5. Reading just the declared amount and
    // stopping there must not pass as success.
    z.add("app/resources/codex.exe", "MZ codex and more", 0100755, [](auto& e) { e.uncompressed = 5; });
    cases.push_back({"declared size smaller than the data", z.finish(), kIncomplete});
  }
  {
    ZipBuilder z;
    complete(z, "codex.exe");
    // The opposite case: 8 bytes of data and 50 declared, so the data ends too early.
    z.add("app/resources/codex.exe", "MZ codex", 0100755, [](auto& e) { e.uncompressed = 50; });
    cases.push_back({"declared size larger than the data", z.finish(), kIncomplete});
  }
  {
    ZipBuilder z;
    complete(z, "rg.exe");
    // The leading digits of the mode hold the file type: 0120000 is a symbolic link and 0100000 a
    // regular file. The data of a link entry is its target.
    z.add("app/resources/rg.exe", "../../escaped", 0120777);
    cases.push_back({"symbolic link", z.finish(), kInvalid});
  }
  {
    ZipBuilder z;
    complete(z, "rg.exe");
    // The type 0010000 is a named pipe. The entry has no data, but an empty regular component
    // gives the same error, so the text alone does not tell which of the two rules applied.
    z.add("app/resources/rg.exe", "", 0010644);
    cases.push_back({"named pipe", z.finish(), kInvalid});
  }
  {
    ZipBuilder z;
    complete(z, "");
    // 300 MiB is 314572800 bytes, and this declares one more with a single byte of data behind it.
    // The expected error is kInvalid and not kIncomplete, so the declared size must be judged
    // before the data is read.
    z.add("app/resources/codex-big.exe", "x", 0100755, [](auto& e) { e.uncompressed = 314'572'801; });
    cases.push_back({"declared above 300 MiB", z.finish(), kInvalid});
  }
  {
    // Many names for one stored run of data: each local header sits inside the data of
    // the one before, so every entry's data runs on to the same end.
    ZipBuilder z;
    complete(z, "");
    const std::string kernel(4096, 'K');
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) names.push_back("app/resources/codex-bomb" + std::to_string(i) + ".exe");
    std::vector<std::string> headers(names.size());
    // Built back to front: each entry's data is all the headers after it and the kernel.
    std::string tail = kernel;
    std::vector<ZipBuilder::Entry> bomb(names.size());
    // The index counts down from 7 to 0, and testing before decrementing keeps the unsigned value
    // from wrapping. Checksum and sizes are taken from tail before the entry's own header is put
    // in front, so each record describes its data correctly. A header takes 59 bytes here, 30 plus
    // a 29-byte name, so the last entry has 4096 bytes of data and the first 4096 + 7 * 59 = 4509.
    for (size_t i = names.size(); i-- > 0;) {
      ZipBuilder::Entry e{names[i], 0, testpkg::crc32(tail), tail.size(), tail.size(), 0100755};
      tail = z.localHeader(e) + tail;
      bomb[i] = e;
    }
    // The position has to be read before the tail is appended, because that is where the first
    // header will stand.
    uint64_t at = z.size();
    z.raw(tail);
    // Offsets were unknown while building backwards, so they are filled in here. A local header is
    // 30 fixed bytes plus the name, and the next one follows at once, since it is the start of
    // this entry's data. Only directory records are added, as the bytes are already in the
    // archive.
    for (auto& e : bomb) {
      e.offset = at;
      at += 30 + e.name.size();
      z.entries().push_back(e);
    }
    cases.push_back({"overlapping entries (ZIP bomb)", z.finish(), kOverlap});
  }
  {
    // Two directory records for one local header.
    ZipBuilder z;
    complete(z, "");
    // The copy keeps the offset of the first entry. The local header still bears that entry's
    // name, yet kOverlap is expected, so overlaps must be reported ahead of differing names.
    ZipBuilder::Entry again = z.entries().front();
    again.name = "app/resources/codex-again.exe";
    z.entries().push_back(again);
    cases.push_back({"two records, one header", z.finish(), kOverlap});
  }
  {
    // A record whose stored size runs into the directory.
    ZipBuilder z;
    complete(z, "");
    // Both sizes grow by 40, so the record stays consistent in itself and only its extent is
    // wrong. The last entry is used because the directory follows its data.
    z.entries().back().compressed += 40;
    z.entries().back().uncompressed += 40;
    cases.push_back({"data running into the directory", z.finish(), kOverlap});
  }
  {
    // The directory and the local header name the entry differently; the directory's
    // name is the one that counts, and a package that disagrees with itself is refused.
    ZipBuilder z;
    complete(z, "rg.exe");
    z.add("app/resources/rg.exe", "MZ rg");
    // Only the directory record is renamed, after the local header was written. By its directory
    // name the file is no component, but the expected error is the damaged directory and not a
    // missing rg.exe.
    z.entries().back().name = "app/resources/rg.txt";
    cases.push_back({"local and directory names differ", z.finish(), "Windows CLI package directory is damaged"});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    fs::remove_all(root_ / "out" / "stage");
    fs::create_directories(root_ / "out" / "stage");
    std::string p = pkg("crafted" + std::to_string(i) + ".msix");
    // The bytes are written exactly as built, without a packaging helper that might correct them.
    testpkg::writeFile(native(p), cases[i].archive);
    EXPECT_EQ(statusText(setup::unpackWindowsCLI(p, stage())), cases[i].error);
    expectNothingOutside();
  }
}

TEST_F(UnpackWindowsCLI, HandMadeArchivesThatAreSoundAreTaken) {
  // Data put in front of the archive (as a self-extractor has) moves every offset.
  ZipBuilder z;
  for (const std::string& c : kComponents) z.add("app/resources/" + c, "MZ " + c);
  std::string archive = z.finish();
  testpkg::writeFile(native(pkg("plain.msix")), archive);
  // The untouched archive is the control: if it fails, the variants below say nothing about
  // prefixes or ZIP64.
  ASSERT_TRUE(setup::unpackWindowsCLI(pkg("plain.msix"), stage()));
  EXPECT_EQ(content("bin/rg.exe"), "MZ rg.exe");

  // bin has to go before each further run, because unpacking refuses a bin folder that already
  // exists.
  fs::remove_all(root_ / "out/stage/bin");
  // The prefix is added after the archive was finished, so every offset stored in it is 70000 too
  // small. The reader has to find that shift and add it.
  testpkg::writeFile(native(pkg("prefixed.msix")), std::string(70000, 'P') + archive);
  base::Status got = setup::unpackWindowsCLI(pkg("prefixed.msix"), stage());
  ASSERT_TRUE(got) << statusText(got);
  EXPECT_EQ(content("bin/codex.exe"), "MZ codex.exe");

  // ZIP64 records, as app packagers write them.
  fs::remove_all(root_ / "out/stage/bin");
  // The same builder is finished a second time with the same entries, now with ZIP64 records, so
  // only the form of the records differs from the first archive.
  testpkg::writeFile(native(pkg("zip64.msix")), z.finish(true));
  got = setup::unpackWindowsCLI(pkg("zip64.msix"), stage());
  ASSERT_TRUE(got) << statusText(got);
  EXPECT_EQ(content("bin/codex-command-runner.exe"), "MZ codex-command-runner.exe");

  // ... which cannot hide entries that share their data either.
  fs::remove_all(root_ / "out/stage/bin");
  // This repeats the case of two records for one header, so the overlap check is shown to use the
  // offsets and sizes of ZIP64 archives too.
  z.entries().push_back(z.entries().front());
  z.entries().back().name = "app/resources/codex-again.exe";
  testpkg::writeFile(native(pkg("zip64-twice.msix")), z.finish(true));
  EXPECT_EQ(statusText(setup::unpackWindowsCLI(pkg("zip64-twice.msix"), stage())), kOverlap);
  expectNothingOutside();
}

TEST_F(UnpackWindowsCLI, TheBinFolderMustBeNew) {
  testpkg::writeZip(native(pkg("Codex-x64.msix")), appPackage());
  // Even an empty bin folder is enough for a refusal, and it must still be empty afterwards.
  fs::create_directories(root_ / "out/stage/bin");
  EXPECT_FALSE(setup::unpackWindowsCLI(pkg("Codex-x64.msix"), stage()));
  EXPECT_TRUE(fs::is_empty(root_ / "out/stage/bin"));
  // A component named twice: the second copy is refused, the first stays.
  fs::remove_all(root_ / "out/stage/bin");
  auto files = appPackage();
  // Both entries have headers and data of their own, so this is no overlap. The second fails
  // because its name has already been created in bin.
  files.push_back({"app/resources/codex.exe", "second copy", 0, 0755});
  testpkg::writeZip(native(pkg("twice.msix")), files);
  EXPECT_FALSE(setup::unpackWindowsCLI(pkg("twice.msix"), stage()));
  EXPECT_EQ(content("bin/codex.exe"), "MZ codex.exe");
}

TEST_F(UnpackWindowsCLI, NotAZipArchive) {
  // The package is good of its own kind but is no ZIP archive, so the refusal has to come from the
  // format.
  testpkg::writeTarGz(native(pkg("codex.tar.gz")), {file("bin/codex.exe", "MZ")});
  EXPECT_FALSE(setup::unpackWindowsCLI(pkg("codex.tar.gz"), stage()));
  EXPECT_FALSE(setup::unpackWindowsCLI(pkg("missing.msix"), stage()));
  EXPECT_TRUE(staged().empty());
}

TEST_F(UnpackWindowsCLI, ComponentLimitSeamAndTheReal300MiB) {
  // Through the seam: a small limit, one byte over.
  auto files = appPackage();
  files.push_back({"app/resources/codex-helper.exe", std::string(1001, 'h'), 0, 0755});
  testpkg::writeZip(native(pkg("small.msix")), files);
  CountingSink small;
  // Only the component limit is set, and the others keep their defaults. The required components
  // are far below 1000 bytes, so the helper with 1001 is the one refused.
  EXPECT_EQ(statusText(setup::unpackWindowsCLITo(pkg("small.msix"), small, {.component = 1000})), kInvalid);

  // At the real limit: exactly 300 MiB is taken.
  const setup::UnpackLimits real;
  EXPECT_EQ(real.component, 314'572'800);
  files = appPackage();
  // This file is given by size and not by content, so the test does not hold 300 MiB in a string.
  files.push_back({"app/resources/codex-large.exe", {}, 300 * kMiB, 0755});
  testpkg::writeZip(native(pkg("large.msix")), files);
  CountingSink sink;
  base::Status got = setup::unpackWindowsCLITo(pkg("large.msix"), sink, real);
  EXPECT_TRUE(got) << statusText(got);
  // Looking sizes up by name makes the order of the entries irrelevant. A file that never arrived
  // would read as zero and fail the comparison below.
  std::map<std::string, int64_t> sizes(sink.files.begin(), sink.files.end());
  EXPECT_EQ(sizes["bin/codex-large.exe"], 300 * kMiB);
  // One makeDir call is expected in all, although five files go into bin.
  EXPECT_EQ(sink.dirs, std::vector<std::string>{"bin"});
}

}  // namespace
