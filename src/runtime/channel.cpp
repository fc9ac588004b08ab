/*
 * Chooses the Codex CLI package for a platform key, either from a signed document served by a site
 * or from the manifest in settings. recommendedRuntime goes through fetchRuntimeChannel, which
 * decodes the key, downloads the document and passes both to decodeRuntimeChannel. There the
 * signature is checked over the raw payload bytes before they are parsed, and the chosen entry
 * must then agree with values rebuilt from the platform, version and site. assetFor reads entries
 * the same way but matches on the platform alone. No state is kept between calls.
 */
#include "runtime/channel.h"

#include <sodium.h>

#include <chrono>

#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"
#include "kcs_version.h"
#include "platform/clock.h"
#include "runtime/patterns.h"

namespace setup {
namespace {

namespace json = base::json;

constexpr std::string_view kBadSignature = "运行包清单签名无效";
constexpr std::string_view kBadFormat = "运行包清单格式无效";
constexpr std::string_view kNoRecommendation = "当前系统没有经过验证的推荐版本";
constexpr std::string_view kUnavailable = "运行包清单暂不可用";
constexpr std::string_view kNoBuiltin = "此配置包仅支持 x64 和 ARM64";

// Fields match JSON keys without regard to case; other keys are ignored.
base::Status readAsset(const json::Value& v, Asset& a) {
  // A null entry is no error: the Asset keeps its empty fields and zero size, which
  // decodeRuntimeChannel later turns down.
  if (v.is_null()) return {};
  if (!v.is_object()) return base::fail(json::wrongKind(v, "运行包条目", "对象"));
  TRY(json::read(v, "Platform", a.Platform));
  TRY(json::read(v, "Version", a.Version));
  TRY(json::read(v, "Name", a.Name));
  TRY(json::read(v, "URL", a.URL));
  TRY(json::read(v, "SHA256", a.SHA256));
  TRY(json::read(v, "Size", a.Size));
  return {};
}

// The zero defaults are values decodeRuntimeChannel rejects, so a null document, which readChannel
// returns as a default channel, ends as a format error.
struct RuntimeChannel {
  int64_t Schema = 0;
  int64_t PublishedAt = 0;
  std::vector<std::pair<std::string, Asset>> Assets;  // in document order; a repeated key: last wins
};

base::Result<RuntimeChannel> readChannel(std::string_view text) {
  json::Value v = TRY(json::parseWhole(text));
  RuntimeChannel ch;
  if (v.is_null()) return ch;
  if (!v.is_object()) return base::fail(json::wrongKind(v, "运行包渠道", "对象"));
  TRY(json::read(v, "schema", ch.Schema));
  TRY(json::read(v, "published_at", ch.PublishedAt));
  if (const json::Value* assets = json::member(v, "assets"); assets != nullptr && !assets->is_null()) {
    if (!assets->is_object()) return base::fail(json::wrongKind(*assets, "运行包渠道的运行包表", "对象"));
    for (auto it = assets->begin(); it != assets->end(); ++it) {
      Asset a;
      TRY(readAsset(it.value(), a));
      bool replaced = false;
      // A repeated key overwrites its earlier entry whole, at the earlier position. Since a is new
      // on each pass, no field of the replaced entry survives, and each key occurs once in the
      // list.
      for (auto& [k, existing] : ch.Assets) {
        if (k == it.key()) {
          existing = a;
          replaced = true;
        }
      }
      if (!replaced) ch.Assets.emplace_back(it.key(), a);
    }
  }
  return ch;
}

// Splits "0.42.7" into {0, 42, 7}. matchVersion must pass first: the loop takes anything but a dot
// for a digit and uses the number of dots as an index into out, with no bound of its own.
bool parseVersion(std::string_view s, int64_t out[3]) {
  if (!matchVersion(s)) return false;
  int part = 0;
  out[0] = out[1] = out[2] = 0;
  for (char c : s) {
    if (c == '.') {
      ++part;
    } else {
      out[part] = out[part] * 10 + (c - '0');
    }
  }
  return true;
}

}  // namespace

std::string runtimeTarget(std::string_view platform) {
  if (platform == "windows-amd64") return "x86_64-pc-windows-msvc";
  if (platform == "windows-arm64") return "aarch64-pc-windows-msvc";
  return {};
}

// The key's length is not judged here: empty text succeeds with an empty key, and
// decodeRuntimeChannel refuses any key of the wrong size.
base::Result<std::vector<uint8_t>> channelKey(std::string_view text) {
  std::string_view hex = base::trimSpace(text);
  if (hex.size() % 2 != 0) return base::fail("十六进制文本的长度不是偶数");
  // An empty vector has no storage to point at, and libsodium takes no null pointer.
  if (hex.empty()) return std::vector<uint8_t>{};
  std::vector<uint8_t> out(hex.size() / 2);
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, sodium_hex2bin stops at the first character that is not hexadecimal
  // and still reports success. "12zz" would pass as one byte, so the end must also be compared.
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0 ||
      end != hex.data() + hex.size())
    return base::fail("十六进制文本中有无效字符");
  out.resize(len);
  return out;
}

base::Result<Asset> decodeRuntimeChannel(std::string_view body, std::span<const uint8_t> key,
                                         std::string_view platform) {
  return decodeRuntimeChannel(body, key, platform, settings::SiteOrigin, platform::unixSeconds());
}

