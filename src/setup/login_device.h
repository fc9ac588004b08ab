// This computer's login device identity: a random value created once per data root and
// sent with every sign-in, so that the service can tell which computer asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"
#include "toolauth/auth.h"

namespace setup {

inline constexpr std::string_view kLoginDeviceName = "login-device";
// Temporary files of a creation in progress carry this prefix and a random suffix.
inline constexpr std::string_view kLoginDeviceTempPrefix = ".login-device-";
// 32 random bytes in unpadded base64url are 43 characters.
inline constexpr size_t kLoginDeviceRandomBytes = 32;
inline constexpr size_t kLoginDeviceLength = 43;
// How long a reader waits for a file another copy of the tool holds open or is about to
// publish, and how often it looks again.
inline constexpr std::chrono::milliseconds kLoginDeviceWait{350};
inline constexpr std::chrono::milliseconds kLoginDeviceRetry{15};

inline constexpr std::string_view kInvalidLoginDevice = "本机登录设备标识无效";
inline constexpr std::string_view kLoginDeviceUnavailable = "无法读取或保存本机登录设备标识";
// The client id the wizard signs in as.
inline constexpr std::string_view kAuthorizationClientID = "codex-cli";

// A temporary file being written: the system's is a platform::File that nobody else
// may open until it is closed; tests put in files that fail where they choose.
class TempFile {
 public:
  virtual ~TempFile() = default;
  virtual const std::string& path() const = 0;
  virtual base::Status write(std::string_view data) = 0;
  // Closing again does nothing.
  virtual base::Status close() = 0;
};

// What the identity code asks of the system. The program uses systemLoginDevice();
// tests replace parts to reach the failures a real file system rarely shows.
struct LoginDeviceSystem {
  std::function<base::Result<platform::FileStatus>(std::string_view path)> status;
  std::function<base::Result<std::string>(std::string_view path, size_t limit)> read;
  std::function<base::Result<std::unique_ptr<TempFile>>(std::string_view dir, std::string_view prefix)>
      createTemp;
  std::function<base::Status(std::string_view temp, std::string_view path)> publish;
  std::function<void(std::string_view path)> remove;  // errors ignored
  std::function<base::Status(std::span<std::uint8_t> out)> random;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
const LoginDeviceSystem& systemLoginDevice();

// The identity stored at path: the status query's error (a missing file, say) and a
// read error come back unchanged; a file that is not a regular file of exactly 43
// bytes of strict unpadded base64url for 32 bytes gives kInvalidLoginDevice.
base::Result<std::string> readLoginDevice(std::string_view path, const LoginDeviceSystem& sys = systemLoginDevice());

// readLoginDevice, tried again every kLoginDeviceRetry for up to kLoginDeviceWait while
// the file is busy, or missing when waitMissing is set; otherwise the last error.
base::Result<std::string> awaitLoginDevice(std::string_view path, bool waitMissing,
                                           const LoginDeviceSystem& sys = systemLoginDevice());

// Renames the finished temporary file to the identity's name; fails, replacing
// nothing, when a file of that name exists already.
base::Status publishLoginDevice(std::string_view temp, std::string_view path);

// The identity of the data root, created when there is none. Copies of the tool that
// create it at the same time all end with the one that was published first. An invalid
// or unreadable file is reported, never replaced.
base::Result<std::string> loginDevice(std::string_view root, const LoginDeviceSystem& sys = systemLoginDevice());

struct App;

// A new authorization client for one sign-in attempt, carrying this computer's login
// device identity (created on first use). Any failure of the identity gives
// kLoginDeviceUnavailable; its cause stays behind the text.
base::Result<toolauth::Client> authorizationClient(const App& app,
                                                   const LoginDeviceSystem& sys = systemLoginDevice());

}  // namespace setup
