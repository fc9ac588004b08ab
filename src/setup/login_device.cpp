#include "setup/login_device.h"

#include <sodium.h>

#include <array>
#include <thread>

#include "base/json.h"
#include "base/winpath.h"
#include "setup/app.h"

namespace setup {
namespace {

base::Error invalid() { return base::Error::make(std::string(kInvalidLoginDevice)); }

// Both failures of finishing the temporary file, the first one kept inspectable.
base::Error joined(const base::Error& first, const base::Error& second) {
  return base::Error::withCause(first.text() + "\n" + second.text(), first);
}

class SystemTempFile final : public TempFile {
 public:
  explicit SystemTempFile(platform::File file) : file_(std::move(file)) {}
  const std::string& path() const override { return file_.path(); }
  base::Status write(std::string_view data) override { return file_.write(data); }
  base::Status close() override { return file_.close(); }

 private:
  platform::File file_;
};

base::Result<std::unique_ptr<TempFile>> createTemp(std::string_view dir, std::string_view prefix) {
  // No sharing at all while it is written: a reader sees "busy", never a partial file.
  platform::File file = TRY(platform::createUnique(dir, prefix, platform::newFile(0600)));
  return std::unique_ptr<TempFile>(new SystemTempFile(std::move(file)));
}

base::Status secureRandom(std::span<std::uint8_t> out) {
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace

const LoginDeviceSystem& systemLoginDevice() {
  static const LoginDeviceSystem sys{
      [](std::string_view path) { return platform::statusOf(path, platform::Follow::no); },
      platform::readFileHead,
      createTemp,
      publishLoginDevice,
      [](std::string_view path) { (void)platform::removeFile(path); },
      secureRandom,
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  return sys;
}

base::Result<std::string> readLoginDevice(std::string_view path, const LoginDeviceSystem& sys) {
  platform::FileStatus st = TRY(sys.status(path));
  if (st.kind != platform::Kind::regular || st.size != kLoginDeviceLength) return base::fail(invalid());
  // One byte more than an identity, so a file that grew since its status still shows.
  std::string content = TRY(sys.read(path, kLoginDeviceLength + 1));
  if (content.size() != kLoginDeviceLength) return base::fail(invalid());
  auto raw = base::json::decodeBase64URL(content);
  if (!raw || raw->size() != kLoginDeviceRandomBytes) return base::fail(invalid());
  return content;
}

base::Result<std::string> awaitLoginDevice(std::string_view path, bool waitMissing, const LoginDeviceSystem& sys) {
  const auto deadline = sys.now() + kLoginDeviceWait;
  for (;;) {
    auto got = readLoginDevice(path, sys);
    if (got || sys.now() > deadline) return got;
    const base::Error& e = got.error();
    if (!e.is(base::kBusy) && !(waitMissing && e.is(base::kNotFound))) return got;
    sys.sleep(kLoginDeviceRetry);
  }
}

base::Status publishLoginDevice(std::string_view temp, std::string_view path) {
  // A busy name is waited for by awaitLoginDevice, which reads the winner's identity.
  return platform::renameNoReplace(temp, path, platform::BusyRetry{.limit = std::chrono::milliseconds(0)});
}

base::Result<std::string> loginDevice(std::string_view root, const LoginDeviceSystem& sys) {
  const std::string path = base::winpath::join({root, kLoginDeviceName});
  auto existing = awaitLoginDevice(path, false, sys);
  if (existing || !existing.error().is(base::kNotFound)) return existing;

  std::array<std::uint8_t, kLoginDeviceRandomBytes> raw{};
  TRY(sys.random(raw));
  const std::string identity = base::json::encodeBase64URL(raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());

  auto temp = TRY(sys.createTemp(root, kLoginDeviceTempPrefix));
  const std::string tempPath = temp->path();
  // The temporary file never outlives this call: it is renamed into place or removed.
  bool published = false;
  struct Cleanup {
    const LoginDeviceSystem& sys;
    const std::string& path;
    const bool& published;
    ~Cleanup() {
      if (!published) sys.remove(path);
    }
  } cleanup{sys, tempPath, published};

  auto wrote = temp->write(identity);
  auto closed = temp->close();
  if (!wrote && !closed) return base::fail(joined(wrote.error(), closed.error()));
  if (!wrote) return base::fail(wrote.error());
  if (!closed) return base::fail(closed.error());

  auto moved = sys.publish(tempPath, path);
  if (moved) {
    published = true;
    return identity;
  }
  // Another copy of the tool published first, or holds its new file open: its identity
  // is the one to use. A rename may report the name taken a moment before the file can
  // be opened, so a missing file is worth waiting for then.
  const bool waitMissing = moved.error().is(base::kNameTaken) || moved.error().is(base::kBusy);
  auto winner = awaitLoginDevice(path, waitMissing, sys);
  if (winner) return winner;
  return base::fail(moved.error());
}

base::Result<toolauth::Client> authorizationClient(const App& app, const LoginDeviceSystem& sys) {
  auto device = loginDevice(app.Root, sys);
  if (!device) return base::fail(base::Error::wrap(kLoginDeviceUnavailable, device.error()));
  toolauth::Client client = toolauth::NewClient(std::string(kAuthorizationClientID));
  client.WithLoginDevice(*device);
  return client;
}

}  // namespace setup
