/*
 * Builds replies and hands them to the HTTP library, applying the delivery faults on the way. send
 * passes an undisturbed reply from memory over whole; otherwise it registers a provider that the
 * library calls repeatedly after send has returned. What the provider needs is therefore shared or
 * copied, except the stopping flag, which must outlive the answer. A provider call that returns
 * false ends the connection.
 */
#include "reply.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace standin {

void Reply::setHeader(const std::string& name, const std::string& value) {
  // Header names compare without regard to case, so setting "allow" after "Allow" replaces the
  // value and keeps the first spelling.
  for (auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string dumpJson(const json& value, int indent) {
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

Reply jsonReply(int status, const json& value) {
  Reply r;
  r.status = status;
  r.contentType = "application/json";
  r.body = dumpJson(value);
  return r;
}

Reply textReply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

Reply htmlReply(int status, std::string html) {
  Reply r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(html);
  return r;
}

namespace {

// The bytes of one reply, from memory or from a file opened for this answer only.
class Source {
public:
  // Copies the body, since the Reply may be gone when the provider runs. A failed open shows only
  // as usesFile() being false, which is also the answer for a reply from memory, so send checks
  // fromFile() as well.
  explicit Source(const Reply& r) : body_(r.body), offset_(r.fileOffset) {
    if (r.fromFile()) fd_ = ::open(r.filePath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool usesFile() const { return fd_ >= 0; }

  // Reads exactly n bytes at position pos of the body.
  bool read(uint64_t pos, char* buf, size_t n) const {
    if (fd_ < 0) {
      if (pos + n > body_.size()) return false;
      std::copy_n(body_.data() + pos, n, buf);
      return true;
    }
    // pread may return fewer bytes than asked, hence the loop. End of file counts as failure, so a
    // file that shrank cuts the answer off.
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, buf + done, n - done, static_cast<off_t>(offset_ + pos + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

private:
  std::string body_;
  uint64_t offset_;
  int fd_ = -1;
};

struct Progress {
  uint64_t sent = 0;
  bool stalled = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Sleeps in short steps so that a stopping server is not held up by a stalled answer.
bool pause(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stopping) {
  while (std::chrono::steady_clock::now() < until) {
    if (stopping.load()) return false;
    auto step = std::min<std::chrono::steady_clock::duration>(
        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50));
    std::this_thread::sleep_for(step);
  }
  // A stop during the last step still counts, and so does one when until had already passed on
  // entry.
  return !stopping.load();
}

}  // namespace

void send(httplib::Response& res, const Reply& reply, const Delivery& delivery,
          const std::atomic<bool>& stopping, std::shared_ptr<std::atomic<uint64_t>> sent) {
  if (!sent) sent = std::make_shared<std::atomic<uint64_t>>(0);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);

  const uint64_t length = reply.length();
  // An empty body has nothing to shape; a small healthy one goes out in one piece.
  if (length == 0 || (delivery.plain() && !reply.fromFile())) {
    if (!reply.contentType.empty()) res.set_header("Content-Type", reply.contentType);
    res.body = reply.body;
    *sent += res.body.size();
    return;
  }

  // The library keeps the provider in a std::function, which must be copyable. Source is not, and
  // copies of the provider must share one Progress, so both sit behind shared pointers.
  auto source = std::make_shared<Source>(reply);
  if (reply.fromFile() && !source->usesFile()) {
    res.status = 500;
    res.set_content("cannot open the file behind this answer\n", "text/plain");
    return;
  }
  auto progress = std::make_shared<Progress>();
  const std::atomic<bool>* stop = &stopping;
  const std::string type = reply.contentType.empty() ? "application/octet-stream" : reply.contentType;

  res.set_content_provider(
      length, type,
      [source, progress, delivery, length, stop, sent](size_t, size_t, httplib::DataSink& sink) {
        Progress& p = *progress;
        // Tested before the stall, so with equal limits the connection closes without waiting. A
        // limit of 0 sends no body bytes.
        if (delivery.closeAfter && p.sent >= *delivery.closeAfter) return false;
        if (delivery.stallAfter && !p.stalled && p.sent >= *delivery.stallAfter) {
          p.stalled = true;
          auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(delivery.stallSeconds));
          if (!pause(until, *stop)) return false;
        }

        // Each limit shortens the chunk so that it ends exactly there: with stallAfter 20000 the
        // chunks are 16384 and 3616, then the stall comes. The checks above ensure that a limit
        // used here still lies ahead, so the subtractions cannot wrap or give 0.
        uint64_t chunk = std::min<uint64_t>(16384, length - p.sent);
        if (delivery.closeAfter) chunk = std::min(chunk, *delivery.closeAfter - p.sent);
        if (delivery.stallAfter && !p.stalled) chunk = std::min(chunk, *delivery.stallAfter - p.sent);
        if (delivery.rate > 0) {
          // Twenty small writes a second keep a slow host's flow even.
          chunk = std::min(chunk, std::max<uint64_t>(1, delivery.rate / 20));
          // Due times count from the start, not from the last chunk, so late wakeups do not add
          // up. At a rate of 1000 a chunk is at most 50 bytes, and the second one is due after 0.1
          // s.
          auto due = p.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(
                                       static_cast<double>(p.sent + chunk) / delivery.rate));
          if (!pause(due, *stop)) return false;
        }

        std::string buf(chunk, '\0');
        if (!source->read(p.sent, buf.data(), buf.size())) return false;
        if (!sink.write(buf.data(), buf.size())) return false;
        p.sent += chunk;
        *sent += chunk;

        if (p.sent == length && delivery.extra > 0) {
          // More than Content-Length promised, then the connection goes: a client must not
          // take the surplus for the start of another answer.
          std::string surplus(delivery.extra, 'X');
          sink.write(surplus.data(), surplus.size());
          return false;
        }
        return true;
      });
}

}  // namespace standin
