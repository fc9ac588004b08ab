// A password or key must not outlive its use in freed memory. This program replaces the
// global allocation functions so that every block freed while a check runs is searched
// for the secret (as UTF-8, and as the UTF-32 the line editor keeps) before it goes back.
// It is a program of its own: the replacement applies to everything linked into it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/context.h"
#include "edgeclient/http.h"
#include "setup/model_check.h"
#include "support/fake_terminal.h"
#include "support/whole_body.h"
#include "toolauth/auth.h"
#include "ui/input.h"

namespace {

// Longer than any string keeps inside itself, so every copy of it lives in a block of
// its own.
constexpr char kSecret[] = "kestrune-pw-needle-7391";
constexpr char32_t kSecret32[] = U"kestrune-pw-needle-7391";

std::atomic<bool> armed{false};
std::atomic<int> leaks{0};

bool holds(const void* block, size_t size, const void* needle, size_t n) {
  if (block == nullptr || size < n) return false;
  const auto* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i + n <= size; ++i)
    if (p[i] == *static_cast<const unsigned char*>(needle) && std::memcmp(p + i, needle, n) == 0) return true;
  return false;
}

void inspect(void* block, size_t size) {
  if (!armed.load(std::memory_order_relaxed) || block == nullptr) return;
  if (holds(block, size, kSecret, sizeof kSecret - 1) ||
      holds(block, size, kSecret32, sizeof kSecret32 - sizeof(char32_t)))
    leaks.fetch_add(1);
}

// Counts the freed blocks that still hold the secret while f runs.
template <typename F>
int leaksDuring(F&& f) {
  leaks = 0;
  armed = true;
  f();
  armed = false;
  return leaks.load();
}

// The secret on the heap, as a caller hands it in; the caller zeroes it when done.
struct Secret {
  std::string text{kSecret};
  ~Secret() { sodium_memzero(text.data(), text.size()); }
};

// --- the line editor ------------------------------------------------------------------------

std::vector<platform::InputRecord> typedSecret() {
  std::vector<platform::InputRecord> out;
  for (const char* c = kSecret; *c != 0; ++c) {
    platform::InputRecord r{platform::InputRecord::Type::kKey};
    r.key_down = true;
    r.unit = static_cast<char16_t>(*c);
    out.push_back(r);
  }
  platform::InputRecord enter{platform::InputRecord::Type::kKey};
  enter.key_down = true;
  enter.virtual_key = 13;
  enter.unit = u'\r';
  out.push_back(enter);
  return out;
}

TEST(FreedMemory, TheSearchSeesAnUnwipedCopy) {
  EXPECT_EQ(leaksDuring([] { auto copy = std::make_unique<std::string>(kSecret); }), 1);
  EXPECT_EQ(leaksDuring([] { std::u32string copy(kSecret32); }), 1);
}

TEST(FreedMemory, AHiddenAnswerTypedIntoTheLineEditorLeavesNothing) {
  auto in = std::make_shared<testing_support::FakeTerminal>(true);
  auto out = std::make_shared<testing_support::FakeTerminal>(false, 80);
  auto ui = ui::makeUI(in, out);
  auto typed = typedSecret();
  in->records.insert(in->records.end(), typed.begin(), typed.end());
  EXPECT_EQ(leaksDuring([&] {
              auto got = ui::readConsoleLine(*ui, true);
              ASSERT_TRUE(got) << got.error().text();
              EXPECT_EQ(*got, kSecret);
              sodium_memzero(got->data(), got->size());
            }),
            0);
}

// --- the phone sign-in and the model check --------------------------------------------------

using testing_support::WholeBody;

// The gateway's start of a sign-in, always granted.
class StartingGateway final : public edgeclient::http::RoundTripper {
 public:
  base::Result<edgeclient::http::Response> roundTrip(
      const edgeclient::http::Request&, std::optional<std::chrono::steady_clock::time_point>) const override {
    const std::string id = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    edgeclient::http::Response r;
    r.status = 200;
    r.body = std::make_unique<WholeBody>(R"({"code":0,"data":{"request_id":")" + id +
                                         R"(","user_code":"ABCDEFGH","authorize_path":"/tool-authorize?request=)" +
                                         id + R"(","expires_in":300,"interval":3}})");
    return r;
  }
};

// A real transfer that reaches a loopback port where nothing listens: the request is
// built, copied and handed to curl, then fails to connect.
edgeclient::http::Transport nowhere() {
  edgeclient::http::Transport t;
  t.connectTo = {"::127.0.0.1:1"};
  return t;
}

TEST(FreedMemory, ThePhonePasswordLeavesNothing) {
  toolauth::Services s;
  s.gatewayOrigin = "https://api.kestrune.test";
  s.siteOrigin = "https://www.kestrune.test";
  s.gateway = std::make_shared<StartingGateway>();
  s.site = edgeclient::http::roundTripperOf(nowhere());
  s.timeZone = [] { return std::string(); };
  const toolauth::Client client = toolauth::newClient("codex-cli", s);
  EXPECT_EQ(leaksDuring([&] {
              auto token = client.AuthorizePhone(
                  base::Context::background(),
                  [] {
                    Secret given;
                    return base::Result<toolauth::Credentials>(toolauth::Credentials("user@example.com", given.text));
                  },
                  nullptr);
              EXPECT_FALSE(token);  // nothing listens for the phone call
            }),
            0);
}

TEST(FreedMemory, TheKeyOfAModelCheckLeavesNothing) {
  edgeclient::http::Client c;
  c.transport = nowhere();
  c.redirects = edgeclient::http::Redirects::kNever;
  Secret key;
  EXPECT_EQ(leaksDuring([&] {
              auto access = setup::requestModels(c, "https://api.kestrune.test/v1/models", key.text);
              EXPECT_EQ(access.Kind, "network");
            }),
            0);
}

}  // namespace

// The allocation functions of this program: malloc underneath, and a look into every block
// before it is freed.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t n) noexcept {
  inspect(p, n);
  std::free(p);
}
void operator delete[](void* p, std::size_t n) noexcept {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  (void)n;
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
