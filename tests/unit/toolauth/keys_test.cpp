// The API key rows, the key calls over a scripted gateway, and the paged chooser in its
// two forms over a scripted page source.
#include "toolauth/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "support/fake_terminal.h"

namespace {

using base::json::Value;
using testing_support::FakeTerminal;
using toolauth::Key;
using toolauth::KeyPage;

// Works character by character and knows no escape sequences: the ESC goes and the rest stays as
// harmless text, so "\x1b[31mred" becomes "[31mred". The plain space is kept while other spaces,
// tabs and line breaks go. Each invalid byte becomes its own U+FFFD, so two broken bytes give two
// marks.
TEST(TerminalText, KeepsPrintableTextOnly) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain text", "Codex 日常 · sk-…101", "Codex 日常 · sk-…101"},
      {"escape sequence loses its introducer", "\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"line breaks and tabs", "one\r\ntwo\tthree\n", "onetwothree"},
      {"other spaces", "a\u00a0b\u3000c\u2028d", "abcd"},
      {"format characters", "ab\u200bc\u202ed\ufeff", "abcd"},
      {"C1 controls", "a\u0085b\u009bc", "abc"},
      {"private use and unassigned", "a\ue000b\U000E0000c", "abc"},
      {"marks and symbols stay", "e\u0301 ✓ € ½ 🙂", "e\u0301 ✓ € ½ 🙂"},
      {"invalid bytes become U+FFFD", "a\xff" "b\xe4\xb8", "a\uFFFDb\uFFFD\uFFFD"},
      {"an encoded surrogate is invalid", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"NUL", std::string("a\0b", 3), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(toolauth::terminalText(c.in), c.want) << c.name;
}

// Both conditions have to hold. An empty filter accepts any platform, but it does not replace the
// service's flag; an empty platform does not match a filter, and the comparison heeds case.
TEST(Selectable, NeedsTheServicesConsentAndThePlatform) {
  struct Case {
    bool selectable;
    std::string platform, filter;
    bool want;
  } cases[] = {
      {true, "openai", "openai", true},   {true, "anthropic", "openai", false}, {false, "openai", "openai", false},
      {true, "anthropic", "", true},      {false, "openai", "", false},         {true, "OpenAI", "openai", false},
      {true, "", "openai", false},
  };
  for (const Case& c : cases) {
    Key k;
    k.Selectable = c.selectable;
    k.Platform = c.platform;
    EXPECT_EQ(toolauth::selectable(k, c.filter), c.want) << c.platform << " / " << c.filter;
  }
}

// One spelling for each number, within a signed 64-bit range: 9223372036854775807 passes and the
// next number does not. Signs, leading zeros, spaces and digits outside ASCII are refused, which
// matters because the id becomes part of a request path.
TEST(KeyID, OnlyCanonicalPositiveIntegers) {
  for (const char* ok : {"1", "7", "101", "9223372036854775807", "1000000000000000000"})
    EXPECT_TRUE(toolauth::canonicalKeyID(ok)) << ok;
  for (const char* bad : {"", "0", "007", "+7", "-7", "abc", "7a", " 7", "7 ", "1e3", "9223372036854775808",
                          "10000000000000000000", "99999999999999999999", "0x10", "٣"})
    EXPECT_FALSE(toolauth::canonicalKeyID(bad)) << bad;
}

TEST(KeyCalls, PathsAsTheGatewayWantsThem) {
  EXPECT_EQ(toolauth::keyListPath(1), "/keys?page=1&page_size=20");
  EXPECT_EQ(toolauth::keyListPath(12), "/keys?page=12&page_size=20");
  EXPECT_EQ(toolauth::keyUsePath("101"), "/keys/101/use");
}

TEST(KeyCalls, ListAnswerDecodesRowsWithoutRegardToCase) {
  Value data = Value::parse(R"({"items":[
      {"ID":"7","Name":"n","PREVIEW":"p","group":"g","Platform":"openai","status":"active","Selectable":true,"extra":1},
      {"id":"8"}, null],
    "page":2,"pages":3,"total":41})");
  toolauth::ListAnswer got;
  // Decoding goes on past members it does not know, here "extra" and "total".
  ASSERT_TRUE(toolauth::decodeListAnswer(data, got));
  ASSERT_EQ(got.items.size(), 3u);
  EXPECT_EQ(got.items[0].ID, "7");
  EXPECT_EQ(got.items[0].Name, "n");
  EXPECT_EQ(got.items[0].Preview, "p");
  EXPECT_EQ(got.items[0].Group, "g");
  EXPECT_EQ(got.items[0].Platform, "openai");
  EXPECT_EQ(got.items[0].Status, "active");
  EXPECT_TRUE(got.items[0].Selectable);
  EXPECT_EQ(got.items[1].ID, "8");
  EXPECT_FALSE(got.items[1].Selectable);
  // The null entry becomes an empty row and is not dropped, so the rows after such an entry would
  // keep their places.
  EXPECT_EQ(got.items[2].ID, "");
  EXPECT_EQ(got.page, 2);
  EXPECT_EQ(got.pages, 3);
}

