// The configuration writer driven from a shell suite, natively (the real Codex CLI for
// Linux reads what it writes):
//
//   configwriter_driver save INPUT HOME ORIGIN KEY MODEL [SANDBOX APPROVAL]
//       writes what a full save writes, from INPUT (a config.toml, or "-" for none), as
//       HOME/config.toml and HOME/kestrune-custom.config.toml. A refusal prints its
//       message, status 1.
//   configwriter_driver kept INPUT OUTPUT
//       checks that every key and value of INPUT that the tool does not own is in OUTPUT
//       with the same kind, value and form; prints the first difference, status 1.
//
// The save runs the same steps as Apply's full save, in the same order; only the
// transactional file handling (Windows paths and access rules) is left out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

int refuse(const std::string& message) {
  std::cout << message << "\n";
  return 1;
}

int save(int argc, char** argv) {
  const std::string input = argv[2], home = argv[3];
  configwriter::Request r;
  r.BaseURL = argv[4];
  r.APIKey = argv[5];
  r.Model = argv[6];
  if (argc == 9) r.Permissions = {argv[7], argv[8]};

  configwriter::Tree tree;
  if (input != "-") {
    std::string bytes;
    if (!readFile(input, bytes)) return refuse("cannot read " + input);
    auto parsed = configwriter::parseConfig(bytes);
    if (!parsed) return refuse(parsed.error().text());
    tree = std::move(*parsed);
  }
  if (auto applied = r.Permissions.apply(tree); !applied) return refuse(applied.error().text());
  const std::string origin = configwriter::normaliseOrigin(r.BaseURL);
  if (!configwriter::validOrigin(origin)) return refuse(configwriter::kBadOrigin);
  if (!configwriter::validModel(r.Model) || !configwriter::validKey(r.APIKey))
    return refuse(configwriter::kBadKeyOrModel);

  configwriter::Tree line;
  configwriter::merge(line, origin, r.APIKey, r.Model);
  auto line_text = configwriter::writeToml(line);
  if (!line_text) return refuse(configwriter::kCannotWriteLine);
  configwriter::merge(tree, origin, r.APIKey, r.Model);
  auto config_text = configwriter::writeToml(tree);
  if (!config_text) return refuse(configwriter::kCannotMerge);

  const std::string line_path = home + "/" + configwriter::kLineName + ".config.toml";
  if (!writeFile(line_path, *line_text) || !writeFile(home + "/config.toml", *config_text))
    return refuse("cannot write into " + home);
  return 0;
}

int kept(char** argv) {
  std::string in, out;
  if (!readFile(argv[2], in) || !readFile(argv[3], out)) return refuse("cannot read the files");
  auto before = configwriter::parseConfig(in);
  auto after = configwriter::parseConfig(out);
  if (!before || !after) return refuse("not TOML");
  // The keys a full save sets or removes.
  std::set<std::string> owned = {"model",           "model_provider",     "profile",
                                 "sandbox_mode",    "default_permissions", "approval_policy",
                                 "approvals_reviewer", "model_providers.kestrune-custom"};
  if (toml::table* providers = before->root.get_as<toml::table>("model_providers")) {
    // The save gives the providers a section of their own (only their form changes).
    providers->is_inline(false);
  } else {
    owned.insert("model_providers");
  }
  const std::string difference = testing_support::treeDifference(before->root, after->root, "", owned);
  if (!difference.empty()) return refuse(difference);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "save" && (argc == 7 || argc == 9)) return save(argc, argv);
  if (command == "kept" && argc == 4) return kept(argv);
  std::cerr << "usage: configwriter_driver save INPUT HOME ORIGIN KEY MODEL [SANDBOX APPROVAL]\n"
               "       configwriter_driver kept INPUT OUTPUT\n";
  return 2;
}
