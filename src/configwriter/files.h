// Saving several files as one unit: backups first, then each file replaced atomically
// and only if nobody changed it since it was read, with the earlier files put back when
// a later one fails. Every file written is private to the user.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "configwriter/configwriter.h"
#include "platform/clock.h"

namespace configwriter {

// One pending file write.
struct change {
  std::string path;
  std::optional<std::string> before;  // content when the change was prepared; none if absent
  std::string after;
  bool existed = false;  // decides whether a backup is made and how a rollback undoes it
};

// A point inside a save, handed to a test hook: a test may change files there, make the
// step that follows fail (by returning an error), or stop the process.
struct Step {
  std::string_view phase;  // "prepare", "backup", "write" or "undo"
  std::string_view name;   // what happens next (see the list in files.cpp)
  std::string_view path;   // the file or directory concerned
};
using StepHook = std::function<base::Status(const Step&)>;

// The messages of a failed save.
inline constexpr const char* kBackupDirFailed = "无法创建备份目录";
inline constexpr const char* kBackupFailed = "备份失败，原配置未更改";
inline constexpr const char* kSaveFailed = "配置保存失败；已尝试回滚，原文件备份位于 kestrune-backups";
inline constexpr const char* kNotRegular = "配置目标是链接或特殊文件，已停止";
inline constexpr const char* kCannotCheck = "无法检查配置目标";

// The cause kept inside kSaveFailed when a target no longer holds what was read.
const base::Error& errChangedMeanwhile();

// The backup directory's name for a moment: "20240102-030405.123456789".
std::string backupStamp(int year, int month, int day, int hour, int minute, int second, long nanosecond);

// Creates a new directory in backups named after the time now() tells; a name already
// taken is never shared, the next nanosecond is used instead.
base::Result<std::string> newBackupDir(std::string_view backups, const std::function<platform::LocalTime()>& now);

base::Result<Result> saveChanges(std::string_view codexHome, std::string_view configPath, std::string_view lineName,
                                 const std::vector<change>& changes, const StepHook& hook = {});

// Writes bytes to path by a private temporary file in the same directory and a durable
// rename: the target keeps its old content or gets all of the new.
base::Status atomic(std::string_view path, std::string_view bytes, const StepHook& hook = {},
                    std::string_view phase = "write");

// Succeeds when path is missing or a plain file; a link, directory or device fails.
base::Status regular(std::string_view path);

}  // namespace configwriter
