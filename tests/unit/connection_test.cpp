// The connect step over scripted sign-in methods and a scripted key check: the method
// question in both forms, the hidden key entry, what a failed check does on a console
// and elsewhere, and cancellation.
#include "setup/connection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/settings.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using setup::Access;
using testing_support::FakeTerminal;
using testing_support::keyDown;

using testing_support::kDown;
using testing_support::kEnter;
using testing_support::kEsc;
using testing_support::typed;

// The sign-in methods and the check, scripted: each method hands out its next result,
// and the check answers by key.
struct Harness {
  std::shared_ptr<FakeTerminal> in, out;
  std::unique_ptr<ui::UI> ui;
  setup::App app;
  std::map<std::string, std::vector<base::Result<std::string>>> methods;  // "browser", "phone", "scan"
  std::vector<std::string> calls;
  std::map<std::string, Access> access;  // by key; others: kind "key"
  std::vector<std::pair<std::string, std::string>> checked;

  explicit Harness(bool console, bool consoleOutput = false) {
    in = std::make_shared<FakeTerminal>(console);
    out = std::make_shared<FakeTerminal>(consoleOutput, 80);
    ui = ui::makeUI(in, out);
    app.UI = ui.get();
    auto method = [this](std::string name) {
      return [this, name]() -> base::Result<std::string> {
        calls.push_back(name);
        auto& queue = methods[name];
        if (queue.empty()) return base::fail("no more results for " + name);
        auto r = queue.front();
        queue.erase(queue.begin());
        return r;
      };
    };
    app.selectKey = method("browser");
    app.selectPhoneKey = method("phone");
    app.scanLogin = method("scan");
    app.check = [this](std::string_view base, std::string_view key) {
      checked.emplace_back(std::string(base), std::string(key));
      auto it = access.find(std::string(key));
      return it == access.end() ? Access{false, "key", {}} : it->second;
    };
  }
  void keys(std::initializer_list<std::vector<InputRecord>> groups) {
    for (const auto& g : groups) in->records.insert(in->records.end(), g.begin(), g.end());
  }
  base::Result<setup::Connection> run() { return setup::connection(app, settings::GatewayOrigin); }
  int count(const std::string& s) const {
    int n = 0;
    for (size_t at = out->written.find(s); at != std::string::npos; at = out->written.find(s, at + 1)) ++n;
    return n;
  }
};

const Access kGood{true, "ok", {"gpt-5.5", "text-embedding-3-large"}};
const std::string kConnectPrompt(setup::kConnectionPrompt);

TEST(Connection, OnlyTheKestruneGateway) {
  Harness h(false);
  h.in->input = "1\n";
  const std::string origin(settings::GatewayOrigin);
  for (const std::string& base : {origin + "/", std::string("https://api.openai.com"), origin + "/v1", std::string()}) {
    auto got = setup::connection(h.app, base);
    ASSERT_FALSE(got) << base;
    EXPECT_EQ(got.error().text(), "请使用 Kestrune API 地址");
  }
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(h.out->written, "");
}

TEST(Connection, PlainMethodsHandTheirKeyToTheCheck) {
  struct Case {
    const char* typed;
    const char* method;  // the hook called; "" for the typed key
    const char* key;
  } cases[] = {
      {"\n", "browser", "sk-browser"},
      {"1\n", "browser", "sk-browser"},
      {"3\n", "phone", "sk-phone"},
      {"2\nsk-typed-key\n", "", "sk-typed-key"},
  };
  for (const Case& c : cases) {
    Harness h(false);
    h.in->input = c.typed;
    h.methods["browser"] = {std::string("sk-browser")};
    h.methods["phone"] = {std::string("sk-phone")};
    h.access[c.key] = kGood;
    auto got = h.run();
    ASSERT_TRUE(got) << c.typed << ": " << got.error().text();
    EXPECT_EQ(got->base, settings::GatewayOrigin);
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(got->models, kGood.Models);
    EXPECT_EQ(h.calls, *c.method ? std::vector<std::string>{c.method} : std::vector<std::string>{}) << c.typed;
    ASSERT_EQ(h.checked.size(), 1u);
    EXPECT_EQ(h.checked[0], std::make_pair(std::string(settings::GatewayOrigin), std::string(c.key)));
    const std::string& w = h.out->written;
    EXPECT_NE(w.find("连接 Kestrune"), std::string::npos);
    EXPECT_NE(w.find(kConnectPrompt), std::string::npos);
    EXPECT_NE(w.find("正在检查 Key 可见的模型…"), std::string::npos);
    EXPECT_NE(w.find("Key 与模型列表检查通过"), std::string::npos);
    EXPECT_LT(w.find("正在检查 Key 可见的模型…"), w.find("Key 与模型列表检查通过"));
  }
}

