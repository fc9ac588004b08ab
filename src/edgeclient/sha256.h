// SHA-256 of installers and other large files, by Nettle (which picks the processor's SHA
// instructions at run time where it has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace edgeclient {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // Lower-case hexadecimal digest of everything given so far; the hasher starts over.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

struct FileDigest {
  std::string hex;    // lower-case
  int64_t bytes = 0;  // how many bytes were hashed
};

// Hashes what read yields until it returns 0, through one buffer of bufferSize bytes. A
// read error is returned with nothing else.
using ReadFunction = std::function<base::Result<size_t>(char* buf, size_t n)>;
base::Result<FileDigest> hashStream(const ReadFunction& read, size_t bufferSize = 1 << 20);

}  // namespace edgeclient
