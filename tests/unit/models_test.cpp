// The key check's verdicts and the model choice: special models, the Codex-model rule,
// the models offered first, the numbered list and the menu.
#include "setup/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/settings.h"
#include "setup/access.h"
#include "setup/model_check.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using setup::Access;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using Models = std::vector<std::string>;

// A mark counts anywhere in the name, as "x-imagex" shows, but in its exact spelling:
// "gpt-REALTIME" is an ordinary model, and so is "tt-s", which merely resembles a mark. The empty
// name has none.
TEST(SpecialModel, AnyMarkAnywhereCaseSensitive) {
  for (const char* s : {"gpt-realtime", "gpt-4o-audio-preview", "text-embedding-3-large", "tts-1", "whisper-1",
                        "gpt-image-1", "codex-auto-review", "my-embedding", "x-imagex"})
    EXPECT_TRUE(setup::specialModel(s)) << s;
  for (const char* s : {"gpt-5.5", "gpt-5.3-codex-spark", "o3", "gpt-REALTIME", "Whisper-1", "gpt-Image", "tt-s", ""})
    EXPECT_FALSE(setup::specialModel(s)) << s;
}

// One model that starts with "gpt" and has no special mark is enough. "o3" does not help, nor does
// "my-gpt-5" or "GPT-5", since the match is at the start and in lower case.
TEST(ValidCodexAccess, NeedsAGptModelThatIsNotSpecial) {
  struct Case {
    const char* name;
    Access in;
    bool ok;
  } cases[] = {
      {"a gpt model", {true, "ok", {"text-embedding-3-large", "gpt-5.4"}}, true},
      {"only embeddings and speech", {true, "ok", {"text-embedding-3-large", "whisper-1"}}, false},
      {"gpt models that are all special", {true, "ok", {"gpt-realtime", "gpt-4o-audio-preview", "o3"}}, false},
      {"gpt in the middle does not count", {true, "ok", {"my-gpt-5", "GPT-5"}}, false},
  };
  for (const Case& c : cases) {
    Access got = setup::validCodexAccess(c.in);
    EXPECT_EQ(got.OK, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got.Kind, "ok") << c.name;
      // A pass keeps the whole list, embeddings included: the check judges the access and does not
      // filter it, so later steps must leave out special models themselves.
      EXPECT_EQ(got.Models, c.in.Models) << c.name;
    } else {
      // A refusal turns a successful check into kind "group" and empties the list, so that no
      // caller can offer models from it.
      EXPECT_EQ(got.Kind, "group") << c.name;
      EXPECT_TRUE(got.Models.empty()) << c.name;
    }
  }
  // A failed check passes unchanged.
  Access failed{false, "key", {}};
  EXPECT_EQ(setup::validCodexAccess(failed).Kind, "key");
}

// The kind is the key that ties a check's result to what the user reads. An address that cannot be
// used shares its sentence with a network failure, although the kinds stay distinct.
TEST(AccessMessage, OneSentencePerKind) {
  struct Case {
    const char* kind;
    const char* message;
  } cases[] = {
      {"ok", "Key 与模型列表检查通过"},
      {"empty", "模型列表为空，请检查分组"},
      {"invalid", "模型列表格式无效"},
      {"key", "Key 未通过验证"},
      {"permission", "访问被拒绝，请检查分组或访问限制"},
      {"unsupported", "没有模型列表接口"},
      {"limit", "请求受限，请稍后重试"},
      {"redirect", "API 地址发生跳转，Key 未发送到跳转地址"},
      {"group", "当前 Key 没有 Codex 文本模型，请检查 Codex / OpenAI 分组"},
      {"network", "网络连接未完成"},
      {"address", "网络连接未完成"},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::accessMessage(c.kind), c.message) << c.kind;
}

TEST(VisibleModels, PreferredModelsInTheirOwnOrder) {
  Models many = {"o3", "gpt-5.4", "gpt-4.1", "gpt-5.5", "gpt-5.3-codex-spark", "gpt-realtime", "gpt-5.4-mini"};
  // As soon as one preferred model is present, the others are left out: "o3" and "gpt-4.1" are
  // usable but not offered. The order is that of the preference, not of the input.
  EXPECT_EQ(setup::visibleModels(many), (Models{"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.3-codex-spark"}));
  // Neither input order nor byte order: "gpt-6-sol" comes before "gpt-6-astra".
  EXPECT_EQ(setup::visibleModels({"gpt-6-astra", "gpt-6-sol", "gpt-5.6-terra", "gpt-5.6-sol"}),
            (Models{"gpt-6-sol", "gpt-6-astra", "gpt-5.6-sol", "gpt-5.6-terra"}));
}

