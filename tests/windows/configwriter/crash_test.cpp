// A save killed at any step leaves each target with its old content or its new content,
// never a mix, never nothing, never another access list. A child program runs the save
// and ends itself dead at step 1, 2, 3, ... until a run gets through; after each run the
// targets are compared with what they held before and with what a whole save writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "configwriter/engine.h"
#include "support/access_list.h"
#include "platform/handles_win32.h"
#include "windows/configwriter/config_files.h"
#include "support/build_paths.h"

namespace {

using testing_support::contents;
using testing_support::entries;
using base::winpath::join;
using testing_support::privacyProblem;
using testing_support::writePlain;

std::wstring toolPath() {
  std::string dir = KCS_TOOLS_DIR;
  // The build names its folders as the Linux side sees them; Wine shows that root as Z:.
  if (dir.starts_with('/')) dir = "Z:" + dir;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return platform::widen(dir + "\\config_crash.exe");
}

struct ChildRun {
  DWORD status = 0;
  std::string output;
};

ChildRun runChild(const std::vector<std::string>& args) {
  ChildRun run;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &sa, 0)) {
    ADD_FAILURE() << "CreatePipe";
    return run;
  }
  platform::UniqueKernel reader(read_end), writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::wstring exe = toolPath();
  std::wstring cmd = L"\"" + exe + L"\"";
  for (const std::string& a : args) cmd += L" \"" + platform::widen(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
    ADD_FAILURE() << "cannot start " << platform::narrow(exe) << " (build the config_crash tool)";
    return run;
  }
  platform::UniqueKernel process(pi.hProcess), thread(pi.hThread);
  writer.reset();
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  ::WaitForSingleObject(process.get(), 60000);
  ::GetExitCodeProcess(process.get(), &run.status);
  return run;
}

// What one target holds: its bytes and access list, or nothing.
struct Snapshot {
  std::optional<std::string> bytes;
  std::optional<testing_support::AccessList> acl;
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  s.bytes = contents(path);
  if (s.bytes) {
    auto acl = testing_support::readAccessList(path);
    if (acl) s.acl = *acl;
  }
  return s;
}

// "old", "new" or "other".
std::string classify(const std::string& path, const Snapshot& old_state, const std::optional<std::string>& new_bytes) {
  const Snapshot now = snapshot(path);
  if (now.bytes == old_state.bytes) {
    if (!now.bytes) return "old";
    if (now.acl && old_state.acl && testing_support::sameAccess(*now.acl, *old_state.acl)) return "old";
  }
  if (now.bytes && now.bytes == new_bytes && privacyProblem(path).empty()) return "new";
  return "other";
}

struct Scenario {
  const char* title;
  bool earlier_save;      // both targets written by a previous save of this tool
  bool users_config;      // a config.toml of the user's own (byte-order mark, inherited access list)
  bool fail_config_write; // the compare of config.toml fails: the line file must be rolled back
};

class ConfigCrash : public testing_support::CodexHomeTest {
 protected:
  // Puts the home in the scenario's starting state.
  void prepare(const Scenario& sc) {
    ASSERT_TRUE(platform::makeDirs(home_, 0700));
    if (sc.earlier_save) {
      auto first = configwriter::Apply(full("gpt-5-codex"));
      ASSERT_TRUE(first) << first.error().text();
    }
    if (sc.users_config) writePlain(config(), "\xEF\xBB\xBF# 用户自己的配置\r\nmodel = \"o3\"\r\n[tui]\r\nanimations = false\r\n");
  }

