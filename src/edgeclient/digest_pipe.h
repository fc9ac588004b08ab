// SHA-256 of a file computed while the file is being written. The writer hands each piece
// over as it goes and carries on; a thread of its own hashes the pieces in order. They
// wait in a queue of bounded size, so the writer waits only when the hash falls that far
// behind, and memory stays bounded whatever the file's size. Bytes already in the file
// (a partial file being continued) are read back on the same thread, ahead of the new
// pieces, while the writer goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "edgeclient/sha256.h"

namespace edgeclient {

class DigestPipe {
 public:
  static constexpr size_t kPiece = 65536;           // the most one queued piece holds
  static constexpr size_t kDefaultRoom = 2 << 20;   // bytes that may wait for the hash

  explicit DigestPipe(size_t room = kDefaultRoom);
  // Drops what still waits and joins the thread (a read-back in progress stops at its
  // next block).
  ~DigestPipe();
  DigestPipe(const DigestPipe&) = delete;
  DigestPipe& operator=(const DigestPipe&) = delete;

  // Starts over: from an empty file, or from one whose first `held` bytes are read through
  // `read` on the hashing thread, before any piece added afterwards. What was hashed or
  // waiting is dropped; returns once the thread has left it (and released its reader).
  void restart(int64_t held = 0, ReadFunction read = {});
  // Hands over a copy of the n bytes that follow in the file. Waits only while the queue
  // is full.
  void add(const char* data, size_t n);
  // Waits until everything handed over is hashed, and returns the digest of the file so
  // far with its length; an error reading the held bytes back is returned instead. The
  // pipe then starts over from an empty file.
  base::Result<FileDigest> finish();

  // Bytes waiting in the queue now.
  size_t queued() const;

 private:
  void run();
  void readBack(ReadFunction& read, int64_t held, uint64_t generation);
  void clearLocked();

  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable work_;     // the thread: pieces, a read-back, or the end
  std::condition_variable changed_;  // the writer: room; restart and finish: the thread idle
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t n = 0;
  };
  std::deque<Piece> pieces_;
  std::vector<std::unique_ptr<char[]>> spare_;  // buffers of hashed pieces, for reuse
  size_t queued_ = 0;
  int64_t held_ = 0;
  ReadFunction read_;  // a read-back not yet started
  bool busy_ = false;  // the thread works on something taken from the above
  bool stop_ = false;
  // Bumped by every restart: a read-back of an earlier one stops.
  std::atomic<uint64_t> generation_{0};
  // Touched by the thread while busy_, by the others under mu_ while it is not.
  Sha256 hasher_;
  int64_t bytes_ = 0;
  std::optional<base::Error> error_;
  std::thread thread_;
};

}  // namespace edgeclient
