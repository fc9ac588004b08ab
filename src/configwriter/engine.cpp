/*
 * Works out the new contents of config.toml and, for a full save, of the line file beside it.
 * applyWith checks the request, reads config.toml into a tree and applies the permissions to it.
 * Then permissionsOnly or fullSave turns the tree back into text and passes the changes to
 * saveChanges in one call. Until that call the edits exist only in memory, so an early error needs
 * no undoing of file contents. A hook, if given, is asked just before it and can stop the save
 * with an error.
 */
#include "configwriter/engine.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "base/strings.h"
#include "base/winpath.h"
#include "platform/file.h"

static_assert(!TOML_EXCEPTIONS, "the configuration reader expects toml++ to report errors as values");

namespace configwriter {
namespace {


// Compiled once, before the entry point runs.
const std::regex kModel(R"(^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$)");

// The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as control
// characters.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// True for empty text too, so hostName accepts a colon with no port behind it.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host name of "host", "host:port" or "[v6]:port"; nothing when the form is wrong.
std::optional<std::string_view> hostName(std::string_view authority) {
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = authority.substr(close + 1);
    // For "[::1]:443" rest is ":443": a colon must come first and digits after it. The host
    // returned is "::1", without the brackets.
    if (!rest.empty() && (rest[0] != ':' || !allDigits(rest.substr(1)))) return std::nullopt;
    return authority.substr(1, close - 1);
  }
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    if (!allDigits(authority.substr(colon + 1))) return std::nullopt;
    authority = authority.substr(0, colon);
  }
  return authority;
}


// Expects a normalised origin: "/v1" is added here, so one left on the input would appear twice.
toml::table lineTable(std::string_view origin, std::string_view key) {
  toml::table line;
  line.insert_or_assign("name", std::string("Kestrune API"));
  line.insert_or_assign("base_url", std::string(origin) + "/v1");
  line.insert_or_assign("wire_api", std::string("responses"));
  line.insert_or_assign("experimental_bearer_token", std::string(key));
  line.insert_or_assign("requires_openai_auth", false);
  return line;
}

// No hook counts as success. A hook's error goes back through the caller's TRY, before saveChanges
// is reached.
base::Status prepareStep(const StepHook& hook, std::string_view name, std::string_view path) {
  if (!hook) return {};
  return hook(Step{"prepare", name, path});
}

base::Result<Result> permissionsOnly(const Request& request, const std::string& config, ReadConfig& read,
                                     const StepHook& hook) {
  // No bytes means config.toml does not exist. This mode only changes an existing configuration
  // and never starts one.
  if (!read.bytes) return base::fail(kNotConfigured);
  // With nothing chosen the file is left alone, since writing it again from the parsed tree could
  // lose the user's comments and layout. The empty backup folder tells the caller that nothing was
  // written.
  if (request.Permissions.Sandbox.empty() && request.Permissions.Approval.empty())
    return Result{"", config, ""};
  auto after = writeToml(read.tree);
  if (!after) return base::fail(base::Error::withCause(kCannotSavePermissions, after.error()));
  std::vector<change> changes{change{config, read.bytes, std::move(*after), true}};
  TRY(prepareStep(hook, "save", config));
  return saveChanges(request.CodexHome, config, "", changes, hook);
}

