/*
 * Hashes a file on one worker thread while the writer goes on. add queues copies and restart
 * leaves a read-back, which run takes before any queued piece so that bytes are hashed in file
 * order. Hashing runs with the lock released; busy_ marks that time, and restart and finish touch
 * the hasher and length only once it is false.
 */
#include "edgeclient/digest_pipe.h"

#include <algorithm>
#include <cstring>

namespace edgeclient {
namespace {

constexpr size_t kReadBackBlock = 256 * 1024;

}  // namespace

DigestPipe::DigestPipe(size_t room) : room_(std::max(room, kPiece)) {
  thread_ = std::thread([this] { run(); });
}

DigestPipe::~DigestPipe() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // Makes a read-back in progress leave at its next check, or the join would last until all held
    // bytes were read.
    ++generation_;
    clearLocked();
  }
  work_.notify_all();
  changed_.notify_all();
  thread_.join();
}

void DigestPipe::clearLocked() {
  for (Piece& p : pieces_) spare_.push_back(std::move(p.data));
  pieces_.clear();
  queued_ = 0;
  read_ = nullptr;
  held_ = 0;
}

void DigestPipe::restart(int64_t held, ReadFunction read) {
  std::unique_lock lock(mu_);
  ++generation_;
  clearLocked();
  changed_.wait(lock, [&] { return !busy_; });
  (void)hasher_.hexDigest();  // starts the hasher over
  bytes_ = 0;
  error_.reset();
  if (held > 0 && read) {
    held_ = held;
    read_ = std::move(read);
    lock.unlock();
    work_.notify_all();
  }
}

void DigestPipe::add(const char* data, size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, kPiece);
    std::unique_ptr<char[]> buf;
    {
      std::unique_lock lock(mu_);
      // With room for 65536 bytes and 10 queued, a full piece waits until the queue is empty.
      changed_.wait(lock, [&] { return queued_ == 0 || queued_ + take <= room_; });
      if (!spare_.empty()) {
        buf = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // Allocation and copy happen outside the lock, so the thread is not held up. Each buffer is
    // kPiece long, so a spare one fits any piece.
    if (!buf) buf = std::make_unique<char[]>(kPiece);
    std::memcpy(buf.get(), data, take);
    {
      std::lock_guard lock(mu_);
      pieces_.push_back({std::move(buf), take});
      queued_ += take;
    }
    work_.notify_all();
    data += take;
    n -= take;
  }
}

base::Result<FileDigest> DigestPipe::finish() {
  std::unique_lock lock(mu_);
  // read_ is tested too: just after restart a read-back can be pending while busy_ is still false
  // and the queue empty.
  changed_.wait(lock, [&] { return !busy_ && pieces_.empty() && !read_; });
  FileDigest d{hasher_.hexDigest(), bytes_};
  bytes_ = 0;
  std::optional<base::Error> error = std::move(error_);
  error_.reset();
  if (error) return base::fail(*error);
  return d;
}

size_t DigestPipe::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

void DigestPipe::readBack(ReadFunction& read, int64_t held, uint64_t generation) {
  auto buf = std::make_unique<char[]>(kReadBackBlock);
  while (held > 0 && generation_ == generation) {
    auto n = read(buf.get(), static_cast<size_t>(std::min<int64_t>(held, kReadBackBlock)));
    if (!n) {
      std::lock_guard lock(mu_);
      // An error from a read-back that a restart has overtaken must not reach the new digest.
      if (generation_ == generation) error_ = n.error();
      return;
    }
    // A file shorter than it was: the digest covers what is there, and its length shows
    // the difference.
    if (*n == 0) return;
    hasher_.update(buf.get(), *n);
    bytes_ += static_cast<int64_t>(*n);
    held -= static_cast<int64_t>(*n);
  }
}

void DigestPipe::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || read_ || !pieces_.empty(); });
    if (stop_) return;
    busy_ = true;
    if (read_) {
      ReadFunction read = std::move(read_);
      // A moved-from std::function has no guaranteed state, and the wait above tests read_, so it
      // is emptied explicitly.
      read_ = nullptr;
      const int64_t held = held_;
      const uint64_t generation = generation_;
      lock.unlock();
      readBack(read, held, generation);
      read = nullptr;  // whatever it holds open is closed before the thread is idle again
      lock.lock();
    } else {
      Piece p = std::move(pieces_.front());
      pieces_.pop_front();
      queued_ -= p.n;
      changed_.notify_all();  // room for the writer
      lock.unlock();
      hasher_.update(p.data.get(), p.n);
      bytes_ += static_cast<int64_t>(p.n);
      lock.lock();
      spare_.push_back(std::move(p.data));
    }
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace edgeclient
