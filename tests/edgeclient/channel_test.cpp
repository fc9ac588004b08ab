// The runtime channel fetched from the stand-in site.
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "edgeclient/standin.h"

namespace {

class Channel : public standin::StandinTest {
 protected:
  // The origin carries no path, since the fetch code appends the channel path itself.
  base::Result<setup::Asset> fetch() const {
    return setup::fetchRuntimeChannel(S().transport(), "https://" + S().site,
                                      standin::readFile(S().data + "/channel.pub.hex"), "windows-amd64");
  }
  // The payload the stand-in signs by default.
  std::string defaultPayload() const {
    edgeclient::http::Client c;
    c.transport = S().transport();
    edgeclient::http::Request r;
    r.url = S().url(S().site, std::string(setup::kChannelPath));
    auto resp = c.send(r);
    // EXPECT, not ASSERT: gtest's fatal macros need a void function. A failed request therefore
    // returns an empty string, which the caller must check.
    EXPECT_TRUE(resp);
    if (!resp) return {};
    auto body = edgeclient::http::readAll(*resp->body, 1 << 20);
    auto env = base::json::parseFirst(*body, 1 << 20);
    std::vector<uint8_t> payload;
    EXPECT_TRUE(base::json::readBase64(*env, "payload", payload));
    return std::string(payload.begin(), payload.end());
  }
};

TEST_F(Channel, RecommendsTheSignedPackageOfThePlatform) {
  auto a = fetch();
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Version, "0.158.0");
  EXPECT_EQ(a->Name, "codex-package-x86_64-pc-windows-msvc.tar.gz");
  EXPECT_EQ(a->URL, "https://" + S().site +
                        "/docs/downloads/installers/codex-runtime/0.158.0/codex-package-x86_64-pc-windows-msvc.tar.gz");
  EXPECT_GT(a->Size, 0);
  auto asked = S().requestsFor(std::string(setup::kChannelPath));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(standin::Server::header(asked[0], "User-Agent"), "Kestrune-Codex-Setup/1.2.15");
  EXPECT_EQ(asked[0].value("host", ""), S().site);
}

TEST_F(Channel, RedirectsAreNotFollowed) {
  for (int status : {301, 302}) {
    S().reset();
    S().fault(R"({"host":"site","path":"/docs/downloads/installers/codex-runtime/channel/*","kind":"redirect","status":)" +
              std::to_string(status) + "}");
    auto a = fetch();
    ASSERT_FALSE(a) << status;
    EXPECT_EQ(a.error().text(), "运行包清单暂不可用") << status;
  }
}

TEST_F(Channel, StatusOtherThan200IsUnavailable) {
  S().fault(R"({"host":"site","kind":"status","status":503})");
  auto a = fetch();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "运行包清单暂不可用");
}

TEST_F(Channel, SchemaTwoAndABrokenSignature) {
  S().scenario(R"({"channel":{"schema":2}})");
  auto a = fetch();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "运行包清单格式无效");
  // Schema goes back to 1 here, so the signature is the one thing left to refuse.
  S().scenario(R"({"channel":{"schema":1,"corrupt_signature":true}})");
  a = fetch();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "运行包清单签名无效");
}

TEST_F(Channel, ATransportFailurePassesThrough) {
  // The delay must stay longer than the client's own limit, or the request would succeed; 28 is
  // libcurl's timeout code.
  S().fault(R"({"host":"site","kind":"delay","seconds":10})");
  auto a = fetch();  // the client gives up after six seconds
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().codeOf(base::kCurlError), 28) << a.error().text();
}

TEST_F(Channel, BodiesAreReadWholeUpTo64KiB) {
  // The served envelope is the base64 payload plus 117 bytes; white space after the
  // payload's JSON value sets its size.
  const std::string payload = defaultPayload();
  ASSERT_FALSE(payload.empty());
  struct Case {
    size_t envelope;
    bool ok;
  } cases[] = {{65533, true}, {65537, false}};
  for (const Case& c : cases) {
    // Base64 turns 3 bytes into 4 characters: 65533 - 117 = 65416, and 65416 / 4 * 3 = 49062
    // payload bytes. For 65537 it is 49065. An envelope of exactly 65536 cannot be built, because
    // 65419 is not a multiple of 4.
    size_t payloadSize = (c.envelope - 117) / 4 * 3;
    ASSERT_EQ((c.envelope - 117) % 4, 0u);
    // Keeps the unsigned subtraction below from wrapping round.
    ASSERT_GT(payloadSize, payload.size());
    nlohmann::json patch = {{"channel", {{"payload", payload + std::string(payloadSize - payload.size(), ' ')}}}};
    S().scenario(patch.dump());
    auto a = fetch();
    EXPECT_EQ(static_cast<bool>(a), c.ok) << c.envelope << ": " << (a ? "" : a.error().text());
    if (!c.ok) {
      EXPECT_EQ(a.error().text(), "运行包清单签名无效");
    }
  }
}

}  // namespace
