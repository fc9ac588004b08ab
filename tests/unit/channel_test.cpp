#include "runtime/channel.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/settings.h"
#include "support/site_values.h"

namespace {

using setup::Asset;
using nlohmann::ordered_json;

using testing_support::kSite;
constexpr int64_t kReadAt = 1750000000;
const std::string kDigest(64, 'a');

// A publisher with a key of its own, signing channels the way the service does.
struct Publisher {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  Publisher() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::span<const uint8_t> key() const { return {pk, sizeof pk}; }

  std::string envelope(const std::string& payload) const {
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), sk);
    ordered_json env;
    env["payload"] = base::json::encodeBase64(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    env["signature"] = base::json::encodeBase64(sig, sizeof sig);
    return env.dump();
  }
};

ordered_json goodAsset() {
  const std::string name = "codex-package-x86_64-pc-windows-msvc.tar.gz";
  return ordered_json{{"platform", "windows-amd64"},
                      {"version", "0.158.0"},
                      {"name", name},
                      {"url", std::string(kSite) + "/docs/downloads/installers/codex-runtime/0.158.0/" + name},
                      {"sha256", kDigest},
                      {"size", 1234567}};
}

ordered_json channel(const ordered_json& asset, int64_t published = kReadAt - 60, int schema = 1) {
  return ordered_json{{"schema", schema}, {"published_at", published}, {"assets", {{"windows-amd64", asset}}}};
}

base::Result<Asset> decode(const Publisher& p, const ordered_json& ch) {
  return setup::decodeRuntimeChannel(p.envelope(ch.dump()), p.key(), "windows-amd64", kSite, kReadAt);
}

std::string errorOf(const base::Result<Asset>& r) { return r ? std::string("(accepted)") : r.error().text(); }

TEST(RuntimeChannel, AcceptsASignedRecommendation) {
  Publisher p;
  auto a = decode(p, channel(goodAsset()));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Platform, "windows-amd64");
  EXPECT_EQ(a->Version, "0.158.0");
  EXPECT_EQ(a->Name, "codex-package-x86_64-pc-windows-msvc.tar.gz");
  EXPECT_EQ(a->SHA256, kDigest);
  EXPECT_EQ(a->Size, 1234567);
}

TEST(RuntimeChannel, PackageKeysMatchWithoutRegardToCase) {
  Publisher p;
  ordered_json a = goodAsset();
  ordered_json shouted;
  for (auto& [k, v] : a.items()) {
    std::string upper = k;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    shouted[upper] = v;
  }
  shouted["Upstream"] = "ignored";
  auto r = decode(p, channel(shouted));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->URL, a["url"]);
}

TEST(RuntimeChannel, PublicationTimeMayBeAtMostAnHourAhead) {
  Publisher p;
  struct Case {
    int64_t published;
    bool ok;
  } cases[] = {
      {kReadAt + 59 * 60, true},
      {kReadAt + 3600, true},
      {kReadAt + 61 * 60, false},
      {kReadAt - 5 * 365 * 86400, true},  // years old
      {1, true},
      {0, false},
      {-5, false},
  };
  for (const Case& c : cases) {
    auto r = decode(p, channel(goodAsset(), c.published));
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.published << ": " << errorOf(r);
    if (!c.ok) {
      EXPECT_EQ(errorOf(r), "运行包清单格式无效") << c.published;
    }
  }
}

