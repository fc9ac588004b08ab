#include "setup/app.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_terminal.h"

namespace {

// A user's machine as newApp sees it: home, roaming folder, environment, existing files.
struct Machine {
  std::string home = "C:\\Users\\张三";
  std::string config = "C:\\Users\\张三\\AppData\\Roaming";
  std::map<std::string, std::string> env;
  std::set<std::string> files;

  setup::AppSources sources() const {
    return setup::AppSources{
        [this]() -> base::Result<std::string> {
          if (home.empty()) return base::fail("找不到用户主目录");
          return home;
        },
        [this]() -> base::Result<std::string> {
          if (config.empty()) return base::fail("找不到用户配置目录");
          return config;
        },
        [this](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string_view path) { return files.count(std::string(path)) > 0; },
    };
  }
};

class NewApp : public ::testing::Test {
 protected:
  base::Result<setup::App> make(const Machine& m) { return setup::newApp(*ui_, m.sources()); }
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(nullptr, std::make_shared<testing_support::FakeTerminal>());
};

TEST_F(NewApp, DefaultsLiveInTheRoamingFolder) {
  Machine m;
  auto app = make(m);
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_EQ(app->Home, "C:\\Users\\张三");
  EXPECT_EQ(app->Root, "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik");
  EXPECT_EQ(app->CodexHome, "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik\\codex-home");
  EXPECT_EQ(app->Workspace, "C:\\Users\\张三\\Documents\\Kestrune Codex");
  EXPECT_EQ(app->OS, "windows");
  EXPECT_EQ(app->Arch, "amd64");
  EXPECT_EQ(app->UI, ui_.get());
  EXPECT_FALSE(app->appReturn);
}

TEST_F(NewApp, RootOverrideMustBeAbsolute) {
  struct Case {
    const char* value;
    const char* root;
  } cases[] = {
      {"D:\\Codex\\", "D:\\Codex"},
      {"d:/data/orvik", "d:\\data\\orvik"},
      {"\\\\nas\\home\\orvik", "\\\\nas\\home\\orvik"},
      {"relative\\dir", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      {"D:relative", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      {"\\rooted-no-drive", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      {"", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      // Incomplete network paths name no directory at all.
      {"//server", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      {"\\\\", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
      {"\\\\nas\\", "C:\\Users\\张三\\AppData\\Roaming\\KestruneCodexOrvik"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.env["KESTRUNE_CODEX_ORVIK_ROOT"] = c.value;
    auto app = make(m);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Root, c.root) << c.value;
    EXPECT_EQ(app->CodexHome, std::string(c.root) + "\\codex-home") << c.value;
  }
}

TEST_F(NewApp, AnExistingProfileDecidesTheRoot) {
  Machine m;
  m.env["KESTRUNE_CODEX_ORVIK_ROOT"] = "D:\\Override";
  m.files.insert("C:\\Users\\张三\\.local\\share\\KestruneCodexOrvik\\profiles\\kestrune-custom.json");
  m.files.insert("C:\\Users\\张三\\.KestruneCodexOrvik\\profiles\\kestrune-custom.json");
  auto app = make(m);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->Root, "C:\\Users\\张三\\.local\\share\\KestruneCodexOrvik");

  m.files.erase("C:\\Users\\张三\\.local\\share\\KestruneCodexOrvik\\profiles\\kestrune-custom.json");
  app = make(m);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->Root, "C:\\Users\\张三\\.KestruneCodexOrvik");
  EXPECT_EQ(app->CodexHome, "C:\\Users\\张三\\.KestruneCodexOrvik\\codex-home");

  m.files.insert("D:\\Override\\profiles\\kestrune-custom.json");  // the first candidate wins
  app = make(m);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->Root, "D:\\Override");
}

TEST_F(NewApp, MissingDirectoriesAreErrorsPassedUnchanged) {
  Machine m;
  m.home.clear();
  auto app = make(m);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text(), "找不到用户主目录");
  m = Machine{};
  m.config.clear();
  app = make(m);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text(), "找不到用户配置目录");
}

}  // namespace
