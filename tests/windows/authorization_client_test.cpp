// The authorization client of one sign-in attempt: made with this computer's login
// device identity from the data root, or refused when that identity is unusable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "setup/app.h"
#include "setup/login_device.h"

namespace {

namespace fs = std::filesystem;

class TempRoot {
 public:
  TempRoot() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("kcs-authclient-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  fs::path file() const { return path_ / "login-device"; }

 private:
  fs::path path_;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AuthorizationClient, CarriesTheIdentityOfTheDataRoot) {
  TempRoot root;
  setup::App app;
  app.Root = root.str();
  auto first = setup::authorizationClient(app);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->clientID, "codex-cli");
  EXPECT_EQ(first->loginDevice.size(), 43u);
  EXPECT_EQ(first->loginDevice, readAll(root.file()));
  // A fresh client per attempt, the same identity.
  auto second = setup::authorizationClient(app);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->loginDevice, first->loginDevice);
}

TEST(AuthorizationClient, AnUnusableIdentityFailsWithOneMessage) {
  TempRoot root;
  {
    std::ofstream out(root.file(), std::ios::binary);
    out << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n";  // the line break makes it 44 bytes
  }
  setup::App app;
  app.Root = root.str();
  auto c = setup::authorizationClient(app);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "无法读取或保存本机登录设备标识");
  ASSERT_TRUE(c.error().cause());
  EXPECT_EQ(c.error().cause()->text(), "本机登录设备标识无效");
  // The file is reported, never replaced.
  EXPECT_EQ(readAll(root.file()).size(), 44u);
}

}  // namespace
