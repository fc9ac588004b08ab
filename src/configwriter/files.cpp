// The transactional save. Steps a test hook can stand in for, in order:
//   prepare: save                       (Apply, after reading and before saving)
//   backup:  backup-dir                 (before the backup directory is made)
//   backup, write, undo: create, protect, write, flush, close, replace, replaced
//                                       (inside atomic; "replaced" only reports)
//   write:   compare                    (before a target is read again and compared)
//   undo:    undo, remove               (before a written target is put back or removed)
// A hook's error counts as the failure of the step it stands before.
#include "configwriter/files.h"

#include <cstdio>

#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace configwriter {
namespace {


base::Status step(const StepHook& hook, std::string_view phase, std::string_view name, std::string_view path) {
  if (!hook) return {};
  return hook(Step{phase, name, path});
}

// Paths here are Windows paths on Windows and POSIX paths in the host build's tests, so
// both separators count.
size_t lastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

std::string fileNameOf(std::string_view path) {
  size_t sep = lastSeparator(path);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

char separatorOf(std::string_view path) {
  size_t sep = lastSeparator(path);
  return sep == std::string_view::npos ? '\\' : path[sep];
}

std::string stampOf(const platform::LocalTime& t) {
  return backupStamp(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond);
}

base::Result<std::string> makeBackupDir(std::string_view codexHome, const StepHook& hook) {
  const std::string backups = base::winpath::join({codexHome, "kestrune-backups"});
  TRY(step(hook, "backup", "backup-dir", backups));
  const platform::Kind before = TRY(platform::kindOf(backups, platform::Follow::no));
  TRY(platform::makeDirs(backups, platform::kPrivateDirMode));
  // A link here would put copies of the key wherever someone else pointed it.
  if (TRY(platform::kindOf(backups, platform::Follow::no)) != platform::Kind::directory)
    return base::fail(std::string(kNotRegular));
  if (before == platform::Kind::missing) TRY(platform::protectOwnerOnly(backups));
  std::string dir = TRY(newBackupDir(backups, platform::localTimeNow));
  TRY(platform::protectOwnerOnly(dir));
  return dir;
}

// Whether the target still holds what was read when the change was prepared; a missing
// file reads as empty.
base::Status unchangedSince(const change& c) {
  auto now = TRY(platform::readFileIfPresent(c.path));
  if (now.value_or("") != c.before.value_or(""))
    return base::fail(base::Error::withCause(c.path + " 在读取后已被其他程序修改", errChangedMeanwhile()));
  return {};
}

// A save's failure in its own words; when the disk ran out, followed by the disk and the
// room the step needed.
base::Error failure(std::string_view text, const base::Error& cause, std::string_view path, uint64_t needed) {
  std::string out(text);
  if (auto full = platform::diskFullText(cause, path, needed)) out += "。" + *full;
  return base::Error::withCause(std::move(out), cause);
}

void undo(const change& c, const StepHook& hook) {
  // Failures here cannot be helped: the backup directory still holds what was there.
  if (!step(hook, "undo", "undo", c.path)) return;
  if (c.existed) {
    (void)atomic(c.path, c.before.value_or(""), hook, "undo");
  } else if (step(hook, "undo", "remove", c.path)) {
    (void)platform::removeFile(c.path);
  }
}

}  // namespace

const base::Error& errChangedMeanwhile() {
  static const base::Error e = base::Error::make("配置文件在读取后已被其他程序修改");
  return e;
}

std::string backupStamp(int year, int month, int day, int hour, int minute, int second, long nanosecond) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%09ld", year, month, day, hour, minute, second,
                nanosecond);
  return buf;
}

base::Result<std::string> newBackupDir(std::string_view backups, const std::function<platform::LocalTime()>& now) {
  platform::LocalTime t = now();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string dir = std::string(backups) + separatorOf(backups) + stampOf(t);
    base::Status made = platform::createDirectory(dir, platform::kPrivateDirMode);
    if (made) return dir;
    if (!made.error().is(base::kNameTaken)) return base::fail(made.error());
    // The name is taken: a save in the same instant, or a clock coarser than it claims.
    // Sharing the directory would let one save's backups overwrite the other's, so the
    // next free nanosecond names this one.
    platform::LocalTime later = now();
    if (stampOf(later) > stampOf(t)) {
      t = later;
    } else if (t.nanosecond < 999999999) {
      ++t.nanosecond;
    }
  }
  return base::fail("无法为备份目录取得新的名称");
}

base::Status regular(std::string_view path) {
  auto kind = platform::kindOf(path, platform::Follow::no);
  if (!kind) return base::fail(base::Error::withCause(kCannotCheck, kind.error()));
  switch (*kind) {
    case platform::Kind::missing:
    case platform::Kind::regular:
      return {};
    default:
      return base::fail(std::string(kNotRegular));
  }
}

base::Status atomic(std::string_view path, std::string_view bytes, const StepHook& hook, std::string_view phase) {
  TRY(regular(path));
  platform::WriteOptions options;
  options.tempPrefix = ".kestrune-write-";
  options.ownerOnly = true;
  options.hook = [&](std::string_view name) { return step(hook, phase, name, path); };
  return platform::writeAtomically(path, bytes, options);
}

base::Result<Result> saveChanges(std::string_view codexHome, std::string_view configPath, std::string_view lineName,
                                 const std::vector<change>& changes, const StepHook& hook) {
  auto dir = makeBackupDir(codexHome, hook);
  if (!dir) {
    uint64_t all = 0;  // the backups and the new content: what this save writes
    for (const change& c : changes) all += (c.existed ? c.before.value_or("").size() : 0) + c.after.size();
    return base::fail(failure(kBackupDirFailed, dir.error(), codexHome, all));
  }

  for (const change& c : changes) {
    if (!c.existed) continue;
    const std::string copy = *dir + separatorOf(*dir) + fileNameOf(c.path);
    if (auto s = atomic(copy, c.before.value_or(""), hook, "backup"); !s)
      return base::fail(failure(kBackupFailed, s.error(), copy, c.before.value_or("").size()));
  }

  for (size_t i = 0; i < changes.size(); ++i) {
    const change& c = changes[i];
    base::Status done = step(hook, "write", "compare", c.path);
    if (done) done = unchangedSince(c);
    if (done) done = atomic(c.path, c.after, hook, "write");
    if (!done) {
      // The failed change never replaced its target; only the ones before it did.
      for (size_t j = i; j-- > 0;) undo(changes[j], hook);
      return base::fail(failure(kSaveFailed, done.error(), c.path, c.after.size()));
    }
  }
  return Result{std::string(lineName), std::string(configPath), *dir};
}

}  // namespace configwriter
