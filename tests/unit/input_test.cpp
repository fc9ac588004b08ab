/*
 * Drives the console line editor, the questions built on it and the input mode switch with
 * scripted keys, and compares the returned text, the exact output and the console modes that were
 * set. A script is queued on the fake console before the call that consumes it. Where the input is
 * no console, line and key read plain lines instead and the editor refuses to run. Mode checks
 * recur because leaving the editor, by Enter, cancellation or a failed read, has to give the
 * console its earlier mode back.
 */
#include "ui/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/context.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using testing_support::keyUp;

constexpr uint16_t kVkBack = 8, kVkReturn = 13, kVkEscape = 27, kVkLeft = 37, kVkShift = 16;

using testing_support::typed;

// These keys carry their control character as well as the key code, as a Windows console delivers
// them. The Ctrl+J and Ctrl+M rows below send the character with another key code and still end
// the line.
InputRecord enter() { return keyDown(kVkReturn, u'\r'); }
InputRecord backspace(uint16_t repeat = 1) { return keyDown(kVkBack, u'\b', repeat); }
InputRecord escape() { return keyDown(kVkEscape, 0x1b); }

using testing_support::Console;

struct EditorCase {
  const char* name;
  bool masked;
  std::vector<InputRecord> records;
  std::string want;     // returned text (when no error is expected)
  std::string echoed;   // everything written, the closing line break included
  // When true, the result has to be the cancellation error and want is not compared; the echo and
  // the mode switches still are.
  bool canceled = false;
};

// Lets a row mix typed text with single key records in one script.
std::vector<InputRecord> join(std::initializer_list<std::vector<InputRecord>> parts) {
  std::vector<InputRecord> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A character outside the basic plane arrives as two key records, so a high surrogate is held
// until its low half comes. Backspace in between drops only the held half: "ab", the half,
// Backspace and "c" give "abc". A low half with nothing held is ignored.
TEST(ConsoleLineEditor, EditsEchoesAndEnds) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // Erasing writes back, space, back once for each column. 好 fills two columns, so the sequence
  // appears twice, but once when it was masked as a single star. A combining accent fills none and
  // writes nothing. In "abc中" a Backspace repeated three times removes 中, c and b, which makes 2 +
  // 1 + 1 = 4 sequences.
  const std::vector<EditorCase> cases = {
      {"wide characters take two steps back", false, join({typed(u"你好"), {backspace(), enter()}}), "你",
       "你好\b \b\b \b\n"},
      {"masked characters take one step back", true, join({typed(u"你好"), {backspace(), enter()}}), "你", "**\b \b\n"},
      {"a surrogate pair is one character", false, join({typed(u"\U0001F600"), {enter()}}), grin, grin + "\n"},
      {"a masked surrogate pair is one star", true, join({typed(u"a\U0001F600"), {enter()}}), "a" + grin, "**\n"},
      {"a repeat count types the character that often", false, {keyDown('A', u'a', 5), enter()}, "aaaaa", "aaaaa\n"},
      {"a repeated Backspace removes that many", false,
       join({typed(u"abc中"), {backspace(3), enter()}}), "a", "abc中\b \b\b \b\b \b\b \b\n"},
      {"Backspace on an empty line writes nothing", false, {backspace(), keyDown('X', u'x'), enter()}, "x", "x\n"},
      {"a zero-width mark needs no step back", false, join({typed(u"e\u0301"), {backspace(), enter()}}), "e",
       "e\xCC\x81\n"},
      {"Backspace drops a pending high surrogate only", false,
       join({typed(u"ab"), {keyDown(0, 0xD83D), backspace()}, typed(u"c"), {enter()}}), "abc", "abc\n"},
      {"a lone low surrogate is ignored", false, join({typed(u"a"), {keyDown(0, 0xDE00)}, typed(u"b"), {enter()}}),
       "ab", "ab\n"},
      {"control keys, key-up and other records are ignored", false,
       {keyDown(kVkLeft, 0), keyDown(9, u'\t'), keyDown(0, 127), keyDown(kVkShift, 0), keyUp('Q', u'q'),
        InputRecord{InputRecord::Type::kWindowSize}, keyDown('Z', u'z'), enter()},
       "z", "z\n"},
      {"Ctrl+J ends the line", false, join({typed(u"ok"), {keyDown('J', u'\n')}}), "ok", "ok\n"},
      {"Ctrl+M ends the line", false, join({typed(u"ok"), {keyDown('M', u'\r')}}), "ok", "ok\n"},
      {"Esc cancels", false, join({typed(u"ab"), {escape()}}), "", "ab\n", true},
      {"Ctrl+C cancels", true, join({typed(u"ab"), {keyDown('C', 3)}}), "", "**\n", true},
  };
  for (const EditorCase& c : cases) {
    // A new console for each row, so the output and the list of modes hold that row's run alone.
    Console con;
    con.feed({c.records});
    auto got = ui::readConsoleLine(*con.ui, c.masked);
    if (c.canceled) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().is(base::errCanceled())) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_EQ(con.out->written, c.echoed) << c.name;
    // Exactly two entries: the editor's mode, then the one in force before it. A missing second
    // entry would leave the user's console without its normal line input.
    EXPECT_EQ(con.in->modes_set, (std::vector<uint32_t>{0x0080, 0x01f7})) << c.name << ": mode switched and restored";
  }
}