base::Result<Asset> decodeRuntimeChannel(std::string_view body, std::span<const uint8_t> key,
                                         std::string_view platform, std::string_view siteOrigin, int64_t nowUnix) {
  // libsodium takes the key as a bare pointer and reads a fixed number of bytes, so the size is
  // checked before use. From here through the signature check every failure gives the same
  // message.
  if (key.size() != crypto_sign_PUBLICKEYBYTES || body.size() > kChannelLimit) return base::fail(std::string(kBadSignature));

  // The envelope: the exact payload bytes and their signature, both base64.
  std::vector<uint8_t> payload, signature;
  {
    auto env = json::parseWhole(body);
    if (!env) return base::fail(std::string(kBadSignature));
    if (!env->is_null() && !env->is_object()) return base::fail(std::string(kBadSignature));
    if (!json::readBase64(*env, "Payload", payload) || !json::readBase64(*env, "Signature", signature))
      return base::fail(std::string(kBadSignature));
  }
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return base::fail(std::string(kBadSignature));
  if (signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(signature.data(), payload.data(), payload.size(), key.data()) != 0)
    return base::fail(std::string(kBadSignature));

  // Only what was signed is read.
  auto ch = readChannel(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  // With nowUnix at 1000000, a stamp of 1003600 is still accepted and 1003601 is not; the slack
  // allows for a local clock that runs behind.
  if (!ch || ch->Schema != 1 || ch->PublishedAt < 1 || ch->PublishedAt > nowUnix + kChannelFutureSlack)
    return base::fail(std::string(kBadFormat));

  // entry points into ch, which lives until the return; the Asset is copied out there.
  const Asset* entry = nullptr;
  for (const auto& [k, a] : ch->Assets)
    if (k == platform) entry = &a;
  const std::string target = runtimeTarget(platform);
  if (entry == nullptr || target.empty()) return base::fail(std::string(kNoRecommendation));
  const Asset& a = *entry;
  const std::string name = "codex-package-" + target + ".tar.gz";
  const std::string url =
      std::string(siteOrigin) + "/docs/downloads/installers/codex-runtime/" + a.Version + "/" + a.Name;
  // The platform inside the entry must repeat the key it is filed under, and name and URL must
  // equal the rebuilt text exactly. A signed entry that points to another host, folder or file
  // name is therefore refused.
  if (a.Platform != platform || a.Name != name || !matchVersion(a.Version) || !matchDigest(a.SHA256) ||
      a.Size < 1 || a.Size > kChannelMaxPackage || a.URL != url)
    return base::fail(std::string(kNoRecommendation));
  return a;
}

base::Result<Asset> fetchRuntimeChannel(const edgeclient::http::Transport& transport, std::string_view siteOrigin,
                                        std::string_view keyText, std::string_view platform) {
  namespace http = edgeclient::http;
  // Decoded before anything is sent, so unusable key text fails without a network request.
  std::vector<uint8_t> key = TRY(channelKey(keyText));
  http::Client client;
  client.transport = transport;
  client.timeout = std::chrono::seconds(6);
  client.redirects = http::Redirects::kNever;
  http::Request req;
  req.url = std::string(siteOrigin) + std::string(kChannelPath);
  req.headers.set("User-Agent", "Kestrune-Codex-Setup/" KCS_VERSION);
  http::Response resp = TRY(client.send(req));
  if (resp.status != 200) return base::fail(std::string(kUnavailable));
  // One byte more than decodeRuntimeChannel accepts: a body cut at exactly kChannelLimit could not
  // be told from a complete one of that size.
  std::string body = TRY(http::readAll(*resp.body, kChannelLimit + 1));
  resp.close();
  return decodeRuntimeChannel(body, key, platform, siteOrigin, platform::unixSeconds());
}

base::Result<Asset> recommendedRuntime(std::string_view platform) {
  return fetchRuntimeChannel(edgeclient::http::defaultTransport(), settings::SiteOrigin, settings::ChannelPublicKey,
                             platform);
}

base::Result<Asset> assetFrom(std::string_view manifest, std::string_view platform) {
  json::Value v = TRY(json::parseWhole(manifest));
  if (!v.is_array() && !v.is_null()) return base::fail(json::wrongKind(v, "内置运行包清单", "数组"));
  if (v.is_array()) {
    // The first matching row wins. Rows are read in turn, so a malformed one before the match
    // fails the whole call, while those after it are not looked at.
    for (const auto& row : v) {
      Asset a;
      TRY(readAsset(row, a));
      if (a.Platform == platform) return a;
    }
  }
  return base::fail(std::string(kNoBuiltin));
}

base::Result<Asset> assetFor(std::string_view platform) { return assetFrom(settings::BuiltinManifest, platform); }

bool isNewerRuntime(std::string_view candidate, std::string_view current) {
  int64_t a[3], b[3];
  if (!parseVersion(candidate, a) || !parseVersion(current, b)) return false;
  // The first differing number decides, compared as a number: 0.10.0 is newer than 0.9.5 because
  // 10 > 9, though as text it would sort lower. Equal versions fall through to false.
  for (int i = 0; i < 3; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

}  // namespace setup
