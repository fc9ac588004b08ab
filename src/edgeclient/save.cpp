#include "edgeclient/save.h"

#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "edgeclient/sha256.h"
#include "platform/device_file.h"
#include "platform/secure_file.h"

namespace edgeclient {
namespace {

using Clock = std::chrono::steady_clock;

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool hex32(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Cancels a context when it has been left alone too long. Each reset() grants a new
// period from now; the timer's thread only ever cancels, so a late firing costs nothing
// but the attempt it was meant to end.
class IdleTimer {
 public:
  IdleTimer(base::Context target, Millis period) : target_(std::move(target)), due_(Clock::now() + period) {
    thread_ = std::thread([this] { run(); });
  }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;
  ~IdleTimer() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void reset(Millis period) {
    std::lock_guard lock(mu_);
    due_ = Clock::now() + period;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopped_) return;
      if (Clock::now() >= due_) {
        lock.unlock();
        target_.cancel(base::Error::make("download route went silent"));
        return;
      }
      auto due = due_;
      cv_.wait_until(lock, due);
    }
  }

  base::Context target_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point due_;
  bool stopped_ = false;
  std::thread thread_;
};

std::string directoryOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  if (sep == 0) return path.substr(0, 1);
  if (sep == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}

std::string joinName(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  // Keep the destination's own separator style.
  return dir + (dir.find('\\') != std::string::npos ? "\\" : "/") + name;
}

// A new file of the temporary name pattern in dir; names already taken are skipped.
base::Result<platform::File> createTemp(const std::string& dir) {
  for (int attempt = 0;; ++attempt) {
    std::string name = std::string(kTempPrefix) + std::to_string(randombytes_random()) + std::string(kTempSuffix);
    auto f = platform::File::open(joinName(dir, name), platform::kCreateReadWrite);
    if (f) return f;
    if (!f.error().is(base::kNameTaken) || attempt >= 10000) return base::fail(f.error());
  }
}

// Closes and removes the temporary file on every way out, unless it holds verified data.
struct TempGuard {
  platform::File* file;
  std::string path;
  bool keep = false;
  ~TempGuard() {
    (void)file->close();
    if (!keep) (void)platform::removeFile(path);
  }
};

}  // namespace

std::optional<int64_t> usableAnswer(const SaveAnswer& a, int64_t offset, int64_t size) {
  std::string type = lowerASCII(a.contentType.value_or(""));
  if (type.find("html") != std::string::npos || type.find("json") != std::string::npos) return std::nullopt;
  if (a.contentEncoding && *a.contentEncoding != "identity") return std::nullopt;
  if (a.status != 200 && a.status != 206) return std::nullopt;
  int64_t start = 0;
  if (a.status == 206) {
    const std::string want =
        "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    if (a.contentRange != want) return std::nullopt;
    start = offset;
  }
  if (a.contentLength >= 0 && a.contentLength != size - start) return std::nullopt;
  return start;
}

base::Result<int64_t> appendArtifact(const base::Context& ctx, const http::Client& client, platform::File& file,
                                     const std::string& route, int64_t offset, int64_t size,
                                     const Progress& progress, const Timing& timing) {
  const base::Context attempt = ctx.withCancel();
  struct CancelOnReturn {
    const base::Context& c;
    ~CancelOnReturn() { c.cancel(); }
  } cancelOnReturn{attempt};
  // The route has this long to answer at all.
  IdleTimer idle(attempt, timing.answer);

  http::Request req;
  req.url = route;
  req.ctx = attempt;
  req.headers.set("Accept-Encoding", "identity");
  if (offset > 0) req.headers.set("Range", "bytes=" + std::to_string(offset) + "-");
  auto resp = client.send(req);
  if (!resp) return offset;  // unreachable, slow or cancelled: the next route goes on from here
  // Then it may stay silent this long between pieces.
  idle.reset(timing.idle);

  SaveAnswer a{resp->status, resp->headers.get("Content-Range"), resp->headers.get("Content-Type"),
               resp->headers.get("Content-Encoding"), resp->contentLength};
  auto start = usableAnswer(a, offset, size);
  if (!start) return offset;

  // A whole-file answer to a range request starts the file again from byte zero.
  TRY(file.truncate(*start));
  TRY(file.seek(*start));

  auto buf = std::make_unique<char[]>(kCopyBuffer);
  int64_t position = *start;
  auto lastReport = Clock::now();
  while (position < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kCopyBuffer), size - position));
    auto n = resp->body->read(buf.get(), want);
    if (!n || *n == 0) break;  // the route failed or ended; what it gave is kept
    idle.reset(timing.idle);
    if (auto w = file.write(buf.get(), *n); !w) return base::fail(w.error());
    position += static_cast<int64_t>(*n);
    if (progress) {
      auto now = Clock::now();
      if (position == size || now - lastReport >= timing.progressEvery) {
        progress(position);
        lastReport = now;
      }
    }
  }
  return position;
}

base::Result<bool> verifiedDigest(platform::File& file, const Artifact& artifact) {
  TRY(file.seek(0));
  FileDigest d = TRY(hashStream([&](char* b, size_t n) { return file.read(b, n); }, 256 * 1024));
  return d.bytes == artifact.Size && d.hex == lowerASCII(artifact.SHA256);
}

base::Status SaveArtifact(const base::Context& ctx, const http::Transport* transport, const Artifact& artifact,
                          const std::vector<std::string>& routes, const std::string& destination,
                          const Progress& progress, const Config& cfg) {
  auto parsed = publicArtifact(artifact.URL, cfg.hosts);
  if (!parsed || artifact.Size < 1 || artifact.Size > kMaxArtifact || !hex32(artifact.SHA256))
    return base::fail("cannot save an installer without its approved URL, size and SHA-256");
  const std::string target = parsed->requestTarget();
  for (const std::string& r : routes) {
    auto u = publicArtifact(r, cfg.hosts);
    if (!u || u->requestTarget() != target) return base::fail("download route points at a different installer");
  }

  platform::File file = TRY(createTemp(directoryOf(destination)));
  TempGuard guard{&file, file.path()};

  const http::Client client = publicHTTP(transport, cfg);
  int64_t offset = 0;
  for (const std::string& route : routes) {
    if (ctx.done()) return base::fail(*ctx.err());
    offset = TRY(appendArtifact(ctx.withTimeout(cfg.timing.perRoute), client, file, route, offset, artifact.Size,
                                progress, cfg.timing));
    if (offset < artifact.Size) continue;  // the next route continues from here
    if (TRY(verifiedDigest(file, artifact))) {
      TRY(file.sync());
      TRY(file.close());
      // Verified data is never deleted because the move failed.
      guard.keep = true;
      return platform::replaceFile(guard.path, destination, {.ctx = ctx});
    }
    // Complete but wrong: the next route starts over.
    TRY(file.truncate(0));
    offset = 0;
  }
  if (ctx.done()) return base::fail(*ctx.err());
  return base::fail("installer could not be downloaded and verified on any route");
}

}  // namespace edgeclient