TEST(ConsoleLineEditor, KeepsAtMost4096CodePoints) {
  Console con;
  // 4000 and 95 make 4095, which leaves room for one more: of the three z's one is kept, and the w
  // is dropped.
  con.feed({{keyDown('X', u'x', 4000), keyDown('Y', u'y', 95), keyDown('Z', u'z', 3), keyDown('W', u'w'), enter()}});
  auto got = ui::readConsoleLine(*con.ui, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(4000, 'x') + std::string(95, 'y') + "z");
  EXPECT_EQ(con.out->written, *got + "\n") << "nothing beyond the cap is echoed";

  // Room again after a Backspace.
  Console again;
  // The x's fill the line, so y is dropped. Backspace then removes an x, not the y that was never
  // stored, and z takes its place: 4095 x's and a z.
  again.feed({{keyDown('X', u'x', 4096), keyDown('Y', u'y'), backspace(), keyDown('Z', u'z'), enter()}});
  got = ui::readConsoleLine(*again.ui, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(4095, 'x') + "z");
}

TEST(ConsoleLineEditor, ReadErrorEndsWithLineBreakAndRestoredMode) {
  Console con;
  con.feed({typed(u"ab")});  // then the scripted console fails to read
  auto got = ui::readConsoleLine(*con.ui, false);
  ASSERT_FALSE(got);
  // The editor keeps a failed read apart from a cancellation; ui::key, further down, reports both
  // as one.
  EXPECT_FALSE(got.error().is(base::errCanceled()));
  EXPECT_EQ(con.out->written, "ab\n");
  EXPECT_EQ(con.in->modes_set, (std::vector<uint32_t>{0x0080, 0x01f7}));
}

TEST(ConsoleLineEditor, LeavesTheRestOfAPasteQueued) {
  Console con;
  // A line ends at "\r" alone and the "\n" behind it stays queued, so reading these two pasted
  // lines takes three calls.
  con.feed({typed(u"first\r\nsecond\r\n")});
  auto a = ui::readConsoleLine(*con.ui, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "first");
  auto b = ui::readConsoleLine(*con.ui, false);  // "\n" left over: an empty line
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "");
  auto c = ui::readConsoleLine(*con.ui, false);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "second");
}

