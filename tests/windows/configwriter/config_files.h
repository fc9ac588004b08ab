// A Codex home of its own for each configuration test, and the checks the tests share:
// file contents, leftovers, backups and access lists.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "configwriter/engine.h"
#include "support/dirlink.h"
#include "support/access_list.h"
#include "platform/file.h"
#include "platform/wide.h"

namespace testing_support {

using base::winpath::join;

// The names in dir (not "." or ".."), sorted.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(platform::widen(dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring_view name = fd.cFileName;
    if (name != L"." && name != L"..") out.push_back(platform::narrow(name));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::optional<std::string> contents(const std::string& path) {
  auto r = platform::readFileIfPresent(path);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : std::nullopt;
}

// Writes a file the way another program would: no access list of our own, so it takes
// whatever the folder passes on.
inline void writePlain(const std::string& path, std::string_view bytes) {
  HANDLE h = ::CreateFileW(platform::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
  ::CloseHandle(h);
}

// Whether this system keeps the access lists it is given. Wine does not: it answers with
// a list made from the file's POSIX mode (the system, the owner, and everyone when others
// may read or write), so there the check can only be that nobody else has access.
inline bool accessListsKept() {
  static const bool kept = [] {
    auto temp = platform::tempDir();
    if (!temp) return false;
    const std::string probe = join({*temp, "kcs-acl-probe-" + std::to_string(::GetCurrentProcessId())});
    HANDLE h = ::CreateFileW(platform::widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    bool same = false;
    if (platform::protectOwnerOnly(probe)) {
      auto want = testing_support::ownerOnlyAccessList();
      auto got = testing_support::readAccessList(probe);
      same = want && got && got->isProtected && got->entries.size() == want->entries.size();
    }
    (void)platform::removeFile(probe);
    std::printf("  (access lists: %s)\n", same ? "kept by this system, checked entry by entry"
                                                : "not kept by this system; checked that nobody else has access");
    return same;
  }();
  return kept;
}

// What is wrong with a file's access list, or "" when it is the owner-only one: full
// access for the local system account, the administrators and this user, nothing for
// anyone else, nothing inherited, and (where the system keeps lists) protected with
// exactly those three entries.
inline std::string privacyProblem(const std::string& path) {
  auto acl = testing_support::readAccessList(path);
  if (!acl) return acl.error().text();
  if (!acl->present) return "no access list";
  auto me = platform::currentUserSid();
  if (!me) return me.error().text();
  const std::multiset<std::string> owner_only{"S-1-5-18", "S-1-5-32-544", *me};
  std::multiset<std::string> sids;
  for (const auto& e : acl->entries) {
    if (!e.allow) return "an entry that is not an allow entry";
    if (!owner_only.count(e.sid)) return "access for " + e.sid;
    if (e.mask != testing_support::kFullFileAccess) return "an entry with rights " + std::to_string(e.mask);
    if (e.flags & testing_support::kInheritedEntry) return "an inherited entry";
    sids.insert(e.sid);
  }
  if (!sids.count(*me)) return "no access for the user";
  if (accessListsKept()) {
    if (!acl->isProtected) return "access list not protected";
    if (sids != owner_only) return std::to_string(acl->entries.size()) + " access entries";
  }
  return "";
}

inline bool sameAccess(const testing_support::AccessList& a, const testing_support::AccessList& b) {
  if (a.present != b.present || a.isProtected != b.isProtected || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto &x = a.entries[i], &y = b.entries[i];
    if (x.allow != y.allow || x.mask != y.mask || x.flags != y.flags || x.sid != y.sid) return false;
  }
  return true;
}

inline bool isStamp(const std::string& name) {
  static const std::regex stamp(R"(^[0-9]{8}-[0-9]{6}\.[0-9]{9}$)");
  return std::regex_match(name, stamp);
}

// A fresh Codex home below the system's temporary directory, with a Chinese name on the
// way; removed afterwards.
class CodexHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::tempDir();
    ASSERT_TRUE(temp) << temp.error().text();
    base_ = join({*temp, "kcs-config-" + std::to_string(std::random_device()())});
    home_ = join({base_, "用户 张三", "codex-home"});
  }
  void TearDown() override {
    for (const std::string& link : links_) (void)platform::removeDirectoryLink(link);
    (void)platform::removeTree(base_);
  }

  std::string config() const { return join({home_, "config.toml"}); }
  std::string line() const { return join({home_, "kestrune-custom.config.toml"}); }
  std::string backups() const { return join({home_, "kestrune-backups"}); }

  configwriter::Request full(std::string model = "gpt-5-codex", std::string sandbox = "workspace-write",
                             std::string approval = "ask") const {
    return configwriter::Request{home_, "https://api.kestrune.test", "sk-test-12345678", std::move(model),
                                 "configure", {std::move(sandbox), std::move(approval)}};
  }
  configwriter::Request permissions(std::string sandbox, std::string approval) const {
    return configwriter::Request{home_, "", "", "", "permissions", {std::move(sandbox), std::move(approval)}};
  }

  // Files whose names start like the save's temporary files, anywhere in the home.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::vector<std::string> dirs{home_};
    for (const std::string& stamp : entries(backups())) dirs.push_back(join({backups(), stamp}));
    for (const std::string& dir : dirs) {
      for (const std::string& name : entries(dir)) {
        if (name.starts_with(".kestrune-write-")) found.push_back(join({dir, name}));
      }
    }
    return found;
  }

  std::string base_;
  std::string home_;
  std::vector<std::string> links_;
};

}  // namespace testing_support
