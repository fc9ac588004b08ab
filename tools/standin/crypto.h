// Digests, encodings, random identifiers and Ed25519 signing for the stand-in service.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

// Must succeed before anything else in this file is used.
bool initCrypto();

std::string sha256Hex(std::string_view data);
std::string sha256Base64Url(std::string_view data);  // unpadded, as PKCE S256 wants it

// Standard base64 with padding, or URL-safe without padding.
std::string base64Std(std::string_view data);
std::string base64Url(std::string_view data);

// `bytes` random bytes in unpadded base64url: 32 bytes give 43 characters.
std::string randomBase64Url(size_t bytes);
// `n` characters of the base32 alphabet (A-Z, 2-7).
std::string randomBase32(size_t n);

std::string hexEncode(std::string_view data);

// gzip stream of the data (what a server sends with Content-Encoding: gzip).
std::string gzip(std::string_view data);

// An Ed25519 signing key loaded from a PKCS#8 PEM file.
class Signer {
public:
  bool load(const std::string& pemPath, std::string& err);
  std::string sign(std::string_view message) const;  // 64 raw bytes
  std::string publicKey() const;                      // 32 raw bytes

private:
  std::array<unsigned char, 64> secret_{};
  std::array<unsigned char, 32> public_{};
};

}  // namespace standin