TEST(ConsoleLineEditor, APasteKeepsItsFirstLineAndTheRestIsDroppedWithANote) {
  // The whole paste is queued at once: when its first line break is read, the rest is
  // still waiting.
  Console con;
  con.feed({typed(u"sk-kestrune-demo-0101\rj\rq\r")});
  // One number for each discard, in order: how many records are waiting at that moment.
  con.in->queued_at_discard = {0, 4};  // nothing before the prompt; "j⏎q⏎" at the Enter
  auto got = ui::key(*con.ui);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "sk-kestrune-demo-0101");
  // The four records behind the first Enter are gone, so they can't answer a later question.
  EXPECT_TRUE(con.in->records.empty());
  EXPECT_EQ(con.out->written, "  API Key  ›\n" + std::string(21, '*') + "\n已忽略粘贴内容中的换行后部分\n");

  // A line typed by hand, with nothing behind it: no note.
  Console typedByHand;
  typedByHand.feed({typed(u"sk-abcdefgh\r")});
  ASSERT_TRUE(ui::key(*typedByHand.ui));
  EXPECT_EQ(typedByHand.out->written.find("已忽略"), std::string::npos);
}

TEST(Line, KeysTypedBeforeThePromptAreNotTheAnswer) {
  Console con;
  con.feed({typed(u"1\r"), typed(u"2\r")});
  // The first two records, "1" and Enter, count as waiting before the prompt and are thrown away,
  // so neither the answer nor the echo shows them.
  con.in->queued_at_discard = {2};
  auto got = ui::line(*con.ui, "选择：");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "2");
  EXPECT_EQ(con.out->written, "选择：2\n");

  // Answers piped in are the answers, all of them, in order.
  auto in = std::make_shared<FakeTerminal>(false);
  in->input = "1\n2\n";
  // A discard is prepared here as well, but the count below stays 0: dropping early input from a
  // pipe would lose real answers.
  in->queued_at_discard = {2};
  auto out = std::make_shared<FakeTerminal>(false, 80);
  auto piped = ui::makeUI(in, out);
  EXPECT_EQ(ui::line(*piped, "").value_or(""), "1");
  EXPECT_EQ(ui::line(*piped, "").value_or(""), "2");
  EXPECT_EQ(in->discards, 0u);
}

TEST(ConsoleLineEditor, FailsWithoutAConsoleAndWritesNothing) {
  auto in = std::make_shared<FakeTerminal>(false);
  auto out = std::make_shared<FakeTerminal>(false);
  auto u = ui::makeUI(in, out);
  EXPECT_FALSE(u->interactive);
  EXPECT_FALSE(u->consoleLine) << "the editor is bound only on a console";
  auto got = ui::readConsoleLine(*u, false);
  ASSERT_FALSE(got);
  // A missing console is not a cancellation, so a caller can tell it from a user who pressed Esc.
  EXPECT_FALSE(got.error().is(base::errCanceled()));
  EXPECT_EQ(out->written, "");

  // A UI may be made without any input; asking for a console mode then gives an error.
  auto none = ui::makeUI(nullptr, out);
  EXPECT_FALSE(ui::consoleInputMode(*none, ui::kMenuInputMode));
}

TEST(ConsoleInputMode, SwitchesAndRestoresOnceWhenDropped) {
  Console con;
  con.in->mode_ = 0x01e7;
  {
    auto mode = ui::consoleInputMode(*con.ui, ui::kMenuInputMode);
    ASSERT_TRUE(mode);
    EXPECT_EQ(con.in->mode_, 0x0088u);
    // An explicit restore also disarms the one in the destructor, so the later change to 0x0001
    // survives the end of the block.
    mode->restore();
    EXPECT_EQ(con.in->mode_, 0x01e7u);
    con.in->mode_ = 0x0001;  // somebody else's change after ours was undone
  }
  EXPECT_EQ(con.in->mode_, 0x0001u) << "restored once, not again when dropped";
  {
    auto mode = ui::consoleInputMode(*con.ui, ui::kLineEditorMode);
    ASSERT_TRUE(mode);
    // The starting mode was 0x0001, and its bit is not carried over into the editor's mode.
    EXPECT_EQ(con.in->mode_, 0x0080u);
  }
  EXPECT_EQ(con.in->mode_, 0x0001u) << "dropping the switch restores the mode";
}

