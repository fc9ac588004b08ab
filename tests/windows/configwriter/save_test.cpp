// Saving Codex's configuration against the real file system: the files written, their
// backups and access lists, conflicts, rollback, and requests that must touch nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "configwriter/engine.h"
#include "support/dirlink.h"
#include "platform/handles_win32.h"
#include "support/config_tree.h"
#include "windows/configwriter/config_files.h"

namespace {

using configwriter::applyWith;
using configwriter::Step;
using testing_support::contents;
using testing_support::entries;
using testing_support::isStamp;
using base::winpath::join;
using testing_support::privacyProblem;
using testing_support::writePlain;

// The whole file is compared byte for byte, so key order, single quotes and LF line ends count
// too. The request's "ask" becomes 'on-request', and the origin gets "/v1" added.
const char kConfigAfterFirstSave[] =
    "approval_policy = 'on-request'\n"
    "model = 'gpt-5-codex'\n"
    "model_provider = 'kestrune-custom'\n"
    "sandbox_mode = 'workspace-write'\n"
    "\n"
    "[model_providers.kestrune-custom]\n"
    "base_url = 'https://api.kestrune.test/v1'\n"
    "experimental_bearer_token = 'sk-test-12345678'\n"
    "name = 'Kestrune API'\n"
    "requires_openai_auth = false\n"
    "wire_api = 'responses'\n";
// Holds the same model and provider table as config.toml, but neither the approval policy nor the
// sandbox mode. That is why a change of permissions alone leaves this file untouched.
const char kLineAfterFirstSave[] =
    "model = 'gpt-5-codex'\n"
    "model_provider = 'kestrune-custom'\n"
    "\n"
    "[model_providers.kestrune-custom]\n"
    "base_url = 'https://api.kestrune.test/v1'\n"
    "experimental_bearer_token = 'sk-test-12345678'\n"
    "name = 'Kestrune API'\n"
    "requires_openai_auth = false\n"
    "wire_api = 'responses'\n";

// A user's own file, saved by Notepad: byte-order mark, CRLF, comments.
const char kUsersConfig[] =
    "\xEF\xBB\xBF# 我的设置\r\n"
    "model = \"o3\"\r\n"
    "profile = \"work\"\r\n"
    "[model_providers.azure]\r\n"
    "name = \"Azure\"\r\n"
    "base_url = \"https://corp.example/openai\"\r\n"
    "[mcp_servers.docs]\r\n"
    "command = \"npx\"\r\n"
    "args = [\"-y\", \"docs-mcp\"]\r\n";

// Runs real saves in a home of its own. Apply does a plain save; applyWith also hands each step,
// with its phase, path and name, to a hook that can change files at that moment or return an error
// to make the step fail. Tests that need a new home for every case call TearDown and SetUp
// themselves.
class ConfigSave : public testing_support::CodexHomeTest {
 protected:
  // The one backup directory of the home (there must be exactly one).
  std::string onlyBackupDir() {
    // The count is only an EXPECT because an ASSERT cannot be used in a function that returns a
    // value. With no directory the result is an empty string, so front() is not called on an empty
    // list.
    auto dirs = entries(backups());
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? std::string() : join({backups(), dirs.front()});
  }

  void expectNoLeftovers() {
    auto left = leftovers();
    // The message is evaluated only when the expectation fails, which is when the list has a first
    // element.
    EXPECT_TRUE(left.empty()) << left.front();
  }

  // Saves once so that both targets exist as this tool writes them.
  void saveFirst() {
    auto first = configwriter::Apply(full());
    ASSERT_TRUE(first) << first.error().text();
  }
};

TEST_F(ConfigSave, FirstSaveCreatesBothFilesAndAnEmptyBackupDirectory) {
  auto saved = configwriter::Apply(full());
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->Line, "kestrune-custom");
  EXPECT_EQ(saved->ConfigPath, config());
  const std::string dir = onlyBackupDir();
  EXPECT_EQ(saved->BackupDir, dir);
  EXPECT_TRUE(isStamp(dir.substr(dir.find_last_of('\\') + 1))) << dir;
  EXPECT_TRUE(entries(dir).empty()) << "nothing existed, so nothing was backed up";