// Each message names the field or the part of the list and the kind found there. A fraction such
// as 1.5 is reported as a number where a 64-bit integer was wanted.
TEST(KeyCalls, ListAnswerOfTheWrongKindsFailsSayingWhatWasWrongInChinese) {
  struct Case {
    const char* answer;
    const char* error;
  } cases[] = {
      {R"({"items":[{"id":7}],"page":1,"pages":1})", "JSON 字段 \"id\" 应为字符串，实际为数字"},
      {R"({"items":[{"selectable":"yes"}],"page":1,"pages":1})", "JSON 字段 \"selectable\" 应为布尔值，实际为字符串"},
      {R"({"items":{"id":"7"},"page":1,"pages":1})", "Key 列表的条目应为数组，实际为对象"},
      {R"({"items":["7"],"page":1,"pages":1})", "Key 列表中的一行应为对象，实际为字符串"},
      {R"({"items":[],"page":"1","pages":1})", "JSON 字段 \"page\" 应为64 位整数，实际为字符串"},
      {R"({"items":[],"page":1,"pages":1.5})", "JSON 字段 \"pages\" 应为64 位整数，实际为数字"},
      {R"([1,2])", "Key 列表应为对象，实际为数组"},
  };
  for (const Case& c : cases) {
    toolauth::ListAnswer got;
    auto r = toolauth::decodeListAnswer(Value::parse(c.answer), got);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error().text(), c.error) << c.answer;
  }
}

// A gateway that answers each path with a fixed "data" (or an error), recording calls.
struct KeyGateway {
  std::map<std::string, std::string> answers;  // path -> JSON data
  // When set, it wins over any scripted answer.
  std::optional<base::Error> error;
  std::vector<std::string> calls;

  toolauth::GatewayCall call() {
    return [this](std::string_view method, std::string_view path, const toolauth::DataDecoder& decode) -> base::Status {
      // Written down before the outcome is decided, so failed calls are counted too.
      calls.push_back(std::string(method) + " " + std::string(path));
      if (error) return base::fail(*error);
      auto it = answers.find(std::string(path));
      // A path without a script is an error, so a wrongly built path shows up as a failure and not
      // as an empty answer.
      if (it == answers.end()) return base::fail("no answer scripted");
      // What the decoder returns is what the call returns, so a decoding failure reaches the
      // caller as a failed call.
      return decode(Value::parse(it->second));
    };
  }
};

// The two errors stand for two moments. A bad token or page number is refused before the gateway
// is called; an answer whose paging does not fit the request is refused after it. The page in the
// answer must be the one asked for, and there must be at least one page.
TEST(KeyCalls, ListChecksItsArgumentsAndThePagingOfTheAnswer) {
  struct Case {
    const char* name;
    bool tokenValid;
    int64_t page;
    std::string data;  // answer to the requested page
    std::string error;  // empty: success
    bool called;
  } cases[] = {
      {"a good page", true, 2, R"({"items":[{"id":"1"}],"page":2,"pages":2})", "", true},
      {"a token of the wrong form", false, 1, R"({"items":[],"page":1,"pages":1})", "列表授权或页码无效", false},
      {"page 0", true, 0, R"({"items":[],"page":0,"pages":1})", "列表授权或页码无效", false},
      {"another page answered", true, 2, R"({"items":[],"page":1,"pages":2})", "网关返回的密钥分页无效", true},
      {"no page in the answer", true, 1, R"({"items":[],"pages":1})", "网关返回的密钥分页无效", true},
      {"pages 0", true, 1, R"({"items":[],"page":1,"pages":0})", "网关返回的密钥分页无效", true},
  };
  for (const Case& c : cases) {
    KeyGateway gw;
    // Filed under the page that is requested, which lets the data inside claim a different one.
    gw.answers[toolauth::keyListPath(c.page)] = c.data;
    auto got = toolauth::listKeys(gw.call(), c.tokenValid, c.page);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      // These numbers belong to the one row of the table that succeeds; another good row would
      // have to match them or bring its own.
      EXPECT_EQ(got->pages, 2);
      ASSERT_EQ(got->items.size(), 1u);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(gw.calls.size(), c.called ? 1u : 0u) << c.name;
    if (c.called) {
      EXPECT_EQ(gw.calls[0], "GET " + toolauth::keyListPath(c.page)) << c.name;
    }
  }

  // The envelope's own errors pass through unchanged.
  KeyGateway gw;
  gw.error = base::Error::make("授权已过期或已使用，请重新发起");
  auto got = toolauth::listKeys(gw.call(), true, 1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(*gw.error));
}