TEST(VisibleModels, OtherwiseTheFirstTwentyNonSpecialInByteOrder) {
  Models in;
  // Added from 24 down to 0 and padded to two digits, so the result must have been sorted and byte
  // order equals number order.
  for (int i = 24; i >= 0; --i) in.push_back("m-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  in.push_back("text-embedding-3-small");
  in.push_back("B-upper");  // upper case sorts before lower case
  // Of the 27 names the embedding is dropped and 26 sort as "B-upper", then m-00 and onwards. The
  // first twenty are therefore "B-upper" and nineteen more, ending at m-18.
  Models got = setup::visibleModels(in);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), "B-upper");
  EXPECT_EQ(got[1], "m-00");
  EXPECT_EQ(got.back(), "m-18");
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

  EXPECT_TRUE(setup::visibleModels({"whisper-1", "tts-1"}).empty());
  EXPECT_TRUE(setup::visibleModels({}).empty());
}

// The gateway's own way of connecting is used for its exact origin and for nothing else. A
// trailing slash or an explicit port makes a different string and gets the ordinary client, just
// as a foreign host does. Timeout and redirect rule are the same for all four.
TEST(ModelClient, TwentyFiveSecondsNoRedirectsAndTheGatewaysOwnTransport) {
  int dialled = 0;
  setup::GatewayDial gateway = [&](edgeclient::http::Client& c) {
    ++dialled;
    // A visible mark on the client, which shows that the very client passed to the dial is the one
    // returned.
    c.transport.connectTo = {"marker"};
  };
  const std::string origin(settings::GatewayOrigin);
  for (const std::string& base : {origin, origin + "/", origin + ":443", std::string("https://example.invalid")}) {
    // The counter is shared by the loop, so it starts again for each base.
    dialled = 0;
    edgeclient::http::Client c = setup::modelClient(base, gateway);
    EXPECT_EQ(c.timeout, std::chrono::milliseconds(25000)) << base;
    EXPECT_EQ(c.redirects, edgeclient::http::Redirects::kNever) << base;
    const bool gatewayBase = base == origin;
    EXPECT_EQ(dialled, gatewayBase ? 1 : 0) << base;
    EXPECT_EQ(c.transport.connectTo == std::vector<std::string>{"marker"}, gatewayBase) << base;
  }
}

// Empty, without a scheme, with a space or a control character in the host, without a host, or
// with a port that is no number: each gives "address", which sets a malformed base apart from a
// host that could not be reached.
TEST(CheckAccess, AnAddressThatMakesNoRequest) {
  for (const char* base : {"", "api.kestrune.com", "https://bad host", "https://h\x01", "https://", "https://h:port"})
    EXPECT_EQ(setup::checkAccess(base, "sk-abcdefgh").Kind, "address") << base;
}

// --- the numbered list ----------------------------------------------------------------------

struct PlainUI {
  // Neither side is a console, which leads the model step to the numbered list and typed answers
  // instead of the menu.
  std::shared_ptr<FakeTerminal> in = std::make_shared<FakeTerminal>(false);
  std::shared_ptr<FakeTerminal> out = std::make_shared<FakeTerminal>(false);
  std::unique_ptr<ui::UI> ui;
  explicit PlainUI(std::string typed) {
    // The answers must be in place before the step runs, since nothing can be typed in between.
    in->input = std::move(typed);
    ui = ui::makeUI(in, out);
  }
  // Everything after the step's heading.
  std::string body() const {
    const std::string subtitle = "只显示当前 Key 可见的文本模型。\n";
    size_t at = out->written.find(subtitle);
    // If the heading is missing, the full text is returned, so a failed comparison shows what was
    // really written.
    return at == std::string::npos ? out->written : out->written.substr(at + subtitle.size());
  }
};

const std::string kAsk = "输入模型编号 [回车默认]：";
const std::string kFooter = "0) 手动填写其他可见模型（高级）  Q) 取消\n";