TEST(RuntimeChannel, PackageRulesRefuseAnythingButTheDerivedTarball) {
  Publisher p;
  const std::string prefix = std::string(kSite) + "/docs/downloads/installers/codex-runtime/";
  const std::string name = "codex-package-x86_64-pc-windows-msvc.tar.gz";
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> change;
    bool ok;
  } cases[] = {
      {"as published", [](ordered_json&) {}, true},
      {"an app package name", [&](ordered_json& a) { a["name"] = "Codex-x64.msix"; a["url"] = prefix + "0.158.0/Codex-x64.msix"; }, false},
      {"the arm64 tarball", [&](ordered_json& a) { a["name"] = "codex-package-aarch64-pc-windows-msvc.tar.gz"; a["url"] = prefix + "0.158.0/codex-package-aarch64-pc-windows-msvc.tar.gz"; }, false},
      {"size at 600 MiB", [](ordered_json& a) { a["size"] = 629145600; }, true},
      {"size one byte above", [](ordered_json& a) { a["size"] = 629145601; }, false},
      {"size zero", [](ordered_json& a) { a["size"] = 0; }, false},
      {"size missing", [](ordered_json& a) { a.erase("size"); }, false},
      {"version 0.0.0", [&](ordered_json& a) { a["version"] = "0.0.0"; a["url"] = prefix + "0.0.0/" + name; }, true},
      {"version with a leading zero", [&](ordered_json& a) { a["version"] = "1.02.3"; a["url"] = prefix + "1.02.3/" + name; }, false},
      {"version with seven digits", [&](ordered_json& a) { a["version"] = "1234567.0.0"; a["url"] = prefix + "1234567.0.0/" + name; }, false},
      {"version with six digits", [&](ordered_json& a) { a["version"] = "123456.0.0"; a["url"] = prefix + "123456.0.0/" + name; }, true},
      {"upper-case digest", [](ordered_json& a) { a["sha256"] = std::string(64, 'A'); }, false},
      {"short digest", [](ordered_json& a) { a["sha256"] = std::string(63, 'a'); }, false},
      {"URL with a query", [&](ordered_json& a) { a["url"] = prefix + "0.158.0/" + name + "?v=1"; }, false},
      {"URL with a trailing slash", [&](ordered_json& a) { a["url"] = prefix + "0.158.0/" + name + "/"; }, false},
      {"URL with the host in capitals", [&](ordered_json& a) { a["url"] = "https://WWW.kestrune.test/docs/downloads/installers/codex-runtime/0.158.0/" + name; }, false},
      {"URL on a download host", [&](ordered_json& a) { a["url"] = "https://dl.kestrune.test/docs/downloads/installers/codex-runtime/0.158.0/" + name; }, false},
      {"another platform in the entry", [](ordered_json& a) { a["platform"] = "windows-arm64"; }, false},
  };
  for (const Case& c : cases) {
    ordered_json a = goodAsset();
    c.change(a);
    auto r = decode(p, channel(a));
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.what << ": " << errorOf(r);
    if (!c.ok) {
      EXPECT_EQ(errorOf(r), "当前系统没有经过验证的推荐版本") << c.what;
    }
  }
}

TEST(RuntimeChannel, PlatformsWithoutATargetOrEntryHaveNoRecommendation) {
  Publisher p;
  std::string body = p.envelope(channel(goodAsset()).dump());
  for (const char* platform : {"windows-386", "linux-amd64", "windows-arm64", ""}) {
    auto r = setup::decodeRuntimeChannel(body, p.key(), platform, kSite, kReadAt);
    EXPECT_EQ(errorOf(r), "当前系统没有经过验证的推荐版本") << platform;
  }
}

TEST(RuntimeChannel, FormatFaultsOfTheSignedPayload) {
  Publisher p;
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"schema 2", channel(goodAsset(), kReadAt - 60, 2).dump()},
      {"no schema", ordered_json{{"published_at", kReadAt}, {"assets", ordered_json::object()}}.dump()},
      {"no publication time", ordered_json{{"schema", 1}, {"assets", ordered_json::object()}}.dump()},
      {"publication time as text", ordered_json{{"schema", 1}, {"published_at", "1750000000"}}.dump()},
      {"the field name instead of the key", ordered_json{{"schema", 1}, {"PublishedAt", kReadAt}, {"assets", {{"windows-amd64", goodAsset()}}}}.dump()},
      {"a package that is text", ordered_json{{"schema", 1}, {"published_at", kReadAt}, {"assets", {{"windows-amd64", "x"}}}}.dump()},
      {"not JSON", "schema=1"},
      {"JSON and more", channel(goodAsset()).dump() + " {}"},
  };
  for (const Case& c : cases) {
    auto r = setup::decodeRuntimeChannel(p.envelope(c.payload), p.key(), "windows-amd64", kSite, kReadAt);
    EXPECT_EQ(errorOf(r), "运行包清单格式无效") << c.what;
  }
}

TEST(RuntimeChannel, SignatureAndEnvelopeFaults) {
  Publisher p, stranger;
  const std::string payload = channel(goodAsset()).dump();
  const std::string good = p.envelope(payload);
  auto bad = [](const std::string& body, std::span<const uint8_t> key) {
    return errorOf(setup::decodeRuntimeChannel(body, key, "windows-amd64", kSite, kReadAt));
  };
  EXPECT_EQ(bad(good, stranger.key()), "运行包清单签名无效");
  EXPECT_EQ(bad(good, p.key().first(31)), "运行包清单签名无效");
  std::vector<uint8_t> longKey(p.key().begin(), p.key().end());
  longKey.push_back(0);
  EXPECT_EQ(bad(good, longKey), "运行包清单签名无效");

  // The signature covers the payload bytes exactly: one more space breaks it.
  auto env = nlohmann::json::parse(good);
  auto sig = env["signature"];
  auto tampered = Publisher().envelope(payload + " ");
  auto t = nlohmann::json::parse(tampered);
  t["signature"] = sig;
  EXPECT_EQ(bad(t.dump(), p.key()), "运行包清单签名无效");

  EXPECT_EQ(bad("", p.key()), "运行包清单签名无效");
  EXPECT_EQ(bad("[1,2]", p.key()), "运行包清单签名无效");
  EXPECT_EQ(bad(R"({"payload":"not base64!","signature":""})", p.key()), "运行包清单签名无效");
  EXPECT_EQ(bad(R"({"payload":"e30=","signature":"AAAA"})", p.key()), "运行包清单签名无效");
  // Envelope keys match without regard to case too.
  auto upper = nlohmann::json::parse(good);
  nlohmann::json shouted{{"PAYLOAD", upper["payload"]}, {"Signature", upper["signature"]}};
  EXPECT_TRUE(setup::decodeRuntimeChannel(shouted.dump(), p.key(), "windows-amd64", kSite, kReadAt));
}