TEST(ConsoleInputMode, FailuresAreTheSystemsErrors) {
  // The error the console gave, with its code, whether reading or setting failed.
  const base::Error denied = base::Error::withCode("拒绝访问。", 5, base::kWin32Error);
  struct Case {
    const char* name;
    bool console;
    bool get_fails, set_fails;
    std::string text;
    int code;
  } cases[] = {
      {"not a console", false, false, false, FakeTerminal::notConsole().text(), 6},
      {"mode unreadable", true, true, false, "拒绝访问。", 5},
      {"mode refused", true, false, true, "拒绝访问。", 5},
  };
  for (const Case& c : cases) {
    auto in = std::make_shared<FakeTerminal>(c.console);
    if (c.get_fails) in->get_mode_error = denied;
    if (c.set_fails) in->set_mode_error = denied;
    auto u = ui::makeUI(in, std::make_shared<FakeTerminal>(false));
    auto got = ui::consoleInputMode(*u, ui::kMenuInputMode);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
    EXPECT_EQ(got.error().codeOf(base::kWin32Error), c.code) << c.name;
    // A switch that failed leaves nothing to undo, so no mode may be set afterwards either.
    EXPECT_TRUE(in->modes_set.empty()) << c.name;
    // The editor passes the same error up.
    if (c.console && !c.get_fails) {
      // Only the row with the refused mode gets here: the console is there and its mode can be
      // read, but not changed.
      auto line = ui::readConsoleLine(*u, false);
      ASSERT_FALSE(line) << c.name;
      EXPECT_EQ(line.error().codeOf(base::kWin32Error), c.code) << c.name;
    }
  }
  // Without any input file: the system's error for a missing handle.
  auto none = ui::makeUI(nullptr, std::make_shared<FakeTerminal>(false));
  auto got = ui::consoleInputMode(*none, ui::kMenuInputMode);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), platform::missingConsoleError().text());
}

TEST(ConsoleLineEditor, EndsWhenTheRunIsCancelled) {
  Console con;
  base::Context run = base::Context::background().withCancel();
  // The editor watches the context held by the UI, so it has to be in place before the read
  // starts.
  con.ui->ctx = run;
  con.in->live = true;
  con.feed({typed(u"ab")});
  // Cancels from within the read, once both typed keys have been taken. They are echoed, and the
  // editor then ends as it does on Esc, with a line break and the earlier mode restored.
  con.in->pauses.push_back({2, [&] { run.cancel(base::errCanceled()); }});
  auto got = ui::readConsoleLine(*con.ui, false);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_EQ(con.out->written, "ab\n");
  EXPECT_EQ(con.in->modes_set, (std::vector<uint32_t>{0x0080, 0x01f7}));
}

TEST(Line, ReadsFromTheConsoleEditorWhenThereIsOne) {
  Console con;
  con.feed({typed(u"  张三 \r")});
  auto got = ui::line(*con.ui, "Kestrune 账号：");
  ASSERT_TRUE(got);
  // ui::line trims the blanks, not the editor, which is why the echo below still shows them.
  EXPECT_EQ(*got, "张三");
  EXPECT_EQ(con.out->written, "Kestrune 账号：  张三 \n") << "prompt as given, input echoed visibly";

  Console esc;
  esc.feed({{escape()}});
  auto canceled = ui::line(*esc.ui, "> ");
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(base::errCanceled()));
}