// Two of the six models are preferred, so the list has two entries and "3" is out of range. Spaces
// around a number and a plus sign are accepted. A wrong answer prints the refusal and the whole
// list again.
TEST(ModelList, OffersThePreferredModelsWithTheFirstAsDefault) {
  const Models list = {"o3", "gpt-5.4", "gpt-4.1", "gpt-5.5", "text-embedding-3-large", "codex-mini"};
  const std::string menu = "1) gpt-5.5（默认）\n2) gpt-5.4\n" + kFooter + kAsk;
  struct Case {
    const char* typed;
    const char* want;  // empty: errCanceled
    std::string after;  // written after the first list and question
  } cases[] = {
      {"\n", "gpt-5.5", ""},
      {" 2 \n", "gpt-5.4", ""},
      {"+1\n", "gpt-5.5", ""},
      {"3\n2\n", "gpt-5.4", "编号不正确，请重新选择。\n" + menu},
      {"-1\nx\n1\n", "gpt-5.5", "编号不正确，请重新选择。\n" + menu + "编号不正确，请重新选择。\n" + menu},
      {"q\n", "", ""},
      {"Q\n", "", ""},
      {"2", "", ""},  // the input ended without a line break
  };
  // The whole transcript is compared, so an extra prompt or a missing repeat of the list fails
  // even when the chosen model is right.
  for (const Case& c : cases) {
    PlainUI p(c.typed);
    auto got = setup::model(*p.ui, list);
    // Looks at the first character: an empty expected name means that the step must end as
    // cancelled.
    if (*c.want == 0) {
      ASSERT_FALSE(got) << c.typed;
      EXPECT_TRUE(got.error().is(base::errCanceled())) << c.typed;
    } else {
      ASSERT_TRUE(got) << c.typed << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.typed;
    }
    EXPECT_EQ(p.body(), "不确定选哪个：直接回车选择 gpt-5.5。\n这里只列出当前 Key 可见的模型。\n" + menu + c.after)
        << c.typed;
    EXPECT_NE(p.out->written.find("选择模型"), std::string::npos);
  }
}

// The list stops at twenty of the 25 usable names, and answer 0 opens the way to the rest. In "0,
// m-99, 0, m 23, 0, m-23" two ids are refused, each refusal leads back to the list, and the third
// try succeeds: three lists, two refusals. An empty id returns without a refusal.
TEST(ModelList, ManualEntryReachesModelsBeyondTheTwenty) {
  Models list;
  for (int i = 0; i < 25; ++i) list.push_back("m-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  list.push_back("text-embedding-3-large");
  const std::string manual = "填写模型 ID（回车返回）：";
  const std::string missing = "当前 Key 的模型清单中没有这个 ID，请核对拼写和分组。\n";
  struct Case {
    const char* typed;
    const char* want;  // empty: errCanceled
    int lists;         // how often the list was shown
    int refusals;      // missing-id messages
  } cases[] = {
      {"0\nm-23\n", "m-23", 1, 0},
      {"21\n0\nm-24\n", "m-24", 2, 0},
      {"0\n\n20\n", "m-19", 2, 0},
      {"0\nm-99\n0\nm 23\n0\nm-23\n", "m-23", 3, 2},
      // In the key's list, but not a model id the tool accepts; and a special model is
      // there to be typed too.
      {"0\ntext-embedding-3-large\n", "text-embedding-3-large", 1, 0},
      {"0\n", "", 1, 0},
  };
  for (const Case& c : cases) {
    PlainUI p(c.typed);
    auto got = setup::model(*p.ui, list);
    if (*c.want == 0) {
      ASSERT_FALSE(got) << c.typed;
      EXPECT_TRUE(got.error().is(base::errCanceled())) << c.typed;
    } else {
      ASSERT_TRUE(got) << c.typed << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.typed;
    }
    const std::string body = p.body();
    auto count = [&](const std::string& s) {
      int n = 0;
      for (size_t at = body.find(s); at != std::string::npos; at = body.find(s, at + 1)) ++n;
      return n;
    };
    // The footer closes every printing of the list, so counting it counts the lists.
    EXPECT_EQ(count(kFooter), c.lists) << c.typed;
    EXPECT_EQ(count(missing), c.refusals) << c.typed;
    // No name here is a preferred one, so the first in byte order becomes the default and is named
    // in the hint.
    EXPECT_TRUE(body.starts_with("不确定选哪个：直接回车选择 m-00。\n这里只列出当前 Key 可见的模型。\n1) m-00（默认）\n2) m-01\n"))
        << body;
    EXPECT_NE(body.find("20) m-19\n" + kFooter), std::string::npos) << body;
    // The line break in the search text matters: a listed name ends its line, so this finds a
    // twenty-first entry.
    EXPECT_EQ(body.find("m-20\n"), std::string::npos) << "only twenty are listed";
  }
}

// Both models are special, so nothing is listed, the hint naming a default is left out, and an
// empty answer is refused because there is no default to take. Typing an id still works, even for
// a special model, as long as the key's list contains it.
TEST(ModelList, NothingToOfferStillAllowsTypingAnId) {
  PlainUI p("\n0\nwhisper-1\n");
  auto got = setup::model(*p.ui, {"whisper-1", "tts-1"});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "whisper-1");
  EXPECT_EQ(p.body(), "这里只列出当前 Key 可见的模型。\n" + kFooter + kAsk + "编号不正确，请重新选择。\n" + kFooter + kAsk +
                          "填写模型 ID（回车返回）：");
}

