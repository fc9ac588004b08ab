// The configuration merge behind Apply: reading config.toml, the keys this tool owns,
// checks of the request, and TOML output. Only this package and its tests include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "configwriter/configwriter.h"
#include "configwriter/files.h"
#include "configwriter/tree.h"

namespace configwriter {

// The messages Apply fails with.
inline constexpr const char* kNotAbsolute = "Codex 配置目录必须为绝对路径";
inline constexpr const char* kCannotCreateHome = "无法创建 Codex 配置目录";
inline constexpr const char* kCannotRead = "无法读取现有配置";
// A config.toml that cannot be read names where: "原 config.toml 格式有误（第 3 行第 7 列）；
// 已停止，原文件保持不变".
std::string badTomlMessage(size_t line, size_t column);
std::string tooDeepMessage(size_t line, size_t column);
inline constexpr const char* kBadSandbox = "沙盒模式无效";
inline constexpr const char* kBadApproval = "审批方式无效";
inline constexpr const char* kNotConfigured = "尚未保存服务配置";
inline constexpr const char* kCannotSavePermissions = "无法保存启动权限";
inline constexpr const char* kBadOrigin = "API 地址无效";
inline constexpr const char* kBadKeyOrModel = "Key 或模型格式无效，请重新配置";
inline constexpr const char* kCannotReadLine = "无法读取原线路配置";
inline constexpr const char* kCannotWriteLine = "无法生成线路配置";
inline constexpr const char* kCannotMerge = "无法合并现有 TOML 配置";
inline constexpr const char* kBadMode = "配置保存方式无效";

// A configuration file as read: its tree, and its bytes exactly as they were (a
// byte-order mark included), or nothing when the file does not exist.
struct ReadConfig {
  Tree tree;
  std::optional<std::string> bytes;
};
base::Result<ReadConfig> readConfig(std::string_view path);

// The tree of a file's content; a leading UTF-8 byte-order mark is not part of the TOML.
base::Result<Tree> parseConfig(std::string_view content);

// The most levels a config.toml may nest, counting the parts of its dotted keys and table
// headers, its brackets, and one for an array of tables. Codex itself reads about a
// hundred. An array of tables that a later header goes into adds a level that is not
// counted (the scan does not track which keys name arrays), so a tree that passed has at
// most twice as many levels; that is what the writer writes at most.
inline constexpr size_t kMaxNesting = 1000;
inline constexpr size_t kMaxTreeDepth = 2 * kMaxNesting;
// The byte offset where toml first nests deeper than kMaxNesting, or npos. One linear pass
// without recursion, run before the parser (whose tree is built and freed recursively).
size_t nestingExceeded(std::string_view toml);

// Points the tree at the Kestrune line: model, provider and the provider's table.
void merge(Tree& tree, std::string_view origin, std::string_view key, std::string_view model);

// The tree as TOML text; fails only for text that is not UTF-8.
base::Result<std::string> writeToml(const Tree& tree);

// The origin as it is configured: trimmed, without trailing "/" or one final "/v1".
std::string normaliseOrigin(std::string_view origin);
// An https URL with a host name and no user, query or fragment.
bool validOrigin(std::string_view normalised);
bool validKey(std::string_view key);
bool validModel(std::string_view model);

// Apply, with a hook for tests at the steps listed in files.cpp.
base::Result<Result> applyWith(const Request& request, const StepHook& hook);

}  // namespace configwriter