// The id is checked before the path is used, so "../7" cannot turn into a request for something
// else. After a call, a missing key and an empty one give the same error.
TEST(KeyCalls, UseSendsOnlyCanonicalIdsAndWantsAKey) {
  struct Case {
    std::string id;
    bool tokenValid;
    std::string data;
    std::string want;  // the key, or the error's text
    bool ok;
  } cases[] = {
      {"101", true, R"({"key":"sk-secret"})", "sk-secret", true},
      {"101", true, R"({"KEY":"sk-secret"})", "sk-secret", true},
      {"101", true, R"({"key":""})", "网关未返回 API Key", false},
      {"101", true, R"({})", "网关未返回 API Key", false},
      {"007", true, R"({"key":"x"})", "所选 API Key 或列表授权无效", false},
      {"+7", true, R"({"key":"x"})", "所选 API Key 或列表授权无效", false},
      {"abc", true, R"({"key":"x"})", "所选 API Key 或列表授权无效", false},
      {"../7", true, R"({"key":"x"})", "所选 API Key 或列表授权无效", false},
      {"7", false, R"({"key":"x"})", "所选 API Key 或列表授权无效", false},
  };
  for (const Case& c : cases) {
    KeyGateway gw;
    // Scripted for the refused ids as well, so their failure cannot come from an answer that was
    // not there.
    gw.answers[toolauth::keyUsePath(c.id)] = c.data;
    auto got = toolauth::useKey(gw.call(), c.tokenValid, c.id);
    if (c.ok) {
      ASSERT_TRUE(got) << c.id << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(gw.calls, std::vector<std::string>{"POST /keys/" + c.id + "/use"});
    } else {
      ASSERT_FALSE(got) << c.id;
      EXPECT_EQ(got.error().text(), c.want) << c.id;
      // Refused ids are never sent.
      if (c.want == "所选 API Key 或列表授权无效") {
        EXPECT_TRUE(gw.calls.empty()) << c.id;
      }
    }
  }
  // A key number the service answers as text is a decoding failure of the call.
  KeyGateway gw;
  gw.answers["/keys/7/use"] = R"({"key":7})";
  // The number is not turned into text; the call fails.
  EXPECT_FALSE(toolauth::useKey(gw.call(), true, "7"));
}

// --- the chooser ---------------------------------------------------------------------------

Key apiKey(std::string id, std::string name, bool selectable = true, std::string platform = "openai") {
  Key k;
  k.ID = std::move(id);
  k.Name = std::move(name);
  // Built from k.ID because id was moved from above. The key "101" gets the preview "sk-…101",
  // which the expected labels and rows repeat.
  k.Preview = "sk-…" + k.ID;
  k.Group = "codex";
  k.Platform = std::move(platform);
  k.Selectable = selectable;
  return k;
}

// Pages by number; every fetch and every key used is recorded.
struct Account {
  // Index 0 holds page 1.
  std::vector<std::vector<Key>> pages;
  std::vector<int64_t> fetched;
  std::vector<std::string> used;

