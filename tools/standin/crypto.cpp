/*
 * Wraps libsodium, OpenSSL and zlib in functions that take and return byte strings. Digests and
 * random tokens are made as raw bytes and then passed to the shared hex or base64 encoders.
 * libsodium does the hashing, randomness and signing, while OpenSSL just reads the PEM key, whose
 * seed is expanded into libsodium's key pair. A Signer needs a successful load before its
 * signature or public key means anything.
 */
#include "crypto.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <zlib.h>

namespace standin {

// sodium_init returns 1 when the library is already initialised, so a repeated call succeeds too.
bool initCrypto() { return sodium_init() >= 0; }

namespace {

std::string sha256Raw(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

std::string base64(std::string_view data, int variant) {
  // The computed length includes a terminating NUL, which the resize below cuts off: one byte in
  // the padded variant needs 5 and leaves 4 characters.
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace

std::string sha256Hex(std::string_view data) { return hexEncode(sha256Raw(data)); }

std::string sha256Base64Url(std::string_view data) { return base64Url(sha256Raw(data)); }

std::string base64Std(std::string_view data) { return base64(data, sodium_base64_VARIANT_ORIGINAL); }

std::string base64Url(std::string_view data) {
  return base64(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string randomBase64Url(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64Url(raw);
}

std::string randomBase32(size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // randombytes_uniform gives an unbiased index from 0 to 31, so the array's closing NUL at 32 is
  // never picked.
  for (size_t i = 0; i < n; ++i) out += alphabet[randombytes_uniform(32)];
  return out;
}

std::string hexEncode(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // Reading bytes as unsigned keeps those above 0x7f from giving negative indexes: 0xaf yields
  // digits 10 and 15, "af".
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16 selects the gzip wrapper rather than raw zlib.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The buffer covers the worst case, so a single deflate call with Z_FINISH can complete. An
  // empty result means failure even for empty input, because a gzip stream always has a header and
  // trailer.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string{};
}

bool Signer::load(const std::string& pemPath, std::string& err) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pemPath.c_str(), "rb"), &std::fclose);
  if (!f) {
    err = "cannot open " + pemPath;
    return false;
  }
  // The smart pointers close the file and free the key on every return path.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    err = pemPath + " does not hold an Ed25519 private key";
    return false;
  }
  unsigned char seed[32];
  size_t len = sizeof seed;
  if (EVP_PKEY_get_raw_private_key(key.get(), seed, &len) != 1 || len != sizeof seed) {
    err = "cannot read the Ed25519 seed of " + pemPath;
    return false;
  }
  // libsodium's 64-byte secret is the seed followed by the public key, so both arrays are filled
  // from the 32-byte seed. The local copy is then wiped.
  crypto_sign_seed_keypair(public_.data(), secret_.data(), seed);
  sodium_memzero(seed, sizeof seed);
  return true;
}

// The signature is detached: the result holds the signature alone, without the message.
std::string Signer::sign(std::string_view message) const {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return sig;
}

std::string Signer::publicKey() const {
  return std::string(reinterpret_cast<const char*>(public_.data()), public_.size());
}

}  // namespace standin
