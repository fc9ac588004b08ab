#include "runtime/download.h"

#include <algorithm>
#include <memory>

#include "base/canceled.h"
#include "base/task.h"
#include "edgeclient/download.h"
#include "edgeclient/save.h"
#include "edgeclient/sha256.h"
#include "kcs_version.h"
#include "platform/file.h"
#include "runtime/phases.h"
#include "runtime/download_view.h"

namespace setup {
namespace {

namespace http = edgeclient::http;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeading = "↓  正在下载 Codex CLI";
constexpr std::string_view kNotSaved = "安装包下载或校验失败: ";
constexpr std::string_view kVerified = "✓  完整性校验通过，正在准备安装";

// Writes a line end when it goes out of scope (on a terminal only).
struct LineEndOnReturn {
  const ui::UI& w;
  bool terminal;
  ~LineEndOnReturn() {
    if (terminal) w.write("\n");
  }
};

// Why saving failed, in the user's words. The download code speaks in fixed English
// sentences; file errors already carry the system's reason with its code.
std::string savingReason(const base::Error& e) {
  if (e.is(base::errCanceled())) return e.text();
  if (e.is(edgeclient::kKeptVerified)) {
    std::string text = "安装包已下载并通过校验，但无法放到安装位置，下次重试时将直接使用它";
    if (auto system = e.cause()) text += "（" + system->text() + "）";
    return text;
  }
  if (e.is(edgeclient::errWrongSource())) return "两条下载线路送来的完整安装包都与发布的 SHA-256 不一致";
  if (e.is(edgeclient::errNotSaved())) return "所有下载线路都未能完成下载和校验";
  if (e.is(edgeclient::errBadArtifact())) return "安装包缺少经过核准的下载地址、大小或 SHA-256";
  if (e.is(edgeclient::errOtherInstaller())) return "下载线路指向了另一个安装包";
  if (e.is(base::Context::deadlineError())) return "本次下载超过了时限";
  if (e.is(base::kWin32Error) || e.is(base::kErrno)) return e.text();
  return "下载未能完成";
}

}  // namespace

base::Result<size_t> idleReader::read(char* buf, size_t n) {
  auto r = wrapped_.read(buf, n);
  if (r && *r > 0) {
    std::lock_guard lock(mu_);
    last_ = Clock::now();
    bytes_ += static_cast<int64_t>(*r);
  }
  return r;
}

std::pair<idleReader::Clock::time_point, int64_t> idleReader::activity() const {
  std::lock_guard lock(mu_);
  return {last_, bytes_};
}

base::Result<std::string> fileHash(const std::string& path) {
  platform::File f = TRY(platform::File::open(path));
  edgeclient::FileDigest d = TRY(edgeclient::hashStream([&](char* b, size_t n) { return f.read(b, n); }));
  return d.hex;
}

std::vector<downloadRoute> showDownloadProbe(const ui::UI& w, const std::function<std::vector<downloadRoute>()>& probe,
                                             const edgeclient::Config& cfg) {
  base::Task<std::vector<downloadRoute>> task(base::Context::background(),
                                              [probe](const base::Context&) { return probe(); });
  downloadLine(w, downloadProbeFrame(0) + "  正在智能检测下载线路", "36", false);
  const bool terminal = ui::outputTerminal(w.out.get());
  int count = 0;
  for (;;) {
    if (auto r = task.results().takeFor(cfg.timing.spinnerFrame)) return std::move(*r);
    if (terminal) {
      ++count;
      downloadLine(w, downloadProbeFrame(count) + "  正在智能检测下载线路", "36", false);
    }
  }
}

base::Status download(const base::Context& ctx, const std::string& destination, const ui::UI& w, const Asset& pkg,
                      const edgeclient::Config& cfg) {
  auto parsed = edgeclient::parseURL(pkg.URL);
  if (!parsed) return base::fail("下载地址无效");
  const edgeclient::URL& u = *parsed;
  const bool routeWay = u.scheme == "https" &&
                        (u.host == cfg.hosts.site || u.host == cfg.hosts.download || u.host == cfg.hosts.direct) &&
                        u.path.starts_with(edgeclient::kInstallerPrefix);
  if (!routeWay) return downloadOne(ctx, destination, w, pkg, cfg);

  const edgeclient::Artifact artifact{pkg.URL, pkg.Size, pkg.SHA256};
  // A partial file already complete (saved and verified before, but not yet moved into
  // place) needs no route at all. One partly held is continued after quick probes only:
  // measuring every host with megabyte samples on each attempt would cost a slow line
  // more than the rest of the file may.
  const int64_t held = edgeclient::heldBytes(destination, artifact);
  const bool complete = held == pkg.Size;
  const auto probeStart = Clock::now();
  std::vector<downloadRoute> routes = complete ? std::vector<downloadRoute>{{u.origin(), 0}} : showDownloadProbe(
      w,
      [&] {
        std::vector<downloadRoute> out;
        auto order = edgeclient::DownloadOrder(ctx, nullptr, artifact, held == 0, cfg);
        if (!order) {
          out.push_back({u.origin(), 0});
          return out;
        }
        for (const std::string& url : *order)
          if (auto p = edgeclient::parseURL(url)) out.push_back({p->origin(), 0});
        return out;
      },
      cfg);
  phases::add("probe", Clock::now() - probeStart);
  std::vector<std::string> urls;
  for (const downloadRoute& r : routes) urls.push_back(r.Origin + u.requestTarget());

  downloadLine(w, kHeading, "0", true);
  const auto start = Clock::now();
  // The bytes held from an earlier attempt came at another time: the speed counts from
  // them, or from zero once the download had to start over.
  int64_t from = held;
  edgeclient::SaveTimes times;
  auto saved = edgeclient::SaveArtifact(
      ctx, nullptr, artifact, urls, destination,
      [&](int64_t offset) {
        from = std::min(from, offset);
        downloadProgress(w, offset, pkg.Size, Clock::now() - start, offset - from);
      },
      cfg, &times);
  const auto end = Clock::now();
  if (times.digestKnown >= start) {
    phases::add("transfer", times.lastByte - start);
    phases::add("verify", times.digestKnown - times.lastByte);
    phases::add("save", end - times.digestKnown);
  } else {
    phases::add("transfer", end - start);
  }
  // The progress line is rewritten in place on a terminal: it is ended whichever way the
  // download went, so that what comes next starts on a line of its own.
  if (ui::outputTerminal(w.out.get())) w.write("\n");
  if (!saved) {
    std::string reason = savingReason(saved.error());
    // The disk ran out: the bytes that arrived stay for the next attempt, so what is
    // missing is the rest of the package.
    if (auto full = platform::diskFullText(saved.error(), destination,
                                           static_cast<uint64_t>(std::max<int64_t>(
                                               0, pkg.Size - edgeclient::heldBytes(destination, artifact)))))
      reason = *full;
    return base::fail(base::Error::withCause(std::string(kNotSaved) + reason, saved.error()));
  }
  downloadLine(w, kVerified, "32", true);
  return {};
}

base::Status downloadOne(const base::Context& ctx, const std::string& destination, const ui::UI& w, const Asset& pkg,
                         const edgeclient::Config& cfg) {
  const base::Context attempt = ctx.withCancel();
  struct CancelOnReturn {
    const base::Context& c;
    ~CancelOnReturn() { c.cancel(); }
  } cancelOnReturn{attempt};

  // A transport of its own, whose connections go when this attempt does.
  http::Client client;
  client.transport = cfg.defaultTransport().withOwnConnections();
  client.transport.connectTimeout = std::chrono::seconds(30);
  client.transport.responseHeaderTimeout = std::chrono::seconds(30);
  client.redirects = http::Redirects::kHttpsUpToFive;
  struct CloseIdle {
    const http::Transport& t;
    ~CloseIdle() { t.closeIdleConnections(); }
  } closeIdle{client.transport};

  if (!edgeclient::parseURL(pkg.URL)) return base::fail("下载地址无效");
  http::Request req;
  req.url = pkg.URL;
  req.ctx = attempt;
  req.headers.set("User-Agent", "Kestrune-Codex-Setup/" KCS_VERSION);

  w.paragraph(kHeading, "0");
  const bool terminal = ui::outputTerminal(w.out.get());
  LineEndOnReturn lineEnd{w, terminal};

  auto resp = client.send(req);
  if (!resp) return base::fail(base::Error::withCause("连接下载地址失败，请检查网络", resp.error()));
  if (resp->status != 200)
    return base::fail(base::Error::withCode("下载服务返回 HTTP " + std::to_string(resp->status), resp->status,
                                            base::kHttpStatus));
  if (resp->contentLength > 0 && resp->contentLength != pkg.Size) return base::fail("安装包大小与发布记录不一致");

  const std::string partial = destination + ".partial";
  auto created = platform::File::open(partial, platform::kCreateReadWrite);
  if (!created) return base::fail(base::Error::withCause("无法创建下载文件，请检查目录权限和磁盘空间", created.error()));
  platform::File file = std::move(*created);
  bool complete = false;
  struct RemoveUnlessComplete {
    platform::File& f;
    const std::string& path;
    const bool& complete;
    ~RemoveUnlessComplete() {
      (void)f.close();
      if (!complete) (void)platform::removeFile(path);
    }
  } cleanup{file, partial, complete};

  idleReader body(*resp->body);
  const auto start = Clock::now();
  downloadProgress(w, 0, pkg.Size, std::chrono::nanoseconds(0));

  // The progress task: draws every tick while the copy runs, and ends the attempt when
  // no data has come for too long. During the copy only it writes to the terminal.
  const base::Context stop = base::Context::background().withCancel();
  base::Task<bool> progress(stop, [&](const base::Context& tctx) {
    while (tctx.wait(cfg.timing.directTick)) {
      auto [last, bytes] = body.activity();
      downloadProgress(w, bytes, pkg.Size, Clock::now() - start);
      if (Clock::now() - last > cfg.timing.directIdle) {
        attempt.cancel(base::Error::make("download went silent"));
        return false;
      }
    }
    return true;
  });

  edgeclient::Sha256 hasher;
  auto buf = std::make_unique<char[]>(edgeclient::kCopyBuffer);
  const int64_t limit = pkg.Size + 1;  // one byte too many is noticed, more is not read
  int64_t copied = 0;
  std::optional<base::Error> copyError;
  while (copied < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(edgeclient::kCopyBuffer), limit - copied));
    auto n = body.read(buf.get(), want);
    if (!n) {
      copyError = n.error();
      break;
    }
    if (*n == 0) break;
    if (auto wr = file.write(buf.get(), *n); !wr) {
      copyError = wr.error();
      break;
    }
    hasher.update(buf.get(), *n);
    copied += static_cast<int64_t>(*n);
  }
  stop.cancel();
  (void)progress.wait();

  constexpr std::string_view kIncomplete = "下载中断或文件不完整，可重新下载";
  if (copyError) return base::fail(base::Error::withCause(std::string(kIncomplete), *copyError));
  if (copied != pkg.Size) return base::fail(std::string(kIncomplete));
  if (hasher.hexDigest() != pkg.SHA256) return base::fail("安装包校验失败，不会安装该文件");
  TRY(file.close());
  // Verified data is kept even when the move fails.
  complete = true;
  TRY(platform::replaceFile(partial, destination, {.ctx = ctx}));

  downloadProgress(w, copied, pkg.Size, Clock::now() - start);
  if (terminal) w.write("\n");
  downloadLine(w, kVerified, "32", true);
  return {};
}

}  // namespace setup