  toolauth::PageSource list() {
    return [this](int64_t page) -> base::Result<KeyPage> {
      // Noted before the range check, so fetched also shows a request for a page that does not
      // exist.
      fetched.push_back(page);
      if (page < 1 || page > static_cast<int64_t>(pages.size())) return base::fail("page out of range");
      // Pages count from 1: of three pages, page 2 is pages[1] with a total of 3.
      return KeyPage{pages[static_cast<size_t>(page - 1)], static_cast<int64_t>(pages.size())};
    };
  }
  // The real key call, over a gateway that answers every key with "secret-" + id.
  toolauth::KeySource use() {
    // Goes through the real useKey, so its check of the id is part of the chooser tests. The stub
    // below it would answer any id.
    return [this](const std::string& id) -> base::Result<std::string> {
      // Recorded before useKey looks at the id, so an id that is refused there still shows up as
      // handed over.
      used.push_back(id);
      auto call = [id](std::string_view, std::string_view, const toolauth::DataDecoder& decode) {
        return decode(Value{{"key", "secret-" + id}});
      };
      return toolauth::useKey(call, true, id);
    };
  }
};

struct Shown {
  std::string title;
  std::vector<std::string> labels, values;
  std::string def;
};

// A chooser that records each menu and answers from a script.
struct ScriptedChooser {
  // One answer for each menu, in order. An answer is the value of an entry and not its label.
  std::vector<std::string> answers;  // values; "!esc" leaves the menu
  std::vector<Shown> shown;
  toolauth::Chooser chooser() {
    return [this](std::string_view title, const std::vector<std::string>& labels, const std::vector<std::string>& values,
                  std::string_view def) -> base::Result<std::string> {
      shown.push_back({std::string(title), labels, values, std::string(def)});
      // A chooser that asks again without end stops here with an error and does not hang the test.
      if (shown.size() > answers.size()) return base::fail("chooser asked too often");
      const std::string& a = answers[shown.size() - 1];
      if (a == "!esc") return base::fail(base::errCanceled());
      return a;
    };
  }
};

// Passing a chooser selects the menu form, which is why an empty reader and no output terminal
// will do.
base::Result<std::string> runMenu(Account& acct, ScriptedChooser& ch) {
  ui::BufferedReader none;
  return toolauth::selectApprovedKey(none, nullptr, "openai", ch.chooser(), acct.list(), acct.use());
}

TEST(KeyMenu, OnePageOfSelectableKeysWithCancelLast) {
  Account acct{{{apiKey("101", "Codex 日常"), apiKey("102", "Claude", true, "anthropic"), apiKey("103", "旧", false)}}};
  ScriptedChooser ch{{"101"}};
  auto got = runMenu(acct, ch);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-101");
  ASSERT_EQ(ch.shown.size(), 1u);
  EXPECT_EQ(ch.shown[0].title, "选用 API Key · 1/1");
  // A label is the name and the preview on the first line and the group on the second. The two
  // keys that may not be chosen are left out of the menu altogether.
  EXPECT_EQ(ch.shown[0].labels, (std::vector<std::string>{"Codex 日常 · sk-…101\ncodex", "取消"}));
  // The value of a key entry is its id, and "0" stands for cancel. An id that starts at 1 cannot
  // collide with it.
  EXPECT_EQ(ch.shown[0].values, (std::vector<std::string>{"101", "0"}));
  EXPECT_EQ(ch.shown[0].def, "101");
  EXPECT_EQ(acct.used, std::vector<std::string>{"101"});
}

TEST(KeyMenu, PagesForwardAndBackFetchingEachPageAnew) {
  Account acct{{{apiKey("1", "a")}, {apiKey("2", "b")}, {apiKey("3", "c")}}};
  ScriptedChooser ch{{"n", "n", "p", "2"}};
  auto got = runMenu(acct, ch);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-2");
  // Page 2 is fetched again on the way back and not kept, so the user sees the list as it is now.
  EXPECT_EQ(acct.fetched, (std::vector<int64_t>{1, 2, 3, 2}));
  ASSERT_EQ(ch.shown.size(), 4u);
  EXPECT_EQ(ch.shown[0].values, (std::vector<std::string>{"1", "n", "0"}));
  // A middle page has both directions, after the keys and before cancel; the first page lacks "p"
  // and the last lacks "n".
  EXPECT_EQ(ch.shown[1].values, (std::vector<std::string>{"2", "p", "n", "0"}));
  EXPECT_EQ(ch.shown[1].labels[1], "上一页");
  EXPECT_EQ(ch.shown[1].labels[2], "下一页");
  EXPECT_EQ(ch.shown[2].values, (std::vector<std::string>{"3", "p", "0"}));
  EXPECT_EQ(ch.shown[2].title, "选用 API Key · 3/3");
}