base::Result<Result> fullSave(const Request& request, const std::string& config, ReadConfig& read,
                              const StepHook& hook) {
  // The checks run on the normalised text because that is the text merge writes into both files.
  const std::string origin = normaliseOrigin(request.BaseURL);
  if (!validOrigin(origin)) return base::fail(kBadOrigin);
  if (!validModel(request.Model) || !validKey(request.APIKey)) return base::fail(kBadKeyOrModel);

  const std::string line = base::winpath::join({request.CodexHome, std::string(kLineName) + ".config.toml"});
  TRY(regular(line));
  auto line_before = platform::readFileIfPresent(line);
  if (!line_before) return base::fail(base::Error::withCause(kCannotReadLine, line_before.error()));
  // The line file is built from an empty tree, so its former contents are replaced as a whole,
  // while config.toml below keeps the keys that merge does not touch.
  Tree line_tree;
  merge(line_tree, origin, request.APIKey, request.Model);
  auto line_after = writeToml(line_tree);
  if (!line_after) return base::fail(base::Error::withCause(kCannotWriteLine, line_after.error()));

  merge(read.tree, origin, request.APIKey, request.Model);
  auto config_after = writeToml(read.tree);
  if (!config_after) return base::fail(base::Error::withCause(kCannotMerge, config_after.error()));

  const bool line_existed = line_before->has_value();
  std::vector<change> changes{
      change{line, std::move(*line_before), std::move(*line_after), line_existed},
      // Asked again rather than taken from the read: a file that appeared since then must
      // be backed up and compared like any other.
      change{config, read.bytes, std::move(*config_after), platform::pathExists(config)},
  };
  TRY(prepareStep(hook, "save", config));
  return saveChanges(request.CodexHome, config, kLineName, changes, hook);
}

}  // namespace

// The sandbox is handled first, so a bad approval can leave the tree half changed. applyWith
// returns on that error before the tree is turned into text.
base::Status StartupPermissions::apply(Tree& tree) const {
  toml::table& t = tree.root;
  if (!Sandbox.empty()) {
    if (Sandbox != "read-only" && Sandbox != "workspace-write" && Sandbox != "danger-full-access")
      return base::fail(kBadSandbox);
    t.insert_or_assign("sandbox_mode", Sandbox);
    // Removed so that the file does not hold both this key and sandbox_mode.
    t.erase("default_permissions");
  }
  if (!Approval.empty()) {
    // "ask" and "auto" write the same policy and differ only in the reviewer key. The other
    // choices erase that key, so switching from "auto" to "never" leaves no reviewer behind.
    if (Approval == "ask") {
      t.insert_or_assign("approval_policy", std::string("on-request"));
      t.erase("approvals_reviewer");
    } else if (Approval == "auto") {
      t.insert_or_assign("approval_policy", std::string("on-request"));
      t.insert_or_assign("approvals_reviewer", std::string("auto_review"));
    } else if (Approval == "never") {
      t.insert_or_assign("approval_policy", std::string("never"));
      t.erase("approvals_reviewer");
    } else {
      return base::fail(kBadApproval);
    }
  }
  return {};
}

std::string badTomlMessage(size_t line, size_t column) {
  return "原 config.toml 格式有误（第 " + std::to_string(line) + " 行第 " + std::to_string(column) +
         " 列）；已停止，原文件保持不变";
}

std::string tooDeepMessage(size_t line, size_t column) {
  return "原 config.toml 的键、表或值嵌套超过 " + std::to_string(kMaxNesting) + " 层（第 " + std::to_string(line) +
         " 行第 " + std::to_string(column) + " 列）；已停止，原文件保持不变";
}