  // contents() gives an optional, so a missing file compares unequal to the text and fails the
  // check without being dereferenced.
  EXPECT_EQ(contents(config()), kConfigAfterFirstSave);
  EXPECT_EQ(contents(line()), kLineAfterFirstSave);
  for (const std::string& path : {config(), line(), dir, backups()}) EXPECT_EQ(privacyProblem(path), "") << path;
  // The full listing also shows that no temporary file is left in the home.
  EXPECT_EQ(entries(home_), (std::vector<std::string>{"config.toml", "kestrune-backups", "kestrune-custom.config.toml"}));
}

TEST_F(ConfigSave, EachSaveBacksUpThePreviousFilesByteForByte) {
  ASSERT_TRUE(platform::makeDirs(home_, 0700));
  writePlain(config(), kUsersConfig);
  // This has to hold before the save. If the file were private already, finding it private
  // afterwards would not show that the save had changed its access list.
  EXPECT_NE(privacyProblem(config()), "") << "a file of the user's own starts with the folder's access list";

  auto first = configwriter::Apply(full());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(entries(first->BackupDir), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(contents(join({first->BackupDir, "config.toml"})), kUsersConfig) << "mark, CRLF and comments kept";
  EXPECT_EQ(privacyProblem(join({first->BackupDir, "config.toml"})), "");
  EXPECT_EQ(privacyProblem(config()), "");
  const std::string after_first = contents(config()).value_or("");
  // The save writes the file anew from the parsed settings, so the user's comment and byte-order
  // mark are gone from config.toml and live on only in the backup.
  EXPECT_EQ(after_first.find('#'), std::string::npos);
  EXPECT_FALSE(after_first.starts_with("\xEF\xBB\xBF"));

  auto second = configwriter::Apply(full("gpt-5-mini"));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(second->BackupDir, first->BackupDir);
  // The first save found only config.toml to back up; this one finds both targets, because the
  // first save created the line file.
  EXPECT_EQ(entries(second->BackupDir), (std::vector<std::string>{"config.toml", "kestrune-custom.config.toml"}));
  EXPECT_EQ(contents(join({second->BackupDir, "config.toml"})), after_first);
  EXPECT_EQ(contents(join({second->BackupDir, "kestrune-custom.config.toml"})), kLineAfterFirstSave);
  for (const std::string& name : entries(second->BackupDir))
    EXPECT_EQ(privacyProblem(join({second->BackupDir, name})), "") << name;
  EXPECT_EQ(contents(join({first->BackupDir, "config.toml"})), kUsersConfig) << "older backups stay as they were";

  // The user's own keys came through both saves.
  const configwriter::Tree now = testing_support::mustParse(contents(config()).value_or(""));
  EXPECT_EQ(now.root["model_providers"]["azure"]["name"].value_or(std::string()), "Azure");
  EXPECT_EQ(now.root["mcp_servers"]["docs"]["args"][1].value_or(std::string()), "docs-mcp");
  EXPECT_EQ(now.root["model"].value_or(std::string()), "gpt-5-mini");
  // The top-level "profile" key is the exception: it is removed by the save, while the user's
  // provider and server tables stay.
  EXPECT_FALSE(now.root.contains("profile"));
  expectNoLeftovers();
}

TEST_F(ConfigSave, AConfigChangedBetweenReadAndWriteRollsTheSaveBack) {
  for (bool line_existed : {false, true}) {
    SCOPED_TRACE(line_existed ? "second save" : "first save over a user's file");
    // SetUp picks a new random directory, so this round sees nothing of the one before. TearDown
    // has to come first, while base_ still names the old directory. The test framework makes the
    // first SetUp and the last TearDown call itself.
    TearDown();
    SetUp();
    ASSERT_TRUE(platform::makeDirs(home_, 0700));
    if (line_existed) saveFirst();
    // In the second round this overwrites the config.toml from saveFirst but leaves its line file.
    // So line_before is empty in the first round, where rollback must delete the new line file,
    // and holds the old text in the second, where rollback must restore it.
    writePlain(config(), kUsersConfig);
    const auto line_before = contents(line());

    const std::string edited = "model = \"edited meanwhile\"\n";
    auto saved = applyWith(full("gpt-5-mini"), [&](const Step& s) -> base::Status {
      // By the "prepare" phase the save has already read config.toml. The line file is then
      // replaced first, and only when config.toml's turn comes does the save find bytes other than
      // those it read, which leads to the rollback.
      if (s.phase == "prepare") writePlain(config(), edited);
      return {};
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "配置保存失败；已尝试回滚，原文件备份位于 kestrune-backups");
    // The user sees the general message, but the specific cause must still be found inside the
    // error.
    EXPECT_TRUE(saved.error().is(configwriter::errChangedMeanwhile()));
    EXPECT_EQ(contents(config()), edited) << "the other program's change is kept";
    EXPECT_EQ(contents(line()), line_before) << "the line file written first was put back";
    if (line_before) {
      EXPECT_EQ(privacyProblem(line()), "");
    }

    // The backup holds the version this save read.
    std::string newest = entries(backups()).back();
    // Stamps are digits of fixed width and entries() sorts them, so the last one is this save's
    // directory, even in the second round, where saveFirst made one too.
    EXPECT_EQ(contents(join({backups(), newest, "config.toml"})), kUsersConfig);
    expectNoLeftovers();
  }
}

TEST_F(ConfigSave, TheLineFileIsRestoredOrRemovedWhenConfigCannotBeReplaced) {
  for (bool line_existed : {false, true}) {
    for (bool real_lock : {false, true}) {
      SCOPED_TRACE(std::string(line_existed ? "line existed" : "no line file") +
                   (real_lock ? ", config held open by another program" : ", replace fails"));
      TearDown();
      SetUp();
      ASSERT_TRUE(platform::makeDirs(home_, 0700));
      if (line_existed) saveFirst();
      writePlain(config(), kUsersConfig);
      const auto line_before = contents(line());

      HANDLE holder = INVALID_HANDLE_VALUE;
      auto saved = applyWith(full("gpt-5-mini"), [&](const Step& s) -> base::Status {
        // Everything up to the write of config.toml runs undisturbed, so the line file has already
        // been replaced when the failure comes and there is something to roll back.
        if (s.phase != "write" || s.path != config()) return {};
        if (real_lock && s.name == "compare") {
          // Open without sharing deletion, as an editor might: the file cannot be replaced.
          holder = ::CreateFileW(platform::widen(config()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          EXPECT_NE(holder, INVALID_HANDLE_VALUE);
        }
        // Simulates the failure just before the move, with the code a busy file would give, so the
        // rollback is also tested without depending on how the system treats open files.
        if (!real_lock && s.name == "replace") return base::fail(platform::win32Error(ERROR_SHARING_VIOLATION));
        return {};
      });
      // The handle must be closed before the next round, or TearDown could not delete the file. It
      // stays invalid in the rounds that only simulate the failure.
      if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(), "配置保存失败；已尝试回滚，原文件备份位于 kestrune-backups");
      auto code = saved.error().codeOf(base::kWin32Error);
      ASSERT_TRUE(code) << "the system's code stays with the error";
      if (real_lock) {
        // Windows may report either code when the file to be replaced is open without delete
        // sharing, so both are accepted here; the simulated failure has one known code.
        EXPECT_TRUE(*code == ERROR_SHARING_VIOLATION || *code == ERROR_ACCESS_DENIED) << *code;
      } else {
        EXPECT_EQ(*code, ERROR_SHARING_VIOLATION);
      }
      EXPECT_EQ(contents(config()), kUsersConfig);
      EXPECT_EQ(contents(line()), line_before);
      expectNoLeftovers();
    }
  }
}

TEST_F(ConfigSave, AFailureAtAnyStepOfAWriteLeavesOldContentAndNoTemporaryFile) {
  for (const char* failing : {"create", "protect", "write", "flush", "close", "replace"}) {
    SCOPED_TRACE(failing);
    TearDown();
    SetUp();
    saveFirst();
    const auto config_before = contents(config());
    const auto line_before = contents(line());
    auto saved = applyWith(full("gpt-5-mini"), [&](const Step& s) -> base::Status {
      // The path check matters because the line file goes through steps of the same names first.
      // Failing only for config.toml means the line file already has its new content, so the
      // comparison with line_before tests the rollback, and the one with config_before tests that
      // the failed write left its target alone.
      if (s.phase == "write" && s.path == config() && s.name == failing)
        return base::fail(platform::win32Error(ERROR_DISK_FULL));
      return {};
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().codeOf(base::kWin32Error), ERROR_DISK_FULL);
    EXPECT_EQ(contents(config()), config_before);
    EXPECT_EQ(contents(line()), line_before);
    EXPECT_EQ(privacyProblem(line()), "") << "the restored line file is private again";
    expectNoLeftovers();
    // The disk ran out: the message names it and the room the new config.toml takes.
    ASSERT_TRUE(configwriter::Apply(full("gpt-5-mini")));
    // The repeated save that just succeeded wrote what the failed one was about to write, so the
    // size of its config.toml is the byte count the message must contain. The length check expects
    // a drive such as "C:"; with the temporary directory on a network share, volume() would give a
    // longer name.
    const std::string disk = base::winpath::volume(config());
    ASSERT_EQ(disk.size(), 2u) << config();
    EXPECT_EQ(saved.error().text(), "配置保存失败；已尝试回滚，原文件备份位于 kestrune-backups。磁盘空间不足（系统错误 112），" +
                                        disk + " 盘需要 " + std::to_string(contents(config()).value_or("").size()) + " 字节可用空间");
  }
}

TEST_F(ConfigSave, TemporaryFilesArePrivateFromTheirFirstMoment) {
  // Before anything narrows its access list, a temporary file must already be private: a
  // handle another account opened in that moment would keep its access for good.
  int seen = 0;
  // The home is empty, so there is nothing to back up and the only temporary files are those of
  // the two targets.
  auto saved = applyWith(full(), [&](const Step& s) -> base::Status {
    if (s.name != "protect") return {};
    for (const std::string& temp : leftovers()) {
      // Counts files, not steps. Each of the two "protect" steps must find one temporary file; had
      // the first still been there at the second step, the total would be 3.
      ++seen;
      EXPECT_EQ(privacyProblem(temp), "") << s.phase << " " << s.path;
    }
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(seen, 2) << "one temporary file for each target";
}

TEST_F(ConfigSave, AFailedBackupStopsBeforeAnyTargetIsTouched) {
  saveFirst();
  const auto config_before = contents(config());
  const auto line_before = contents(line());
  auto saved = applyWith(full("gpt-5-mini"), [&](const Step& s) -> base::Status {
    // The leading backslash in the suffix is essential. The line file's name also ends in
    // "config.toml", so without the backslash its backup would match as well and fail first.
    if (s.phase == "backup" && s.name == "flush" && s.path.ends_with("\\config.toml"))
      return base::fail(platform::win32Error(ERROR_DISK_FULL));
    return {};
  });
  ASSERT_FALSE(saved);
  // The room needed is the size of the old config.toml, because a backup copies the existing file;
  // a failed write of the target names the size of the new content instead.
  EXPECT_EQ(saved.error().text(), "备份失败，原配置未更改。磁盘空间不足（系统错误 112），" + base::winpath::volume(config()) +
                                      " 盘需要 " + std::to_string(config_before.value_or("").size()) + " 字节可用空间");
  EXPECT_EQ(contents(config()), config_before);
  EXPECT_EQ(contents(line()), line_before);
  // The line file's backup came first and stays.
  auto dirs = entries(backups());
  // One directory is from saveFirst, which had nothing to back up, and the other from the failed
  // save. The later stamp sorts last, so back() is the failed save's.
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(entries(join({backups(), dirs.back()})), std::vector<std::string>{"kestrune-custom.config.toml"});
  expectNoLeftovers();
}

TEST_F(ConfigSave, ABackupDirectoryThatCannotBeMadeStopsTheSave) {
  ASSERT_TRUE(platform::makeDirs(home_, 0700));
  writePlain(config(), kUsersConfig);
  writePlain(backups(), "a file where the backups go");
  auto saved = configwriter::Apply(full());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "无法创建备份目录");
  EXPECT_EQ(contents(config()), kUsersConfig);
  // The line file is normally written first, so its absence shows that the save stopped before
  // writing any target.
  EXPECT_FALSE(platform::pathExists(line()));

  // A link in place of the backup folder would carry copies of the key elsewhere.
  ASSERT_TRUE(platform::removeTree(backups()));
  const std::string elsewhere = join({base_, "elsewhere"});
  ASSERT_TRUE(platform::makeDirs(elsewhere, 0700));
  ASSERT_TRUE(platform::makeDirectoryLink(backups(), elsewhere));
  // TearDown removes the registered links before it deletes the tree, so the link itself is taken
  // away first and not left to the recursive removal.
  links_.push_back(backups());
  saved = configwriter::Apply(full());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "无法创建备份目录");
  // Had the save followed the link, the stamped directory with the copy of config.toml would
  // appear here.
  EXPECT_TRUE(entries(elsewhere).empty());
  EXPECT_EQ(contents(config()), kUsersConfig);
}

TEST_F(ConfigSave, SavesInTheSameSecondGetTheirOwnBackupDirectories) {
  std::set<std::string> dirs;
  std::set<std::string> seconds;
  bool same_second = false;
  // Six saves in a row should be quick enough for two to share a second. The final same_second
  // check makes sure of it, because otherwise unique names would prove nothing; it can therefore
  // fail on a very slow machine even if all names differ.
  for (int i = 0; i < 6; ++i) {
    auto saved = configwriter::Apply(full(i % 2 ? "gpt-5-mini" : "gpt-5-codex"));
    ASSERT_TRUE(saved) << saved.error().text();
    const std::string stamp = saved->BackupDir.substr(saved->BackupDir.find_last_of('\\') + 1);
    ASSERT_TRUE(isStamp(stamp)) << stamp;
    EXPECT_TRUE(dirs.insert(stamp).second) << "reused " << stamp;
    // The first 15 characters are the date, the hyphen and the time to the second (8 + 1 + 6); the
    // nine digits after the dot are left off. A failed insert means an earlier save had the same
    // second.
    same_second |= !seconds.insert(stamp.substr(0, 15)).second;
  }
  EXPECT_TRUE(same_second) << "no two of six saves fell in one second";
  EXPECT_EQ(entries(backups()).size(), 6u);
}

TEST_F(ConfigSave, ALinkOrDirectoryInATargetsPlaceStopsTheSave) {
  struct Case {
    const char* what;
    bool line_target;  // which target is blocked: the line file or config.toml
    bool link;         // a directory link, or a plain directory
  };
  const Case cases[] = {
      {"config.toml is a directory", false, false},
      {"config.toml is a link", false, true},
      {"the line file is a directory", true, false},
      {"the line file is a link", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(platform::makeDirs(home_, 0700));
    const std::string blocked = c.line_target ? line() : config();
    if (c.link) {
      const std::string elsewhere = join({base_, "elsewhere"});
      ASSERT_TRUE(platform::makeDirs(elsewhere, 0700));
      ASSERT_TRUE(platform::makeDirectoryLink(blocked, elsewhere));
      links_.push_back(blocked);
    } else {
      ASSERT_TRUE(platform::makeDirs(blocked, 0700));
    }
    // With a valid config.toml in place the save gets past that target, so the error can only come
    // from the line file. It also gives the test content that must stay unchanged.
    if (c.line_target) writePlain(config(), kUsersConfig);

    auto saved = configwriter::Apply(full());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "配置目标是链接或特殊文件，已停止");
    EXPECT_FALSE(platform::pathExists(backups())) << "stopped before the save began";
    if (c.line_target) {
      EXPECT_EQ(contents(config()), kUsersConfig);
    } else {
      EXPECT_FALSE(platform::pathExists(line()));
      // The permissions-only change checks config.toml the same way.
      auto perms = configwriter::Apply(permissions("read-only", ""));
      ASSERT_FALSE(perms);
      EXPECT_EQ(perms.error().text(), "配置目标是链接或特殊文件，已停止");
    }
  }
}

TEST_F(ConfigSave, RejectedRequestsTouchNoFile) {
  struct Case {
    const char* what;
    configwriter::Request request;
    const char* message;
  };
  // Starts from a valid request and changes one field, so the reported message must come from that
  // field.
  auto with = [&](auto change) {
    configwriter::Request r = full();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"7-byte key", with([](auto& r) { r.APIKey = "sk-1234"; }), "Key 或模型格式无效，请重新配置"},
      {"key with a line break", with([](auto& r) { r.APIKey = "sk-1234\n5678"; }), "Key 或模型格式无效，请重新配置"},
      {"model starting with a hyphen", with([](auto& r) { r.Model = "-gpt-5"; }), "Key 或模型格式无效，请重新配置"},
      {"http origin", with([](auto& r) { r.BaseURL = "http://api.kestrune.test"; }), "API 地址无效"},
      {"origin with a query", with([](auto& r) { r.BaseURL = "https://api.kestrune.test/?a=1"; }), "API 地址无效"},
      {"origin with a fragment", with([](auto& r) { r.BaseURL = "https://api.kestrune.test#x"; }), "API 地址无效"},
      {"unknown sandbox", with([](auto& r) { r.Permissions.Sandbox = "none"; }), "沙盒模式无效"},
      {"unknown approval", with([](auto& r) { r.Permissions.Approval = "maybe"; }), "审批方式无效"},
      {"unknown mode", with([](auto& r) { r.Mode = "Configure"; }), "配置保存方式无效"},
  };
  ASSERT_TRUE(platform::makeDirs(home_, 0700));
  writePlain(config(), kUsersConfig);
  // The requests were built with the current home_, so this loop must not call SetUp again: they
  // would still point at the old directory. One home is enough, because no rejected request may
  // change it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = configwriter::Apply(c.request);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), c.message);
    EXPECT_EQ(contents(config()), kUsersConfig);
    EXPECT_EQ(entries(home_), std::vector<std::string>{"config.toml"});
  }

  // The last two look rooted but are not absolute: one has no drive, the other has a drive without
  // a separator after it, so both depend on the current drive or directory.
  for (const char* relative : {"codex-home", "\\Users\\张三\\codex-home", "C:codex-home"}) {
    configwriter::Request r = full();
    r.CodexHome = relative;
    auto saved = configwriter::Apply(r);
    ASSERT_FALSE(saved) << relative;
    EXPECT_EQ(saved.error().text(), "Codex 配置目录必须为绝对路径");
  }
}

TEST_F(ConfigSave, InvalidTomlIsLeftByteForByte) {
  // Builds a dotted key of 20000 parts, each "a", far beyond the limit of 1000 levels.
  std::string deep = "a";
  for (int i = 1; i < 20000; ++i) deep += ".a";
  struct Case {
    std::string file;
    const char* message;
  };
  // The columns follow from the text. "[model_providers" has 16 characters, so the missing bracket
  // is noticed at column 17. In the dotted key each level takes two characters, so level 1001
  // starts at column 2001, or 2002 after an opening bracket. The zero byte needs an explicit
  // length of 2, since a plain C string would end before it.
  const Case cases[] = {
      {"\xEF\xBB\xBFmodel = \"o3\"\r\n[model_providers\r\nname = 1\r\n",
       "原 config.toml 格式有误（第 2 行第 17 列）；已停止，原文件保持不变"},
      {std::string("[\0", 2), "原 config.toml 格式有误（第 1 行第 2 列）；已停止，原文件保持不变"},
      {"model = 'o3'\n" + deep + " = 1\n",
       "原 config.toml 的键、表或值嵌套超过 1000 层（第 2 行第 2001 列）；已停止，原文件保持不变"},
      {"[" + deep + "]\n", "原 config.toml 的键、表或值嵌套超过 1000 层（第 1 行第 2002 列）；已停止，原文件保持不变"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TearDown();
    SetUp();
    ASSERT_TRUE(platform::makeDirs(home_, 0700));
    writePlain(config(), c.file);
    // The requests are built inside the loop, after SetUp, so they carry the new home_. Both ways
    // of saving must stop at the same parse error, and the listing shows that not even a backup
    // directory was made.
    for (const configwriter::Request& r : {full(), permissions("read-only", "never")}) {
      auto saved = configwriter::Apply(r);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(), c.message);
      EXPECT_EQ(contents(config()), c.file);
      EXPECT_EQ(entries(home_), std::vector<std::string>{"config.toml"});
    }
  }
}

TEST_F(ConfigSave, ChecksComeInTheirOrder) {
  // Each case breaks two things; the earlier check must be the one reported.
  struct Case {
    const char* what;
    bool broken_toml;
    bool config_is_directory;
    bool line_is_directory;
    // A function and not a finished request, because each round has a new home_; it is applied to
    // a request made after SetUp.
    std::function<void(configwriter::Request&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"target before TOML", true, true, false, [](auto&) {}, "配置目标是链接或特殊文件，已停止"},
      {"TOML before permissions", true, false, false, [](auto& r) { r.Permissions.Sandbox = std::string("x"); },
       "原 config.toml 格式有误（第 1 行第 8 列）；已停止，原文件保持不变"},
      {"sandbox before approval", false, false, false, [](auto& r) { r.Permissions = {"x", "y"}; }, "沙盒模式无效"},
      {"permissions before origin", false, false, false,
       [](auto& r) { r.Permissions.Approval = std::string("y"), r.BaseURL = std::string("http://x"); }, "审批方式无效"},
      {"origin before key", false, false, false, [](auto& r) { r.BaseURL = std::string("http://x"), r.APIKey = std::string("short"); },
       "API 地址无效"},
      {"key before line file", false, false, true, [](auto& r) { r.APIKey = std::string("short"); },
       "Key 或模型格式无效，请重新配置"},
      {"line file before merge", false, false, true, [](auto&) {}, "配置目标是链接或特殊文件，已停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(platform::makeDirs(home_, 0700));
    if (c.config_is_directory) {
      ASSERT_TRUE(platform::makeDirs(config(), 0700));
    } else {
      // "[broken" has seven characters, so the parser reports column 8, where the closing bracket
      // is missing.
      writePlain(config(), c.broken_toml ? "[broken\n" : "model = 'o3'\n");
    }
    if (c.line_is_directory) {
      ASSERT_TRUE(platform::makeDirs(line(), 0700));
    }
    configwriter::Request request = full();
    c.change(request);
    auto saved = configwriter::Apply(request);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), c.message);
  }
}

TEST_F(ConfigSave, PermissionsOnlyChangesTouchConfigAlone) {
  // Nothing to change: nothing written, not even a backup directory.
  saveFirst();
  // Removes the directory made by saveFirst, so that finding none after the next request shows
  // that the request did not create one.
  ASSERT_TRUE(platform::removeTree(backups()));
  const auto config_before = contents(config());
  const auto line_before = contents(line());
  // An empty sandbox or approval means that the setting is left as it is, so two empty strings ask
  // for no change.
  auto unchanged = configwriter::Apply(permissions("", ""));
  ASSERT_TRUE(unchanged) << unchanged.error().text();
  EXPECT_EQ(unchanged->Line, "");
  EXPECT_EQ(unchanged->ConfigPath, config());
  EXPECT_EQ(unchanged->BackupDir, "");
  EXPECT_FALSE(platform::pathExists(backups()));
  EXPECT_EQ(contents(config()), config_before);

  auto changed = configwriter::Apply(permissions("danger-full-access", "auto"));
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(changed->Line, "");
  EXPECT_EQ(entries(changed->BackupDir), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(contents(join({changed->BackupDir, "config.toml"})), config_before);
  EXPECT_EQ(contents(line()), line_before) << "the line file has no permissions";
  const configwriter::Tree now = testing_support::mustParse(contents(config()).value_or(""));
  EXPECT_EQ(now.root["sandbox_mode"].value_or(std::string()), "danger-full-access");
  // "auto" is stored as an extra approvals_reviewer key. Going back to "ask" must remove that key
  // again, and the empty sandbox in that later request must keep the "danger-full-access" set
  // here.
  EXPECT_EQ(now.root["approvals_reviewer"].value_or(std::string()), "auto_review");
  EXPECT_EQ(now.root["model"].value_or(std::string()), "gpt-5-codex");
  EXPECT_EQ(privacyProblem(config()), "");

  auto ask = configwriter::Apply(permissions("", "ask"));
  ASSERT_TRUE(ask) << ask.error().text();
  const configwriter::Tree later = testing_support::mustParse(contents(config()).value_or(""));
  EXPECT_FALSE(later.root.contains("approvals_reviewer"));
  EXPECT_EQ(later.root["sandbox_mode"].value_or(std::string()), "danger-full-access");
}

TEST_F(ConfigSave, PermissionsNeedASavedConfiguration) {
  auto saved = configwriter::Apply(permissions("read-only", "ask"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "尚未保存服务配置");
  EXPECT_EQ(entries(home_), std::vector<std::string>{}) << "only the (empty) home was made";
  // With nothing to change the missing file still counts.
  saved = configwriter::Apply(permissions("", ""));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "尚未保存服务配置");
}

}  // namespace
