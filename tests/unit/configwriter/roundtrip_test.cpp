// Real-world config.toml files through a full save: every key and value the tool does
// not own reads back with the same TOML kind and value.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"
#include "support/build_paths.h"

namespace {

using configwriter::Tree;
using testing_support::mustParse;
using testing_support::treeDifference;

// Binary mode keeps a byte-order mark and CRLF line ends as they are on disk. A missing file is
// only a non-fatal failure here and yields an empty string.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(KCS_TEST_DATA) + "/configwriter/" + name, std::ios::binary);
  EXPECT_TRUE(f) << "missing fixture " << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The top-level keys a full save sets or removes.
const std::set<std::string> kOwned = {"model",           "model_provider",  "profile",
                                      "sandbox_mode",    "default_permissions", "approval_policy",
                                      "approvals_reviewer", "model_providers.kestrune-custom"};

class ConfigRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfigRoundTrip, KeysTheToolDoesNotOwnKeepKindAndValue) {
  const std::string bytes = fixture(GetParam());
  const Tree before = mustParse(bytes);
  // An empty tree would make the comparison below pass without checking anything.
  ASSERT_FALSE(before.root.empty());

  // Parsed a second time so that `before` stays untouched while the save edits `t`.
  Tree t = mustParse(bytes);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  ASSERT_TRUE((configwriter::StartupPermissions{"workspace-write", "auto"}.apply(t)));
  configwriter::merge(t, "https://api.kestrune.test", "sk-test-12345678", "gpt-5-codex");
  auto out = configwriter::writeToml(t);
  ASSERT_TRUE(out) << out.error().text();
  const Tree after = mustParse(*out);

  // Where the file had no model_providers, the save creates the whole table, so its parent is
  // skipped too. Where it had one, only the kestrune-custom entry is skipped and the user's other
  // providers are still compared.
  std::set<std::string> skip = kOwned;
  if (!before.root.contains("model_providers")) skip.insert("model_providers");
  EXPECT_EQ(treeDifference(before.root, after.root, "", skip), "") << *out;

  // The owned keys hold what the save set.
  EXPECT_EQ(after.root["model"].value_or(std::string()), "gpt-5-codex");
  EXPECT_EQ(after.root["model_provider"].value_or(std::string()), "kestrune-custom");
  EXPECT_EQ(after.root["sandbox_mode"].value_or(std::string()), "workspace-write");
  // The "auto" given to apply() is stored as "auto_review".
  EXPECT_EQ(after.root["approvals_reviewer"].value_or(std::string()), "auto_review");
  // Both keys are in the skip set, so the comparison above would not notice them left behind.
  EXPECT_FALSE(after.root.contains("profile"));
  EXPECT_FALSE(after.root.contains("default_permissions"));
  const toml::table* line = after.root["model_providers"]["kestrune-custom"].as_table();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->size(), 5u);

  // Writing what was read back gives the same text again.
  auto again = configwriter::writeToml(after);
  // Comparing text also catches changes in order or spelling that a tree comparison can miss.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConfigRoundTrip,
                         ::testing::Values("01-basic.toml", "02-profiles.toml", "03-mcp-servers.toml",
                                           "04-providers.toml", "05-dates.toml", "06-multiline.toml",
                                           "07-quoted-keys.toml", "08-arrays-of-tables.toml", "09-numbers.toml",
                                           "10-projects.toml", "11-bom-crlf.toml", "12-sandbox-and-env.toml",
                                           "13-existing-line.toml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // gtest allows only letters, digits and underscores here, and names
                           // must be unique: "03-mcp-servers.toml" becomes "03_mcp_servers".
                           std::string name;
                           for (const char* c = info.param; *c && *c != '.'; ++c)
                             name += (*c == '-') ? '_' : *c;
                           return name;
                         });

}  // namespace