base::Result<Tree> parseConfig(std::string_view content) {
  // The byte order mark goes first, so that offsets and columns count from the first real
  // character.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (const size_t deep = nestingExceeded(content); deep != std::string_view::npos) {
    // Lines and columns as an editor shows them: a column is a character, not a byte.
    size_t line = 1, column = 1;
    for (size_t i = 0; i < deep; ++i) {
      if (content[i] == '\n') {
        ++line, column = 1;
      } else if ((static_cast<unsigned char>(content[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return base::fail(tooDeepMessage(line, column));
  }
  // Reached only after the nesting check, so text nested beyond the limit never gets to the
  // parser.
  toml::parse_result parsed = toml::parse(content);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    // toml++'s own description (English) stays inspectable as the cause.
    return base::fail(base::Error::withCause(badTomlMessage(e.source().begin.line, e.source().begin.column),
                                             base::Error::make(std::string(e.description()))));
  }
  return Tree{std::move(parsed.table())};
}

// A missing file is a success with an empty tree and no bytes: fullSave then creates the file, and
// permissionsOnly refuses. Otherwise the bytes are kept beside the tree as the "before" side of
// the change.
base::Result<ReadConfig> readConfig(std::string_view path) {
  auto bytes = platform::readFileIfPresent(path);
  if (!bytes) return base::fail(base::Error::withCause(kCannotRead, bytes.error()));
  if (!bytes->has_value()) return ReadConfig{};
  Tree tree = TRY(parseConfig(**bytes));
  return ReadConfig{std::move(tree), std::move(*bytes)};
}

// Serves both the user's config.toml and the empty tree of the line file. Other top-level keys and
// other providers stay as they are.
void merge(Tree& tree, std::string_view origin, std::string_view key, std::string_view model) {
  toml::table& t = tree.root;
  t.insert_or_assign("model", std::string(model));
  t.insert_or_assign("model_provider", std::string(kLineName));
  // A named Codex profile would override what is set here.
  t.erase("profile");
  toml::table providers;
  // get_as gives null when the key is missing or is not a table. providers then starts empty and
  // replaces whatever stood there.
  if (toml::table* existing = t.get_as<toml::table>("model_providers")) providers = std::move(*existing);
  // The providers get a section of their own even if the user wrote them inline, so the
  // Kestrune provider sits under its own header.
  providers.is_inline(false);
  // Replaces an earlier entry of this name as a whole, so extra keys added to it by hand are not
  // kept.
  providers.insert_or_assign(kLineName, lineTable(origin, key));
  t.insert_or_assign("model_providers", std::move(providers));
}

std::string normaliseOrigin(std::string_view origin) {
  std::string_view s = base::trimSpace(origin);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.ends_with("/v1")) s.remove_suffix(3);
  return std::string(s);
}

// Accepts https in any letter case, with an optional port and path, and refuses user names,
// queries and fragments.
bool validOrigin(std::string_view s) {
  if (hasControl(s)) return false;
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || base::lowerASCII(s.substr(0, colon)) != "https") return false;
  std::string_view rest = s.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  if (rest.find_first_of("?#") != std::string_view::npos) return false;
  // Without a slash find gives npos and the whole rest is taken. "host:8443/api" gives
  // "host:8443", which hostName cuts to "host".
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return false;
  auto host = hostName(authority);
  if (!host || host->empty()) return false;
  return host->find_first_of(" \\\"<>^`{|}") == std::string_view::npos;
}

bool validKey(std::string_view key) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // byte.
  return key.size() >= 8 && key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The whole name must match: a letter or digit, then up to 127 more characters from the set, so
// 128 at most. An empty name fails.
bool validModel(std::string_view model) { return std::regex_match(model.begin(), model.end(), kModel); }

base::Result<Result> applyWith(const Request& request, const StepHook& hook) {
  // A mode this program does not know must not save anything half-understood.
  if (request.Mode != "configure" && request.Mode != "permissions") return base::fail(kBadMode);
  if (!base::winpath::isAbs(request.CodexHome)) return base::fail(kNotAbsolute);
  if (auto made = platform::makeDirs(request.CodexHome, platform::kPrivateDirMode); !made)
    return base::fail(base::Error::withCause(kCannotCreateHome, made.error()));
  const std::string config = base::winpath::join({request.CodexHome, "config.toml"});
  TRY(regular(config));
  ReadConfig read = TRY(readConfig(config));
  // Applied before the modes part, so a full save carries the permissions too. Mode "permissions"
  // never looks at the origin, key or model.
  TRY(request.Permissions.apply(read.tree));
  if (request.Mode == "permissions") return permissionsOnly(request, config, read, hook);
  return fullSave(request, config, read, hook);
}

base::Result<Result> Apply(const Request& request) { return applyWith(request, {}); }

}  // namespace configwriter