TEST(RuntimeChannel, BodyLimitIs64KiB) {
  Publisher p;
  const std::string good = p.envelope(channel(goodAsset()).dump());
  // White space after the document pads it to the size under test.
  std::string exact = good + std::string(65536 - good.size(), ' ');
  ASSERT_EQ(exact.size(), 65536u);
  auto r = setup::decodeRuntimeChannel(exact, p.key(), "windows-amd64", kSite, kReadAt);
  EXPECT_TRUE(r) << errorOf(r);
  auto over = setup::decodeRuntimeChannel(exact + " ", p.key(), "windows-amd64", kSite, kReadAt);
  EXPECT_EQ(errorOf(over), "运行包清单签名无效");
}

TEST(RuntimeChannel, VerificationKeyIsTrimmedHex) {
  auto k = setup::channelKey(settings::ChannelPublicKey);
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(k->size(), 32u);
  EXPECT_EQ(settings::ChannelPublicKey.size(), 66u);
  EXPECT_TRUE(settings::ChannelPublicKey.ends_with("\r\n"));
  auto spaced = setup::channelKey("  0a1B\r\n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (std::vector<uint8_t>{0x0a, 0x1b}));
  EXPECT_FALSE(setup::channelKey("0a1"));
  EXPECT_FALSE(setup::channelKey("zz"));
  // No text at all is no key: nothing to decode, and nothing handed to the decoder.
  for (const char* empty : {"", " \r\n"}) {
    auto none = setup::channelKey(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
}

TEST(RuntimeTarget, NamesTheTwoWindowsTargets) {
  EXPECT_EQ(setup::runtimeTarget("windows-amd64"), "x86_64-pc-windows-msvc");
  EXPECT_EQ(setup::runtimeTarget("windows-arm64"), "aarch64-pc-windows-msvc");
  EXPECT_EQ(setup::runtimeTarget("windows-386"), "");
  EXPECT_EQ(setup::runtimeTarget("Windows-amd64"), "");
}

TEST(IsNewerRuntime, ComparesThreeNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.157.1", "0.157.0", true},  {"0.157.0", "0.157.0", false}, {"0.100.0", "0.99.0", true},
      {"0.99.0", "0.100.0", false},  {"0.158.0", "", false},         {"", "0.1.0", false},
      {"1.0.0", "0.999999.999999", true}, {"0.158.0", "0.158", false}, {"0.158.0-alpha", "0.1.0", false},
      {"01.0.0", "0.1.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setup::isNewerRuntime(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(BuiltinManifest, GivesTheRowOfThePlatform) {
  auto a = setup::assetFor("windows-amd64");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Name, "Codex-x64.msix");
  EXPECT_EQ(a->Version, "26.1013.3656.0");
  EXPECT_TRUE(a->SHA256.size() == 64) << a->SHA256;  // the published digest, or a placeholder
  EXPECT_EQ(a->URL, std::string(settings::SiteOrigin) +
                        "/docs/downloads/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix");
  auto arm = setup::assetFor("windows-arm64");
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->Name, "Codex-arm64.msix");
  auto none = setup::assetFor("windows-386");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "此配置包仅支持 x64 和 ARM64");
}

TEST(BuiltinManifest, FirstExactRowWinsAndParseErrorsPassThrough) {
  const char* manifest = R"([{"platform":"Windows-amd64","name":"wrong case"},
                             {"PLATFORM":"windows-amd64","name":"first"},
                             {"platform":"windows-amd64","name":"second"}])";
  auto a = setup::assetFrom(manifest, "windows-amd64");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "first");
  auto broken = setup::assetFrom("[{", "windows-amd64");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text(), "此配置包仅支持 x64 和 ARM64");
  auto wrongKind = setup::assetFrom(R"([{"platform":"windows-amd64","size":"12"}])", "windows-amd64");
  EXPECT_FALSE(wrongKind);
}

}  // namespace
