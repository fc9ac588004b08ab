/*
 * Computes SHA-256 through Nettle and gives the digest as hex text, either piecewise through one
 * hasher or by draining a reader to its end.
 */
#include "edgeclient/sha256.h"

#include <nettle/sha2.h>

#include <vector>

namespace edgeclient {

struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : s_(std::make_unique<State>()) { sha256_init(&s_->ctx); }
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) { sha256_update(&s_->ctx, n, static_cast<const uint8_t*>(data)); }

std::string Sha256::hexDigest() {
  uint8_t d[SHA256_DIGEST_SIZE];
  // Nettle resets the context as it writes the digest, so the next message needs no fresh init.
  sha256_digest(&s_->ctx, sizeof d, d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof d);
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

base::Result<FileDigest> hashStream(const ReadFunction& read, size_t bufferSize) {
  // bufferSize must be above 0: a zero-byte read returns 0, which the loop takes for the end.
  std::vector<char> buf(bufferSize);
  Sha256 h;
  FileDigest d;
  for (;;) {
    size_t n = TRY(read(buf.data(), buf.size()));
    if (n == 0) break;
    h.update(buf.data(), n);
    d.bytes += static_cast<int64_t>(n);
  }
  d.hex = h.hexDigest();
  return d;
}

}  // namespace edgeclient