TEST(Line, ReadsPlainLinesOtherwise) {
  struct Case {
    const char* input;
    std::vector<std::string> want;  // lines read before the input is used up
  } cases[] = {
      {" 2 \r\nabc\n", {"2", "abc"}},
      {"\n\n", {"", ""}},
      {"last line without a break", {}},
      {"one\npartial", {"one"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto in = std::make_shared<FakeTerminal>(false);
    in->input = c.input;
    auto out = std::make_shared<FakeTerminal>(false);
    auto u = ui::makeUI(in, out);
    for (const std::string& want : c.want) {
      auto got = ui::line(*u, "? ");
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, want) << c.input;
    }
    // Characters without a closing line break are not accepted as an answer: "one\npartial" gives
    // "one" and then a cancellation.
    auto end = ui::line(*u, "? ");
    ASSERT_FALSE(end) << c.input << ": end of input, even after some characters, is a cancellation";
    EXPECT_TRUE(end.error().is(base::errCanceled())) << c.input;
    std::string prompts;
    // The bound is inclusive because the read that meets the end of input has prompted too: one
    // answer makes two prompts.
    for (size_t i = 0; i <= c.want.size(); ++i) prompts += "? ";
    EXPECT_EQ(out->written, prompts) << c.input << ": the prompt as given, once per question";
  }
}

TEST(Key, AsksAgainUntilTheKeyLooksRight) {
  struct Case {
    // A std::string because one row holds a zero byte, which would end a C string after "sk-abc";
    // the length of 25 covers the whole input.
    std::string input;
    std::string want;
    // Blanks are trimmed before the check, so a line of spaces counts as empty. Seven characters
    // are refused and eight accepted.
    int refusals;
  } cases[] = {
      {"1234567\n12345678\n", "12345678", 1},
      {"\n   \nsk-abcdefgh\n", "sk-abcdefgh", 2},
      {"  sk-abcdefgh  \r\n", "sk-abcdefgh", 0},
      {std::string("sk-abc\0defgh\nsk-abcdefgh\n", 25), "sk-abcdefgh", 1},
  };
  for (const Case& c : cases) {
    auto in = std::make_shared<FakeTerminal>(false);
    in->input = c.input;
    auto out = std::make_shared<FakeTerminal>(false, 80);
    auto u = ui::makeUI(in, out);
    auto got = ui::key(*u);
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want);
    const std::string refusal = "Key 为空或格式不正确，请重新粘贴；不要填写登录密码。\n";
    const std::string prompt = "  API Key  ›\n";
    std::string want;
    for (int i = 0; i < c.refusals; ++i) want += prompt + refusal;
    // The accepted attempt has a prompt of its own, so there is one more prompt than there are
    // refusals.
    want += prompt;
    EXPECT_EQ(out->written, want) << c.input;
  }
}

TEST(Key, IsMaskedOnTheConsole) {
  Console con;
  // Backspace removes the c, so six stars, one step back and five more stars stand for ten
  // remaining characters.
  con.feed({typed(u"sk-abc"), {backspace()}, typed(u"defgh"), {enter()}});
  auto got = ui::key(*con.ui);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "sk-abdefgh");
  EXPECT_EQ(con.out->written, "  API Key  ›\n******\b \b*****\n");
}

TEST(Key, AnyReadFailureIsACancellation) {
  // Esc ends the whole question; the key typed after it is not read.
  Console con;
  con.feed({typed(u"sk-a"), {escape()}, typed(u"sk-abcdefgh\r")});
  auto got = ui::key(*con.ui);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  // The eleven characters and the Enter typed after Esc are still queued: the question neither
  // starts again nor empties the queue.
  EXPECT_EQ(con.in->records.size(), 12u);

  // A console read error is reported as a cancellation too.
  Console broken;
  broken.feed({typed(u"sk-a")});
  got = ui::key(*broken.ui);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));

  // And so is the end of plain input.
  auto in = std::make_shared<FakeTerminal>(false);
  // "short" has five characters and is refused; the next attempt meets the end of input, which has
  // to end the question instead of asking for ever.
  in->input = "short\n";
  auto u = ui::makeUI(in, std::make_shared<FakeTerminal>(false));
  got = ui::key(*u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
}

}  // namespace
