// The keys the setup tool owns in config.toml: provider and model, startup permissions,
// and the checks of what is written there.
#include <gtest/gtest.h>

#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"

namespace {

using configwriter::StartupPermissions;
using configwriter::Tree;
using testing_support::mustParse;
using testing_support::treeDifference;

std::string text(const Tree& t, std::string_view key) {
  const toml::node* n = t.root.get(key);
  if (n != nullptr && n->is_string()) return n->as_string()->get();
  std::string kind = "<";
  kind += n != nullptr ? testing_support::kindName(*n) : std::string("missing");
  kind += '>';
  return kind;
}

using testing_support::written;

// Merge, write and read back: what Codex will see.
Tree mergedAndReread(std::string_view file, std::string_view origin = "https://api.kestrune.test",
                     std::string_view key = "sk-test-12345678", std::string_view model = "gpt-5-codex") {
  Tree t = mustParse(file);
  configwriter::merge(t, origin, key, model);
  return mustParse(written(t));
}

const toml::table* provider(const Tree& t, std::string_view name) {
  const toml::table* providers = t.root.get_as<toml::table>("model_providers");
  return providers ? providers->get_as<toml::table>(name) : nullptr;
}

TEST(ConfigMerge, FullSaveOnAMissingFileWritesExactlyTheOwnedKeys) {
  Tree t;
  ASSERT_TRUE((StartupPermissions{"workspace-write", "ask"}.apply(t)));
  configwriter::merge(t, "https://api.kestrune.test", "sk-test-12345678", "gpt-5-codex");
  EXPECT_EQ(written(t),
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
            "wire_api = 'responses'\n");
}

TEST(ConfigMerge, OtherProvidersTheUsersTablesAndCommentsOfAFullSave) {
  const std::string file =
      "# my settings\n"
      "profile = \"work\"  # chosen profile\n"
      "model = \"o3\"\n"
      "[model_providers.azure]  # company proxy\n"
      "name = \"Azure\"\n"
      "base_url = \"https://corp.example/openai\"\n"
      "query_params = { api-version = \"2025-04-01-preview\" }\n"
      "[team]\n"
      "members = [\"李雷\", \"韩梅梅\"]\n"
      "since = 2024-03-01\n";
  const Tree before = mustParse(file);
  Tree t = mustParse(file);
  configwriter::merge(t, "https://api.kestrune.test", "sk-test-12345678", "gpt-5-codex");
  const std::string out = written(t);
  const Tree after = mustParse(out);

  EXPECT_EQ(treeDifference(*before.root.get("team"), *after.root.get("team"), "team"), "");
  EXPECT_EQ(treeDifference(*provider(before, "azure"), *provider(after, "azure"), "azure"), "");
  EXPECT_FALSE(after.root.contains("profile"));
  EXPECT_EQ(text(after, "model"), "gpt-5-codex");
  EXPECT_EQ(text(after, "model_provider"), "kestrune-custom");
  EXPECT_EQ(out.find('#'), std::string::npos) << out;
  // Nothing else at the top level came or went.
  EXPECT_EQ(treeDifference(before.root, after.root, "",
                           {"profile", "model", "model_provider", "model_providers.kestrune-custom"}),
            "");
}

TEST(ConfigMerge, ModelProvidersOfAnotherKindAreReplacedByATable) {
  for (const char* file : {"model_providers = \"openai\"\n", "model_providers = [\"openai\", \"azure\"]\n",
                           "model_providers = 7\n", "model = { name = \"x\" }\nmodel_providers = []\n"}) {
    SCOPED_TRACE(file);
    Tree t = mergedAndReread(file);
    const toml::table* providers = t.root.get_as<toml::table>("model_providers");
    ASSERT_NE(providers, nullptr);
    EXPECT_EQ(providers->size(), 1u);
    EXPECT_NE(provider(t, "kestrune-custom"), nullptr);
    EXPECT_EQ(text(t, "model"), "gpt-5-codex");
  }
}

TEST(ConfigMerge, AnExistingKestruneProviderIsReplacedWhole) {
  Tree t = mergedAndReread(
      "[model_providers.kestrune-custom]\n"
      "name = \"old\"\n"
      "base_url = \"https://old.example/v1\"\n"
      "env_key = \"MY_KEY\"\n"
      "requires_openai_auth = true\n"
      "[model_providers.kestrune-custom.http_headers]\n"
      "X-Team = \"a\"\n");
  const toml::table* p = provider(t, "kestrune-custom");
  ASSERT_NE(p, nullptr);
  const Tree want = mustParse(
      "name = 'Kestrune API'\n"
      "base_url = 'https://api.kestrune.test/v1'\n"
      "wire_api = 'responses'\n"
      "experimental_bearer_token = 'sk-test-12345678'\n"
      "requires_openai_auth = false\n");
  EXPECT_EQ(treeDifference(want.root, *p), "");
}

TEST(ConfigMerge, InlineProvidersGetASectionAndKeepTheirEntries) {
  const std::string file = "model_providers = { local = { name = \"Ollama\", base_url = \"http://localhost:11434/v1\" } }\n";
  const Tree before = mustParse(file);
  Tree t = mustParse(file);
  configwriter::merge(t, "https://api.kestrune.test", "sk-test-12345678", "gpt-5-codex");
  const std::string out = written(t);
  EXPECT_NE(out.find("[model_providers.kestrune-custom]\n"), std::string::npos) << out;
  const Tree after = mustParse(out);
  EXPECT_EQ(treeDifference(*provider(before, "local"), *provider(after, "local"), "local"), "");
}

TEST(ConfigMerge, ApplyingTheSameSaveTwiceChangesNothing) {
  const std::string once = written(mergedAndReread("[tools]\nweb_search = true\n"));
  Tree again = mustParse(once);
  configwriter::merge(again, "https://api.kestrune.test", "sk-test-12345678", "gpt-5-codex");
  EXPECT_EQ(written(again), once);
}

TEST(ConfigOrigin, NormalisedOriginsGiveOneV1Suffix) {
  struct Case {
    const char* given;
    const char* normalised;
  };
  const Case cases[] = {
      {"https://api.kestrune.test", "https://api.kestrune.test"},
      {"https://api.kestrune.test/", "https://api.kestrune.test"},
      {"https://api.kestrune.test/v1", "https://api.kestrune.test"},
      {"https://api.kestrune.test/v1/", "https://api.kestrune.test"},
      {"  https://api.kestrune.test/v1//  \n", "https://api.kestrune.test"},
      {"https://api.kestrune.test/gateway/v1", "https://api.kestrune.test/gateway"},
      {"https://api.kestrune.test/v1/v1", "https://api.kestrune.test/v1"},
      {"https://api.kestrune.test/v10", "https://api.kestrune.test/v10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(configwriter::normaliseOrigin(c.given), c.normalised);
  }
  Tree bare, suffixed;
  configwriter::merge(bare, configwriter::normaliseOrigin("https://api.kestrune.test"), "sk-test-12345678", "m");
  configwriter::merge(suffixed, configwriter::normaliseOrigin("https://api.kestrune.test/v1/"), "sk-test-12345678",
                      "m");
  EXPECT_EQ(written(bare), written(suffixed));
  EXPECT_NE(written(bare).find("base_url = 'https://api.kestrune.test/v1'\n"), std::string::npos);
}

TEST(ConfigOrigin, OnlyPlainHttpsOriginsAreAccepted) {
  struct Case {
    const char* origin;
    bool valid;
  };
  const Case cases[] = {
      {"https://api.kestrune.test", true},
      {"HTTPS://api.kestrune.test", true},
      {"https://api.kestrune.test:8443", true},
      {"https://127.0.0.1:8443", true},
      {"https://[::1]:8443", true},
      {"https://api.kestrune.test/gateway", true},
      {"http://api.kestrune.test", false},
      {"ftp://api.kestrune.test", false},
      {"api.kestrune.test", false},
      {"https:api.kestrune.test", false},
      {"https://", false},
      {"https:///v1", false},
      {"https://:443", false},
      {"https://[]:443", false},
      {"https://user:pass@api.kestrune.test", false},
      {"https://api.kestrune.test?x=1", false},
      {"https://api.kestrune.test/path?x=1", false},
      {"https://api.kestrune.test#top", false},
      {"https://api.kestrune.test:port", false},
      {"https://api kestrune.test", false},
      {"https://api.kestrune.test\r\nX-Evil: 1", false},
      {"https://api.kestrune.test\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(configwriter::validOrigin(c.origin), c.valid);
  }
  EXPECT_FALSE(configwriter::validOrigin(std::string("https://api.kestrune.test\0x", 27)));
}

TEST(ConfigCredentials, KeysNeedEightBytesOnOneLineAndModelsFollowThePattern) {
  EXPECT_FALSE(configwriter::validKey("sk-1234"));
  EXPECT_TRUE(configwriter::validKey("sk-12345"));
  EXPECT_TRUE(configwriter::validKey("密钥密钥密"));  // bytes, not characters, are counted
  EXPECT_FALSE(configwriter::validKey("sk-12345\n"));
  EXPECT_FALSE(configwriter::validKey("sk-1234\r5678"));
  EXPECT_FALSE(configwriter::validKey(std::string("sk-1234\0" "5678", 12)));

  EXPECT_TRUE(configwriter::validModel("gpt-5-codex"));
  EXPECT_TRUE(configwriter::validModel("openai/gpt-4.1:free"));
  EXPECT_TRUE(configwriter::validModel(std::string(128, 'm')));
  EXPECT_FALSE(configwriter::validModel(std::string(129, 'm')));
  EXPECT_FALSE(configwriter::validModel("-gpt-5"));
  EXPECT_FALSE(configwriter::validModel(""));
  EXPECT_FALSE(configwriter::validModel("gpt 5"));
  EXPECT_FALSE(configwriter::validModel("gpt-5\n"));
}

TEST(ConfigPermissions, EachChoiceSetsAndClearsItsKeys) {
  struct Case {
    const char* sandbox;
    const char* approval;
    const char* sandbox_mode;      // "" means the key is absent
    const char* approval_policy;
    const char* approvals_reviewer;
    bool default_permissions;      // still present afterwards
  };
  const std::string file =
      "sandbox_mode = \"read-only\"\n"
      "default_permissions = \"strict\"\n"
      "approval_policy = \"untrusted\"\n"
      "approvals_reviewer = \"someone\"\n";
  const Case cases[] = {
      {"", "", "read-only", "untrusted", "someone", true},
      {"workspace-write", "", "workspace-write", "untrusted", "someone", false},
      {"danger-full-access", "", "danger-full-access", "untrusted", "someone", false},
      {"read-only", "", "read-only", "untrusted", "someone", false},
      {"", "ask", "read-only", "on-request", "", true},
      {"", "auto", "read-only", "on-request", "auto_review", true},
      {"", "never", "read-only", "never", "", true},
      {"workspace-write", "auto", "workspace-write", "on-request", "auto_review", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sandbox) + "/" + c.approval);
    Tree t = mustParse(file);
    ASSERT_TRUE((StartupPermissions{c.sandbox, c.approval}.apply(t)));
    t = mustParse(written(t));
    auto expectKey = [&](const char* key, const char* want) {
      if (*want == '\0') {
        EXPECT_FALSE(t.root.contains(key)) << key;
      } else {
        EXPECT_EQ(text(t, key), want) << key;
      }
    };
    expectKey("sandbox_mode", c.sandbox_mode);
    expectKey("approval_policy", c.approval_policy);
    expectKey("approvals_reviewer", c.approvals_reviewer);
    EXPECT_EQ(t.root.contains("default_permissions"), c.default_permissions);
  }
}

TEST(ConfigPermissions, UnknownValuesFailWithTheirOwnMessage) {
  Tree t;
  auto bad_sandbox = StartupPermissions{"full", "ask"}.apply(t);
  ASSERT_FALSE(bad_sandbox);
  EXPECT_EQ(bad_sandbox.error().text(), "沙盒模式无效");
  auto bad_approval = StartupPermissions{"read-only", "always"}.apply(t);
  ASSERT_FALSE(bad_approval);
  EXPECT_EQ(bad_approval.error().text(), "审批方式无效");
  // Values are compared exactly.
  EXPECT_FALSE((StartupPermissions{"Read-Only", ""}.apply(t)));
  EXPECT_FALSE((StartupPermissions{"", "ASK"}.apply(t)));
}

TEST(ConfigPermissions, AutoThenAskRemovesTheReviewer) {
  Tree t = mergedAndReread("");
  ASSERT_TRUE((StartupPermissions{"workspace-write", "auto"}.apply(t)));
  t = mustParse(written(t));
  EXPECT_EQ(text(t, "approvals_reviewer"), "auto_review");
  EXPECT_EQ(text(t, "approval_policy"), "on-request");
  ASSERT_TRUE((StartupPermissions{"", "ask"}.apply(t)));
  t = mustParse(written(t));
  EXPECT_FALSE(t.root.contains("approvals_reviewer"));
  EXPECT_EQ(text(t, "approval_policy"), "on-request");
  EXPECT_EQ(text(t, "sandbox_mode"), "workspace-write");
}

TEST(ConfigRead, AByteOrderMarkIsNotPartOfTheToml) {
  Tree t = mustParse("\xEF\xBB\xBFmodel = \"o3\"\n");
  EXPECT_EQ(text(t, "model"), "o3");
  auto only_mark = configwriter::parseConfig("\xEF\xBB\xBF");
  ASSERT_TRUE(only_mark);
  EXPECT_TRUE(only_mark->root.empty());
}

TEST(ConfigRead, InvalidTomlFailsWithWhereItWentWrong) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"model = \n", "原 config.toml 格式有误（第 1 行第 9 列）；已停止，原文件保持不变"},
      {"[a]\n[a]\n", "原 config.toml 格式有误（第 2 行第 1 列）；已停止，原文件保持不变"},
      {"x = \"unterminated\n", "原 config.toml 格式有误（第 1 行第 18 列）；已停止，原文件保持不变"},
      {"key = 'a' 'b'\n", "原 config.toml 格式有误（第 1 行第 11 列）；已停止，原文件保持不变"},
      {"\xEF\xBB\xBF[model_providers\n", "原 config.toml 格式有误（第 1 行第 17 列）；已停止，原文件保持不变"},
      {"bad = \"\xFF\"\n", "原 config.toml 格式有误（第 1 行第 7 列）；已停止，原文件保持不变"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto t = configwriter::parseConfig(c.file);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), c.message);
    // The parser's own description stays with it for a log.
    ASSERT_TRUE(t.error().cause());
    EXPECT_NE(t.error().cause()->text(), "");
  }
}

}  // namespace