TEST(KeyMenu, PagesOfOtherPlatformsOfferOnlyNavigation) {
  // Only page: nothing to offer at all.
  Account only{{{apiKey("102", "Claude", true, "anthropic"), apiKey("103", "x", false)}}};
  ScriptedChooser none{{}};
  auto got = runMenu(only, none);
  ASSERT_FALSE(got);
  // There are keys here but none that may be used, so the text differs from the one for an account
  // without keys, and no menu is shown.
  EXPECT_EQ(got.error().text(), "当前账号没有可用的 API Key");
  EXPECT_TRUE(none.shown.empty());

  // With another page: navigation and cancel; the default is the first navigation item.
  Account two{{{apiKey("102", "Claude", true, "anthropic")}, {apiKey("5", "ok")}}};
  ScriptedChooser ch{{"n", "5"}};
  got = runMenu(two, ch);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-5");
  EXPECT_EQ(ch.shown[0].labels, (std::vector<std::string>{"下一页", "取消"}));
  // With no key to offer, the default moves to the first navigation entry and not to cancel.
  EXPECT_EQ(ch.shown[0].def, "n");
}

TEST(KeyMenu, EmptyPages) {
  Account empty{{{}}};
  ScriptedChooser ch{{}};
  auto got = runMenu(empty, ch);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "账号下没有 API Key，请在网关创建后重试");

  // A later page that came back empty (the list shrank meanwhile) shows only navigation.
  Account shrunk{{{apiKey("1", "a")}, {}}};
  // Goes on to the empty page, back again, and takes the key there. An empty page past the first
  // does not end the choice, as an empty first page does.
  ScriptedChooser back{{"n", "p", "1"}};
  got = runMenu(shrunk, back);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(back.shown.size(), 3u);
  EXPECT_EQ(back.shown[1].values, (std::vector<std::string>{"p", "0"}));
  EXPECT_EQ(back.shown[1].title, "选用 API Key · 2/2");
}

TEST(KeyMenu, CancelAndLeavingAreDifferentErrors) {
  Account acct{{{apiKey("1", "a")}}};
  ScriptedChooser cancel{{"0"}};
  auto got = runMenu(acct, cancel);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "已取消授权");
  // Choosing the cancel entry must not look like leaving the menu, which returns the chooser's own
  // errCanceled. A caller can tell the two apart by the error value.
  EXPECT_FALSE(got.error().is(base::errCanceled()));

  ScriptedChooser esc{{"!esc"}};
  got = runMenu(acct, esc);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(acct.used.empty());
}

// The chooser does no checking of its own: it passes on the id of the chosen row, and the error
// for "007" comes from useKey.
TEST(KeyMenu, IdsAreUsedAsTheServiceGaveThem) {
  // A one-character id is a key like any other; ids that are not canonical reach the key
  // source, which refuses them.
  struct Case {
    std::string id;
    std::string want;  // secret or error text
  } cases[] = {
      {"7", "secret-7"}, {"007", "所选 API Key 或列表授权无效"}, {"+7", "所选 API Key 或列表授权无效"},
      {"abc", "所选 API Key 或列表授权无效"},
  };
  for (const Case& c : cases) {
    Account acct{{{apiKey(c.id, "k")}}};
    ScriptedChooser ch{{c.id}};
    auto got = runMenu(acct, ch);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.id;
    EXPECT_EQ(acct.used, std::vector<std::string>{c.id});
  }
}

TEST(KeyMenu, ServiceTextIsCleanedInLabels) {
  Key k = apiKey("9", "evil\x1b[2J\r\nname");
  k.Preview = "sk-\x07…9";
  k.Group = "co\ndex\t";
  Account acct{{{k}}};
  ScriptedChooser ch{{"0"}};
  (void)runMenu(acct, ch);
  ASSERT_EQ(ch.shown.size(), 1u);
  // The ESC, the bell, the tab and the line breaks from the service are gone. The one line break
  // left is the menu's own, between preview and group, so a name cannot add lines to the menu.
  EXPECT_EQ(ch.shown[0].labels[0], "evil[2Jname · sk-…9\ncodex");
}