  void runScenario(const Scenario& sc) {
    // What a whole save writes, from the same starting state.
    prepare(sc);
    auto whole = configwriter::Apply(full("gpt-5-mini"));
    ASSERT_TRUE(whole) << whole.error().text();
    const auto new_config = contents(config());
    const auto new_line = contents(line());
    ASSERT_TRUE(new_config && new_line);

    std::printf("\n  crash trials: %s\n", sc.title);
    std::printf("  %3s  %-44s %-12s %-12s %-5s %s\n", "#", "stopped before", "config.toml", "line file", "temp",
                "backups");
    std::map<std::string, std::map<std::string, int>> totals;
    std::set<std::string> steps_reached;
    std::string last;
    for (int stop = 1; stop < 200; ++stop) {
      TearDown();
      SetUp();
      prepare(sc);
      const Snapshot old_config = snapshot(config()), old_line = snapshot(line());
      const std::set<std::string> old_backups = [&] {
        auto e = entries(backups());
        return std::set<std::string>(e.begin(), e.end());
      }();

      std::vector<std::string> args{home_, "gpt-5-mini", std::to_string(stop)};
      if (sc.fail_config_write) args.insert(args.end(), {"write", "compare", "config.toml"});
      const ChildRun run = runChild(args);
      const bool stopped = run.output.starts_with("stopped ");
      if (!stopped) {
        last = run.output;
        if (sc.fail_config_write) {
          EXPECT_TRUE(run.output.starts_with("error ")) << run.output;
          EXPECT_NE(run.output.find("配置保存失败；已尝试回滚"), std::string::npos) << run.output;
          EXPECT_EQ(classify(config(), old_config, std::nullopt), "old");
          EXPECT_EQ(classify(line(), old_line, std::nullopt), "old");
        } else {
          EXPECT_EQ(run.status, 0u) << run.output;
          EXPECT_TRUE(run.output.starts_with("done ")) << run.output;
          EXPECT_EQ(classify(config(), old_config, new_config), "new");
          EXPECT_EQ(classify(line(), old_line, new_line), "new");
        }
        EXPECT_TRUE(leftovers().empty()) << "a save that ends leaves no temporary file";
        break;
      }
      ASSERT_EQ(run.status, 99u) << run.output;

      std::string where = run.output.substr(run.output.find(' ', 8) + 1);
      while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.pop_back();
      steps_reached.insert(where.substr(0, where.rfind(' ')));
      const std::string c = classify(config(), old_config, new_config);
      const std::string l = classify(line(), old_line, new_line);
      ++totals["config.toml"][c];
      ++totals["line file"][l];

      // Temporary files may be left by a process that died; they are private all the same.
      const auto left = leftovers();
      for (const std::string& t : left) EXPECT_EQ(privacyProblem(t), "") << t;

      // Every backup made so far is a complete, private copy of what its target held.
      std::string backups_state = "none";
      for (const std::string& stamp : entries(backups())) {
        if (old_backups.count(stamp)) continue;
        backups_state = "ok";
        for (const std::string& name : entries(join({backups(), stamp}))) {
          if (name.starts_with(".kestrune-write-")) continue;
          const std::string copy = join({backups(), stamp, name});
          const Snapshot& was = name == "config.toml" ? old_config : old_line;
          if (contents(copy) != was.bytes || !privacyProblem(copy).empty()) backups_state = "BAD " + name;
        }
      }
      EXPECT_EQ(backups_state.rfind("BAD", 0), std::string::npos) << "trial " << stop << ": " << backups_state;
      std::printf("  %3d  %-44s %-12s %-12s %-5zu %s\n", stop, where.c_str(), c.c_str(), l.c_str(), left.size(),
                  backups_state.c_str());
    }
    ASSERT_FALSE(last.empty()) << "the save never got through";
    for (const auto& [target, counts] : totals) {
      std::printf("  %-12s old %2d   new %2d   other %d\n", target.c_str(), counts.count("old") ? counts.at("old") : 0,
                  counts.count("new") ? counts.at("new") : 0, counts.count("other") ? counts.at("other") : 0);
      EXPECT_EQ(counts.count("other"), 0u) << target;
    }
    // The trials reached every kind of step inside a file write.
    for (const char* step : {"create", "protect", "write", "flush", "close", "replace", "replaced"})
      EXPECT_TRUE(steps_reached.count(std::string("write ") + step)) << step;
    if (sc.fail_config_write) {
      EXPECT_TRUE(steps_reached.count("undo undo")) << "the rollback was interrupted too";
    }
  }
};

TEST_F(ConfigCrash, FirstSave) { runScenario({"first save, no files yet", false, false, false}); }

TEST_F(ConfigCrash, SecondSaveOverFilesThisToolWrote) {
  runScenario({"second save over files this tool wrote", true, false, false});
}

TEST_F(ConfigCrash, SaveOverAUsersOwnConfig) {
  runScenario({"save over a user's own config.toml (byte-order mark, folder's access list)", false, true, false});
}

TEST_F(ConfigCrash, RollbackAfterTheLineFileWasWritten) {
  runScenario({"rollback: config.toml fails after the line file was replaced", true, false, true});
}

TEST_F(ConfigCrash, RollbackThatRemovesANewLineFile) {
  runScenario({"rollback: the new line file is removed again", false, true, true});
}

}  // namespace
