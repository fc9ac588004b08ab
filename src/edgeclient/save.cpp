#include "edgeclient/save.h"

#include <sodium.h>

#include <condition_variable>
#include <set>
#include <memory>
#include <mutex>
#include <thread>

#include "base/canceled.h"
#include "base/strings.h"
#include "base/winpath.h"
#include "edgeclient/digest_pipe.h"
#include "edgeclient/sha256.h"
#include "edgeclient/write_behind.h"
#include "platform/file.h"

namespace edgeclient {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string joinName(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  // Keep the destination's own separator style.
  return dir + (dir.find('\\') != std::string::npos ? "\\" : "/") + name;
}

// Reads the file at path from its start, through a handle of its own (opened on the first
// read, closed with the function) beside the one writing it.
ReadFunction readBack(const std::string& path) {
  auto file = std::make_shared<std::optional<platform::File>>();
  return [path, file](char* buf, size_t n) -> base::Result<size_t> {
    if (!*file) *file = TRY(platform::File::open(path, {.read = true, .shareWrite = true, .noFollow = true}));
    return (*file)->read(buf, n);
  };
}

std::string artifactStem(const Artifact& a) {
  return std::string(kTempPrefix) + base::lowerASCII(a.SHA256) + "-" + std::to_string(a.Size);
}

// The partial file, continued when it is there and a plain file; anything else under its
// name (a directory, a link) is cleared away first, since it is not ours to write through.
base::Result<platform::File> openPartial(const std::string& path) {
  for (int round = 0;; ++round) {
    platform::Kind kind = TRY(platform::kindOf(path, platform::Follow::no));
    if (kind == platform::Kind::regular) {
      auto f = platform::File::open(path, {.write = true, .read = true, .noFollow = true});
      if (f || !f.error().is(base::kNotFound) || round > 0) return f;
      continue;
    }
    if (kind != platform::Kind::missing) TRY(platform::removeTree(path));
    auto f = platform::File::open(path, platform::kCreateReadWrite);
    if (f || !f.error().is(base::kNameTaken) || round > 0) return f;
  }
}

// The version record: one line per host, "host<TAB>ETag or date".
using Versions = std::map<std::string, std::string>;

Versions readVersions(const std::string& path) {
  Versions out;
  auto text = platform::readFileHead(path, 16384);
  if (!text) return out;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
    out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// A lost record costs at most a restart from zero, so its failures are not the
// download's.
void writeVersions(const std::string& path, const Versions& versions) {
  if (versions.empty()) {
    (void)platform::removeFile(path);
    return;
  }
  std::string text;
  for (const auto& [host, version] : versions) {
    // Header values cannot hold line breaks; a tab would break the record's lines.
    if (version.find_first_of("\t\r\n") != std::string::npos) continue;
    text += host + "\t" + version + "\n";
  }
  (void)platform::writeAtomically(path, text, {.tempPrefix = std::string(kTempPrefix) + "write-"});
}

bool legacyAttemptName(std::string_view name) {
  // "codex-" + 16 hex digits + ".tar.gz", with or without ".partial": the per-attempt
  // names of earlier versions of this program.
  if (!name.starts_with("codex-")) return false;
  name.remove_prefix(6);
  if (name.size() < 16) return false;
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  name.remove_prefix(16);
  return name == ".tar.gz" || name == ".tar.gz.partial";
}

}  // namespace

std::optional<int64_t> usableAnswer(const SaveAnswer& a, int64_t offset, int64_t size) {
  std::string type = base::lowerASCII(a.contentType.value_or(""));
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

std::string answerVersion(const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) {
  std::string strong = recordedETag(etag);
  if (!strong.empty()) return strong;
  return lastModified.value_or("");
}

bool sameVersion(const std::string& recorded, const std::optional<std::string>& etag,
                 const std::optional<std::string>& lastModified) {
  if (recorded.starts_with("\"")) return recordedETag(etag) == recorded;
  return lastModified.value_or("") == recorded;
}

base::Result<int64_t> appendArtifact(const base::Context& ctx, const http::Client& client, platform::File& file,
                                     const std::string& route, int64_t offset, int64_t size,
                                     const Progress& progress, const Timing& timing, const Resume& resume) {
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
  if (offset > 0) {
    req.headers.set("Range", "bytes=" + std::to_string(offset) + "-");
    // The host sends the rest only while its file is the version the bytes held came
    // from; otherwise the whole file, which starts again from zero below.
    if (!resume.ifRange.empty()) req.headers.set("If-Range", resume.ifRange);
  }
  auto resp = client.send(req);
  if (!resp) return offset;  // unreachable, slow or cancelled: the next route goes on from here
  // Then it may stay silent this long between pieces.
  idle.reset(timing.idle);

  SaveAnswer a{resp->status, resp->headers.get("Content-Range"), resp->headers.get("Content-Type"),
               resp->headers.get("Content-Encoding"), resp->contentLength};
  auto start = usableAnswer(a, offset, size);
  if (!start) {
    if (offset > 0 && (a.status == 206 || a.status == 416) && resume.onRangeRefused) resume.onRangeRefused();
    return offset;
  }
  const auto etag = resp->headers.get("ETag");
  const auto lastModified = resp->headers.get("Last-Modified");
  if (*start > 0 && !resume.ifRange.empty() && !sameVersion(resume.ifRange, etag, lastModified)) {
    // A host that ignored If-Range and sends the rest of another version: the bytes held
    // cannot be continued.
    TRY(file.truncate(0));
    TRY(file.seek(0));
    return int64_t{0};
  }
  if (resume.onAnswer) resume.onAnswer(*start, answerVersion(etag, lastModified));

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
    if (resume.onWritten) {
      resume.onWritten(buf.get(), *n);
      // A wait there was ours, not the route's.
      idle.reset(timing.idle);
    }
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

const base::Error& errNotSaved() {
  static const base::Error e = base::Error::make("installer could not be downloaded and verified on any route");
  return e;
}
const base::Error& errWrongSource() {
  static const base::Error e =
      base::Error::make("the installer sent whole by two hosts does not match its published SHA-256");
  return e;
}
const base::Error& errBadArtifact() {
  static const base::Error e = base::Error::make("cannot save an installer without its approved URL, size and SHA-256");
  return e;
}
const base::Error& errOtherInstaller() {
  static const base::Error e = base::Error::make("download route points at a different installer");
  return e;
}

std::string partialName(const Artifact& artifact) { return artifactStem(artifact) + std::string(kTempSuffix); }
std::string versionsName(const Artifact& artifact) { return artifactStem(artifact) + std::string(kVersionsSuffix); }

int64_t heldBytes(const std::string& destination, const Artifact& artifact) {
  auto st = platform::statusOf(joinName(base::winpath::parent(destination), partialName(artifact)), platform::Follow::no);
  if (!st || st->kind != platform::Kind::regular) return 0;
  return static_cast<int64_t>(st->size);
}

void removeOtherPartials(const std::string& dir, const Artifact* keep) {
  auto names = platform::listDirectory(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (keep && (name == partialName(*keep) || name == versionsName(*keep))) continue;
    if (!name.starts_with(kTempPrefix) && !legacyAttemptName(name)) continue;
    // A partial another copy of this program is writing is held open and stays.
    (void)platform::removeFile(joinName(dir, name));
  }
}

base::Status SaveArtifact(const base::Context& ctx, const http::Transport* transport, const Artifact& artifact,
                          const std::vector<std::string>& routes, const std::string& destination,
                          const Progress& progress, const Config& cfg, SaveTimes* times) {
  auto parsed = publicArtifact(artifact.URL, cfg.hosts);
  if (!parsed || artifact.Size < 1 || artifact.Size > kMaxArtifact || !base::isSHA256Hex(artifact.SHA256))
    return base::fail(errBadArtifact());
  const std::string target = parsed->requestTarget();
  std::vector<std::string> hosts;
  for (const std::string& r : routes) {
    auto u = publicArtifact(r, cfg.hosts);
    if (!u || u->requestTarget() != target) return base::fail(errOtherInstaller());
    hosts.push_back(u->host);
  }

  const std::string dir = base::winpath::parent(destination);
  // At most one partial per installer in flight: those of other installers are dropped.
  removeOtherPartials(dir, &artifact);
  const std::string partialPath = joinName(dir, partialName(artifact));
  const std::string versionsPath = joinName(dir, versionsName(artifact));
  platform::File file = TRY(openPartial(partialPath));
  int64_t offset = TRY(file.size());
  Versions versions = readVersions(versionsPath);

  // The partial stays for the next call when it holds something, except when the user
  // cancelled: then nothing of the download is left behind.
  struct Leave {
    platform::File& file;
    const std::string& partial;
    const std::string& record;
    const base::Context& ctx;
    const int64_t& offset;
    bool moved = false;
    ~Leave() {
      (void)file.close();
      const bool canceled = ctx.err() && ctx.err()->is(base::errCanceled());
      if (moved || canceled || offset == 0) {
        if (!moved) (void)platform::removeFile(partial);
        (void)platform::removeFile(record);
      }
    }
  } leave{file, partialPath, versionsPath, ctx, offset};
  // Declared after leave: its thread has let go of the partial before leave removes it.
  DigestPipe digest;
  // The same for the flushes behind the writes, which use the partial's own handle.
  WriteBehind behind([&file] { return file.sync(); });

  std::set<std::string> writers;  // hosts whose bytes are in the file since it was empty
  bool carried = offset > 0;      // bytes from an earlier call are in the file
  auto restart = [&]() -> base::Status {
    digest.restart();
    TRY(file.truncate(0));
    offset = 0;
    writers.clear();
    carried = false;
    versions.clear();
    writeVersions(versionsPath, versions);
    return {};
  };
  // Longer than the installer: not a beginning of it.
  if (offset > artifact.Size) TRY(restart());
  // The bytes held are hashed from the start of the file while the rest arrives.
  if (offset > 0) digest.restart(offset, readBack(partialPath));
  if (offset > 0 && progress) progress(offset);

  const http::Client client = publicHTTP(transport, cfg);
  std::set<std::string> wrongHosts;  // hosts that sent the whole file, wrong
  bool refetched = false;
  // Held bytes that no route would continue: a host that mishandles ranges must not make
  // the bytes held a dead end for every later call, so the file starts again from zero,
  // once.
  const int64_t held = offset;
  bool rangeRefused = false, restartedForRange = false;
  size_t i = 0;
  for (;;) {
    if (ctx.done()) return base::fail(*ctx.err());
    if (offset == artifact.Size) {
      if (times) times->lastByte = Clock::now();
      const FileDigest d = TRY(digest.finish());
      if (times) times->digestKnown = Clock::now();
      if (d.bytes == artifact.Size && d.hex == base::lowerASCII(artifact.SHA256)) {
        TRY(behind.stop());
        TRY(file.sync());
        TRY(file.close());
        // Another program may hold the old file for a moment; if it holds on, the
        // verified file stays where it is for the next call, never deleted.
        auto moved = platform::replaceFile(partialPath, destination, {.ctx = ctx, .limit = cfg.timing.busyWait});
        if (!moved) return base::fail(base::Error::wrapCode("verified installer not moved into place: %w",
                                                             moved.error(), 0, kKeptVerified));
        leave.moved = true;
        return {};
      }
      // Complete but wrong. Sent whole by one host, that host's copy is wrong; two such
      // hosts mean the published record itself is. Pieced together (from several hosts
      // or an earlier call), the pieces are suspect: the file is fetched once more from
      // zero before the hosts are blamed.
      const bool whole = !carried && writers.size() == 1;
      if (whole) wrongHosts.insert(*writers.begin());
      TRY(restart());
      if (wrongHosts.size() >= 2) return base::fail(errWrongSource());
      if (whole || refetched) {
        ++i;
      } else {
        refetched = true;  // the same route, from zero
      }
      continue;
    }
    if (i >= routes.size()) {
      if (rangeRefused && !restartedForRange && offset > 0 && offset == held) {
        restartedForRange = true;
        TRY(restart());
        i = 0;
        continue;
      }
      break;
    }

    const std::string& host = hosts[i];
    Resume resume;
    if (offset > 0)
      if (auto v = versions.find(host); v != versions.end()) resume.ifRange = v->second;
    resume.onAnswer = [&](int64_t start, const std::string& version) {
      if (start == 0) {
        // The file starts again: nothing held is of any host's version any more.
        digest.restart();
        writers.clear();
        carried = false;
        versions.clear();
      }
      writers.insert(host);
      if (version.empty()) {
        versions.erase(host);
      } else {
        versions[host] = version;
      }
      writeVersions(versionsPath, versions);
    };
    resume.onWritten = [&](const char* data, size_t n) {
      digest.add(data, n);
      behind.wrote(static_cast<int64_t>(n));
    };
    resume.onRangeRefused = [&] { rangeRefused = true; };
    const int64_t before = offset;
    auto reached = appendArtifact(ctx.withTimeout(cfg.timing.perRoute), client, file, routes[i], offset,
                                  artifact.Size, progress, cfg.timing, resume);
    if (!reached) {
      // A local failure (a full disk, most often): the bytes that did reach the file are
      // the installer's own, in order, and stay for the next call.
      if (auto held = file.size()) offset = *held;
      return base::fail(reached.error());
    }
    offset = *reached;
    if (before > 0 && offset == 0) {
      // The host serves another version than the bytes held, or restarted the file and
      // sent nothing: the same route once more, from zero.
      TRY(restart());
      continue;
    }
    if (offset < artifact.Size) ++i;  // the next route continues from here
  }
  if (ctx.done()) return base::fail(*ctx.err());
  return base::fail(errNotSaved());
}

}  // namespace edgeclient