TEST(KeyMenu, SourceErrorsPassUnchanged) {
  const base::Error expired = base::Error::make("授权已过期或已使用，请重新发起");
  ScriptedChooser ch{{"n"}};
  auto list = [&](int64_t page) -> base::Result<KeyPage> {
    if (page == 2) return base::fail(expired);
    return KeyPage{{apiKey("1", "a")}, 2};
  };
  ui::BufferedReader none;
  // The temporary Account lives until this full expression ends, so the pointer held by its key
  // source is valid during the call.
  auto got = toolauth::selectApprovedKey(none, nullptr, "openai", ch.chooser(), list, Account{}.use());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(expired));
}

// --- the numbered list ------------------------------------------------------------------

struct Plain {
  std::shared_ptr<FakeTerminal> in = std::make_shared<FakeTerminal>(false);
  std::shared_ptr<FakeTerminal> out = std::make_shared<FakeTerminal>(false);
  ui::BufferedReader reader;

  // Passing no chooser selects the numbered list, which reads its answers from the input as lines.
  // The buffer size matters because it limits how long a line may be.
  base::Result<std::string> run(Account& acct, std::string typed, size_t buffer = 128) {
    in->input = std::move(typed);
    reader = ui::BufferedReader(in, buffer);
    return toolauth::selectApprovedKey(reader, out.get(), "openai", nullptr, acct.list(), acct.use());
  }
};

// No line break at the end, so the answer is typed on the same line; in the output it is followed
// directly by the hint or the next page.
const std::string kChoicePrompt = "请输入序号，或输入 0 取消：";
const std::string kHint = "请选择当前页上标记为可选的 API Key。\n";

TEST(KeyList, ListsEveryKeyAndMarksWhatMayBeChosen) {
  Account acct{{{apiKey("101", "Codex 日常"), apiKey("102", "Claude", true, "anthropic"), apiKey("103", "旧", false)}}};
  Plain p;
  // The spaces around the number and the carriage return are ignored.
  auto got = p.run(acct, " 1 \r\n");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-101");
  // Unlike the menu, the list shows the keys that may not be chosen too. The numbers are places on
  // the page, so those rows take a number as well.
  EXPECT_EQ(p.out->written,
            "\nAPI Key 列表（第 1 / 1 页）\n"
            " 1) Codex 日常  codex  sk-…101  [可选]\n"
            " 2) Claude  codex  sk-…102  [不可选]\n"
            " 3) 旧  codex  sk-…103  [不可选]\n" +
                kChoicePrompt);
}

TEST(KeyList, WrongAnswersShowTheHintAndFetchThePageAgain) {
  Account acct{{{apiKey("101", "a"), apiKey("102", "b", true, "anthropic")}}};
  Plain p;
  // "n" on the last (only) page, "p" on the first, a number beyond the page, an
  // unselectable key, text, then a good one.
  auto got = p.run(acct, "n\np\n3\n2\nabc\n-1\n1\n");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-101");
  // Six wrong answers and one good one make seven fetches of page 1, since the page is fetched
  // again after each wrong answer.
  EXPECT_EQ(acct.fetched, std::vector<int64_t>(7, 1));
  const std::string page =
      "\nAPI Key 列表（第 1 / 1 页）\n"
      " 1) a  codex  sk-…101  [可选]\n"
      " 2) b  codex  sk-…102  [不可选]\n" +
      kChoicePrompt;
  std::string want = page;
  // The whole output is one page and then, for each of the six wrong answers, the hint and the
  // page again.
  for (int i = 0; i < 6; ++i) want += kHint + page;
  EXPECT_EQ(p.out->written, want);
}

TEST(KeyList, PagesWithLettersEitherCase) {
  std::vector<Key> first;
  // Twelve keys, so that the numbers reach two digits and the padding of " 1)" against "12)" is
  // seen.
  for (int i = 1; i <= 12; ++i) first.push_back(apiKey(std::to_string(i), std::string("k").append(std::to_string(i))));
  Account acct{{first, {}, {apiKey("30", "last")}}};
  Plain p;
  // The letters lead over pages 2, 3, 2, 1, 2 and 3. The final 1 is then the first row of page 3,
  // whose key has the id 30.
  auto got = p.run(acct, "N\nn\nP\np\nn\nn\n1\n");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "secret-30");
  EXPECT_EQ(acct.fetched, (std::vector<int64_t>{1, 2, 3, 2, 1, 2, 3}));
  const std::string& w = p.out->written;
  EXPECT_NE(w.find("\nAPI Key 列表（第 1 / 3 页）\n 1) k1  codex  sk-…1  [可选]\n"), std::string::npos);
  EXPECT_NE(w.find("12) k12  codex  sk-…12  [可选]\nn) 下一页\n" + kChoicePrompt), std::string::npos);
  // The empty middle page: only navigation.
  EXPECT_NE(w.find("\nAPI Key 列表（第 2 / 3 页）\np) 上一页\nn) 下一页\n" + kChoicePrompt), std::string::npos);
  EXPECT_NE(w.find("\nAPI Key 列表（第 3 / 3 页）\n 1) last  codex  sk-…30  [可选]\np) 上一页\n" + kChoicePrompt),
            std::string::npos);
  // No hint anywhere, so both cases of each letter were taken as navigation.
  EXPECT_EQ(w.find(kHint), std::string::npos);
}