// --- the menu -----------------------------------------------------------------------------------

struct ConsoleUI {
  // The input is a console and the output is not: the input decides that the menu is used and not
  // the typed question.
  std::shared_ptr<FakeTerminal> in = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<FakeTerminal> out = std::make_shared<FakeTerminal>(false, 80);
  std::unique_ptr<ui::UI> ui = ui::makeUI(in, out);
};

using testing_support::kDown;
using testing_support::kEnter;
using testing_support::kEsc;

// Unlike the numbered list, the menu keeps usable models that are not preferred and puts them
// after the preferred ones: "gpt-5.4" moves ahead of "o3-pro", though the key lists it later.
TEST(ModelMenu, PreferredFirstThenTheOthersWithoutSpecials) {
  const Models list = {"text-embedding-3-large", "o3-pro", "gpt-5.4", "gpt-realtime"};
  struct Case {
    std::vector<platform::InputRecord> keys;
    const char* want;
  } cases[] = {
      {{kEnter}, "gpt-5.4"},
      {{kDown, kEnter}, "o3-pro"},
      {{kDown, kDown, kEnter}, "gpt-5.4"},  // two items: the third step wraps to the first
  };
  for (const Case& c : cases) {
    // A new console for each case, so the text searched below belongs to that case alone.
    ConsoleUI con;
    con.in->records.assign(c.keys.begin(), c.keys.end());
    auto got = setup::model(*con.ui, list);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
    const std::string& w = con.out->written;
    EXPECT_NE(w.find("╭─ 选择模型 ─"), std::string::npos) << w;
    EXPECT_EQ(w.find("embedding"), std::string::npos);
    EXPECT_EQ(w.find("realtime"), std::string::npos);
    EXPECT_EQ(w.find(kAsk), std::string::npos) << "no typed question on a console";
  }
}

TEST(ModelMenu, ShowsEveryUsableModelBeyondTheTwenty) {
  Models list;
  // No padding here, so byte order and number order differ, and the sorted part can be told from
  // the part that keeps the list's order.
  for (int i = 29; i >= 0; --i) list.push_back("m-" + std::to_string(i));
  ConsoleUI con;
  // Up from the first item reaches the last: the menu holds all thirty.
  con.in->records = {keyDown(38), kEnter};
  // Called directly with a descending list. If the menu stopped at twenty, Up from the first item
  // would land on m-26.
  auto got = setup::modelMenu(*con.ui, list);
  ASSERT_TRUE(got) << got.error().text();
  // The first twenty in byte order (m-0, m-1, m-10 ... m-19, m-2, m-20 ... m-26), then
  // the other ten in the list's order (m-29, m-28, m-27, m-9 ... m-3).
  EXPECT_EQ(*got, "m-3");
}

// With nothing to offer, the menu fails with its own message before it draws. This is stricter
// than the numbered list, which still lets the user type an id.
TEST(ModelMenu, FailsWithOnlySpecialModelsAndCancelsOnEsc) {
  ConsoleUI con;
  auto got = setup::modelMenu(*con.ui, {"whisper-1", "text-embedding-3-small"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "当前 Key 没有可用的文本模型");
  EXPECT_EQ(con.out->written, "");

  ConsoleUI esc;
  esc.in->records = {kEsc};
  // Goes through the general entry point, so it also shows that the menu's cancellation reaches
  // the caller as such and does not fall back to the typed list.
  got = setup::model(*esc.ui, {"gpt-5.5"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
}

}  // namespace
