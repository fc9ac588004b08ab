// A private folder per test below the system's temporary directory, with a Chinese user
// name and a blank in it, and small file helpers that take UTF-8 paths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "platform/file.h"

namespace testing_support {

inline std::filesystem::path native(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline void writeText(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(native(path).parent_path());
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readText(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(native(path), ec));
}

inline bool isDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(native(path), ec));
}

inline void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(native(to).parent_path());
  std::filesystem::copy_file(native(from), native(to), std::filesystem::copy_options::overwrite_existing);
}

// Names in dir that start with prefix.
inline std::vector<std::string> entriesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(native(dir), ec)) {
    std::u8string name = e.path().filename().u8string();
    std::string n(name.begin(), name.end());
    if (n.starts_with(prefix)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A Windows path for a file the build made (the build's paths are the host's).
inline std::string hostToWindows(std::string_view unix_path) {
  std::string out = "Z:";
  for (char c : unix_path) out += c == '/' ? '\\' : c;
  return out;
}

class Scratch {
 public:
  Scratch() {
    auto temp = platform::tempDir();
    EXPECT_TRUE(temp);
    base_ = base::winpath::join({temp.value_or("C:\\windows\\temp"), "kcs-" + std::to_string(std::random_device()())});
    root_ = base::winpath::join({base_, "张三 test"});
    EXPECT_TRUE(platform::makeDirs(root_, 0700));
  }
  ~Scratch() { (void)platform::removeTree(base_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A folder whose name holds a Chinese user name and a blank.
  const std::string& dir() const { return root_; }
  std::string path(std::initializer_list<std::string_view> parts) const { return below(root_, parts); }
  // A folder of plain ASCII (with a blank), for what every code page must be able to hold.
  std::string asciiPath(std::initializer_list<std::string_view> parts) const {
    return below(base::winpath::join({base_, "plain test"}), parts);
  }

 private:
  static std::string below(std::string p, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) p = base::winpath::join({p, part});
    return p;
  }
  std::string base_, root_;
};

}  // namespace testing_support