TEST(Connection, PlainFailuresEndTheStep) {
  struct Case {
    const char* name;
    std::string typed;
    Access access;                               // of the browser's key
    std::optional<base::Error> methodError;      // the browser method fails instead
    std::string error;                           // empty: errCanceled
  } cases[] = {
      {"cancel", "0\n", kGood, std::nullopt, ""},
      {"end of input", "", kGood, std::nullopt, ""},
      {"the scan is not among the plain answers", "4\n0\n", kGood, std::nullopt, ""},
      {"a refused key", "1\n", {false, "key", {}}, std::nullopt, "Key 未通过验证"},
      {"a redirect", "1\n", {false, "redirect", {}}, std::nullopt, "API 地址发生跳转，Key 未发送到跳转地址"},
      {"no Codex model", "1\n", {true, "ok", {"text-embedding-3-large", "gpt-realtime"}}, std::nullopt,
       "当前 Key 没有 Codex 文本模型，请检查 Codex / OpenAI 分组"},
      {"a sign-in error", "1\n", kGood, base::Error::make("已取消授权"), "已取消授权"},
  };
  for (const Case& c : cases) {
    Harness h(false);
    h.in->input = c.typed;
    h.methods["browser"] = {c.methodError ? base::Result<std::string>(base::fail(*c.methodError))
                                          : base::Result<std::string>(std::string("sk-browser"))};
    h.access["sk-browser"] = c.access;
    auto got = h.run();
    ASSERT_FALSE(got) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(got.error().is(base::errCanceled())) << c.name;
    } else {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
    // Asked once (twice after a wrong answer), never again after a failure.
    EXPECT_EQ(h.count(kConnectPrompt), c.name == std::string("the scan is not among the plain answers") ? 2 : 1) << c.name;
    EXPECT_LE(h.calls.size(), 1u) << c.name;
  }
}

TEST(Connection, TypedKeyIsHiddenAndAShortOneAskedAgain) {
  Harness h(true);
  h.access["sk-kestrune-typed"] = kGood;
  // The second item of the method menu, then a key too short, then the real one.
  h.keys({{kDown, kEnter}, typed(u"sk-1234"), {kEnter}, typed(u"sk-kestrune-typed"), {kEnter}});
  auto got = h.run();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->key, "sk-kestrune-typed");
  ASSERT_EQ(h.checked.size(), 1u);
  EXPECT_EQ(h.checked[0].second, "sk-kestrune-typed");
  const std::string& w = h.out->written;
  EXPECT_EQ(w.find("sk-"), std::string::npos) << "the key never appears on the screen";
  EXPECT_NE(w.find("  API Key  ›\n*******\nKey 为空或格式不正确，请重新粘贴；不要填写登录密码。\n"
                   "  API Key  ›\n*****************\n"),
            std::string::npos)
      << w;
  EXPECT_EQ(h.count("Key 为空或格式不正确，请重新粘贴；不要填写登录密码。"), 1);
  EXPECT_EQ(h.count("API Key  ›"), 2);
  EXPECT_TRUE(h.calls.empty());
}