TEST(KeyList, AllOtherPlatformsAreListedAsNotSelectable) {
  Account acct{{{apiKey("102", "Claude", true, "anthropic"), apiKey("104", "Gemini", true, "google")}}};
  Plain p;
  // The first row is listed but may not be chosen, so 1 brings the hint and the list again, and 0
  // then cancels.
  auto got = p.run(acct, "1\n0\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "已取消授权");
  EXPECT_NE(p.out->written.find(" 1) Claude  codex  sk-…102  [不可选]\n 2) Gemini  codex  sk-…104  [不可选]\n"),
            std::string::npos);
  EXPECT_NE(p.out->written.find(kHint), std::string::npos);
  EXPECT_TRUE(acct.used.empty());
}

TEST(KeyList, EmptyFirstPageAndCleanedNames) {
  Account empty{{{}}};
  Plain p;
  auto got = p.run(empty, "1\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "账号下没有 API Key，请在网关创建后重试");
  // The error comes before any heading or prompt is written, and the typed answer plays no part.
  EXPECT_EQ(p.out->written, "");

  // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
  // and the "b" would become part of it.
  Key k = apiKey("9", "a\x1b]0;title\x07" "b\nc");
  k.Group = "g\r\n";
  Account acct{{{k}}};
  Plain q;
  ASSERT_TRUE(q.run(acct, "1\n"));
  EXPECT_NE(q.out->written.find(" 1) a]0;titlebc  g  sk-…9  [可选]\n"), std::string::npos) << q.out->written;
  // Searches the whole output, so no part of the row lets the escape character through.
  EXPECT_EQ(q.out->written.find('\x1b'), std::string::npos);
}

// The line break counts towards the limit. With a buffer of 128, 126 spaces and "1\n" make 128
// bytes and fit, while 127 spaces make 129 and do not. Input that ends after some characters still
// counts as a line; input that ends before any does not.
TEST(KeyList, UnreadableAnswers) {
  struct Case {
    const char* name;
    std::string input;
    size_t buffer;
    bool ok;
  } cases[] = {
      {"end of input before any character", "", 128, false},
      {"end of input after a wrong answer", "9\n", 128, false},
      {"a line longer than the buffer", std::string(128, ' ') + "1\n", 128, false},
      {"a line one byte too long", std::string(127, ' ') + "1\n", 128, false},
      {"a line that just fits", std::string(126, ' ') + "1\n", 128, true},
      {"a longer buffer is used as it is", std::string(300, ' ') + "1\n", 4096, true},
      {"the last line without its line break", "1", 128, true},
  };
  for (const Case& c : cases) {
    Account acct{{{apiKey("101", "a")}}};
    Plain p;
    auto got = p.run(acct, c.input, c.buffer);
    if (c.ok) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, "secret-101") << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // A line that cannot be read ends the choice with this error. It is not treated as a wrong
      // answer with a hint, since asking again could not help at the end of the input.
      EXPECT_EQ(got.error().text(), "无法读取密钥选择，授权已取消") << c.name;
    }
  }
}

TEST(KeyList, IdsOfTheChosenRowGoToTheKeySource) {
  for (const char* id : {"7", "007", "+7", "abc"}) {
    Account acct{{{apiKey(id, "k")}}};
    Plain p;
    auto got = p.run(acct, "1\n");
    // The id of the row is passed on, not the number typed, and it is passed on even when the key
    // source then refuses it.
    EXPECT_EQ(acct.used, std::vector<std::string>{id});
    if (std::string(id) == "7") {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got) << id;
      EXPECT_EQ(got.error().text(), "所选 API Key 或列表授权无效");
    }
  }
}

}  // namespace
