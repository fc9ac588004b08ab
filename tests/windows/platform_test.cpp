// The Win32 services under the core, against the real system (run under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "platform/wide.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/handles_win32.h"
#include "platform/terminal.h"

namespace {

// The Windows call for reading a variable returns length 0 both for an empty value and for a
// missing one, and only the last error tells them apart. Here the empty value must come back as a
// present, empty string.
TEST(Win32Env, EmptyValueIsSetAndDistinctFromMissing) {
  ASSERT_TRUE(platform::setEnv("KCS_TEST_变量", ""));
  auto v = platform::getEnv("KCS_TEST_变量");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "");
  ASSERT_TRUE(platform::setEnv("KCS_TEST_变量", "张三 C:\\路径"));
  EXPECT_EQ(platform::getEnv("KCS_TEST_变量"), "张三 C:\\路径");
  ASSERT_TRUE(platform::unsetEnv("KCS_TEST_变量"));
  EXPECT_FALSE(platform::getEnv("KCS_TEST_变量"));
}

TEST(Win32Env, UserFoldersFollowTheSessionVariables) {
  // These are kept as optionals, so that a variable missing at the start can be told from an empty
  // one at the end.
  auto saved_profile = platform::getEnv("USERPROFILE");
  auto saved_appdata = platform::getEnv("APPDATA");
  // The folders need not exist, since only the returned text is compared.
  ASSERT_TRUE(platform::setEnv("USERPROFILE", "C:\\users\\张三"));
  ASSERT_TRUE(platform::setEnv("APPDATA", "C:\\users\\张三\\AppData\\Roaming"));
  EXPECT_EQ(platform::userHomeDir().value_or(""), "C:\\users\\张三");
  EXPECT_EQ(platform::userConfigDir().value_or(""), "C:\\users\\张三\\AppData\\Roaming");
  // Without the variables the shell's known folders still answer.
  ASSERT_TRUE(platform::unsetEnv("USERPROFILE"));
  ASSERT_TRUE(platform::unsetEnv("APPDATA"));
  auto home = platform::userHomeDir();
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_FALSE(home->empty());
  auto config = platform::userConfigDir();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_NE(*config, *home);
  // A variable that was not set before needs no action, because it was unset above.
  if (saved_profile) (void)platform::setEnv("USERPROFILE", *saved_profile);
  if (saved_appdata) (void)platform::setEnv("APPDATA", *saved_appdata);
}

TEST(Win32Files, PathExistsSeesFilesAndDirectoriesWithChineseNames) {
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
  // GetTempPathW ends its result with a backslash, so the name follows directly. The process id
  // keeps runs at the same time apart, and the first check relies on the name being unused.
  std::string dir = platform::narrow(tmp) + "kcs-测试-" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(platform::pathExists(dir));
  ASSERT_TRUE(CreateDirectoryW(platform::widen(dir).c_str(), nullptr));
  EXPECT_TRUE(platform::pathExists(dir));
  std::string file = dir + "\\配置.json";
  HANDLE h = CreateFileW(platform::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(platform::pathExists(file));
  // The file goes first, because RemoveDirectoryW only removes an empty folder.
  DeleteFileW(platform::widen(file).c_str());
  RemoveDirectoryW(platform::widen(dir).c_str());
}

TEST(Win32Terminal, RedirectedOutputGetsUtf8BytesAndNoConsoleMode) {
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
  std::wstring path = std::wstring(tmp) + L"kcs-out-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  // Read access is needed as well, because the text is read back through this same handle; share
  // mode 0 would refuse a second open.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto f = platform::termFileFromHandle(h);
  EXPECT_FALSE(f->consoleMode());
  EXPECT_FALSE(f->windowSize());
  ASSERT_TRUE(f->write("未完成：启动参数无效\n"));
  // The write moved the handle's file position to the end, so without going back the read would
  // return nothing.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  // The expected text takes 31 bytes in UTF-8, ten characters of 3 bytes and the line break, so 64
  // leaves room for unwanted extra bytes to show.
  char buf[64] = {};
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  DeleteFileW(path.c_str());
  EXPECT_EQ(std::string(buf, got), "未完成：启动参数无效\n");
}

}  // namespace