TEST(Connection, OnAConsoleAFailureIsShownAndTheMethodAskedAgain) {
  Harness h(true);
  h.methods["browser"] = {base::Result<std::string>(base::fail("无法连接 Kestrune 网关，请检查网络")),
                          std::string("sk-denied"), std::string("sk-good")};
  h.access["sk-denied"] = {false, "permission", {}};
  h.access["sk-good"] = kGood;
  h.keys({{kEnter}, {kEnter}, {kEnter}});
  auto got = h.run();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->key, "sk-good");
  EXPECT_EQ(h.calls, (std::vector<std::string>{"browser", "browser", "browser"}));
  EXPECT_EQ(h.checked.size(), 2u);
  const std::string& w = h.out->written;
  // Each failure as a status line, in order, each followed by the method menu again.
  size_t first = w.find("·  无法连接 Kestrune 网关，请检查网络\n");
  size_t second = w.find("·  访问被拒绝，请检查分组或访问限制\n");
  ASSERT_NE(first, std::string::npos) << w;
  ASSERT_NE(second, std::string::npos) << w;
  EXPECT_LT(first, second);
  EXPECT_NE(w.find("选择连接方式", second), std::string::npos);
  EXPECT_EQ(h.count("╭─ 选择连接方式 ─"), 3);
}

TEST(Connection, CancellationEndsTheStepEvenOnAConsole) {
  // The method itself is cancelled.
  Harness h(true);
  h.methods["browser"] = {base::Result<std::string>(base::fail(base::errCanceled()))};
  h.keys({{kEnter}});
  auto got = h.run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_EQ(h.count("╭─ 选择连接方式 ─"), 1);

  // Esc in the method menu, after a failed attempt.
  Harness e(true);
  e.methods["browser"] = {std::string("sk-unknown")};
  e.keys({{kEnter}, {kEsc}});
  got = e.run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_EQ(e.count("·  Key 未通过验证\n"), 1);

  // The menu's own "取消".
  Harness c(true);
  c.keys({{keyDown(35), kEnter}});  // End: the last item
  got = c.run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(c.calls.empty());
}

TEST(Connection, AQuestionThatCannotBeReadIsNotAskedAgain) {
  // A failed key check, then the console fails under the method menu: asking again would
  // fail alike, so the step ends with the console's error.
  Harness h(true);
  h.methods["browser"] = {std::string("sk-unknown")};
  h.keys({{kEnter}});
  auto got = h.run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no more input records");
  EXPECT_EQ(h.count("╭─ 选择连接方式 ─"), 2);
  EXPECT_EQ(h.count("·  Key 未通过验证\n"), 1);
}

TEST(Connection, TheScanIsOfferedOnlyWhenTheOutputIsATerminal) {
  const std::vector<InputRecord> fourth = {kDown, kDown, kDown, kEnter};
  Harness terminal(true, true);
  terminal.methods["scan"] = {std::string("sk-scanned")};
  terminal.access["sk-scanned"] = kGood;
  terminal.in->records.assign(fourth.begin(), fourth.end());
  EXPECT_TRUE(setup::canScanLogin(*terminal.ui));
  auto got = terminal.run();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(terminal.calls, std::vector<std::string>{"scan"});

  // Without it the fourth item is "取消".
  Harness redirected(true, false);
  redirected.methods["scan"] = {std::string("sk-scanned")};
  redirected.in->records.assign(fourth.begin(), fourth.end());
  EXPECT_FALSE(setup::canScanLogin(*redirected.ui));
  got = redirected.run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(redirected.calls.empty());

  Harness plain(false, true);
  EXPECT_FALSE(setup::canScanLogin(*plain.ui));
}

TEST(KeyChooser, TheMenuOnAConsoleNoneElsewhere) {
  Harness plain(false);
  EXPECT_FALSE(setup::keyChooser(*plain.ui));

  Harness console(true);
  console.keys({{kDown, kEnter}});
  auto chooser = setup::keyChooser(*console.ui);
  ASSERT_TRUE(chooser);
  auto got = chooser("选用 API Key · 1/1", {"a · sk-…1\ncodex", "取消"}, {"1", "0"}, "1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "0");
  EXPECT_NE(console.out->written.find("╭─ 选用 API Key · 1/1 ─"), std::string::npos);
}

}  // namespace
