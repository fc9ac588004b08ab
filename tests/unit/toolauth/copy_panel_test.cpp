// The browser sign-in panel: its model alone, then whole runs on a scripted console with a
// fake authorization, clipboard and browser.
#include "toolauth/copy_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/canceled.h"
#include "base/task.h"
#include "platform/env.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/site_values.h"
#include "support/golden.h"
#include "ui/text.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using toolauth::authorizationPanel;
using toolauth::PanelMsg;
namespace ks = platform::keystate;
namespace mouse = platform::mouse;

using testing_support::kToken;
using testing_support::kURL;
using testing_support::lines;
using testing_support::mouseAt;
using testing_support::withState;
// Eight ASCII characters, so after the two-space indent the code fills columns 2 to 9. The click
// cases and the column checks below count on that length; a longer code would move the button.
constexpr const char* kCode = "K7QX2MRP";

// The flags come in the order ctrl, alt, shift. A control key also carries its modifier in the
// name: Ctrl+C is "ctrl+c" with ctrl set, and Ctrl+Shift+C has the same name with shift set as
// well.
ui::KeyMsg keyMsg(std::string name, bool ctrl = false, bool alt = false, bool shift = false) {
  return ui::KeyMsg{std::move(name), ctrl, alt, shift};
}

// What a command does when it runs: the message it ends with, and whether it copied or
// opened something on the way.
struct Ran {
  std::optional<PanelMsg> msg;
  std::vector<std::string> copied, opened;
};

// The actions take the mutex because a panel run may call them away from the test's thread. The
// tests read the vectors without it, which is why they do so after the command or the whole run
// has returned.
struct PanelCalls {
  std::mutex mu;
  std::vector<std::string> copied, opened;
};

// Both lambdas hold their own reference to the record, so it lives as long as any copy of the
// actions does, even after a test replaces its own pointer.
toolauth::PanelActions recordingActions(const std::shared_ptr<PanelCalls>& rec, bool copy_works = true) {
  toolauth::PanelActions a;
  a.copy = [rec, copy_works](const base::Context&, std::string_view text) -> base::Status {
    std::lock_guard lock(rec->mu);
    rec->copied.emplace_back(text);
    // The text is recorded before this failure, so a copy that fails still counts in copied. That
    // lets a test tell a copy that was tried and failed from one that was not asked for.
    if (!copy_works) return base::fail("clipboard unavailable");
    return {};
  };
  // Opening returns nothing, so a browser that does not start cannot reach the panel as an
  // outcome.
  a.openBrowser = [rec](const base::Context&, const std::string& url) {
    std::lock_guard lock(rec->mu);
    rec->opened.push_back(url);
  };
  return a;
}

// The state a panel has once its prompt is in, set up directly so that Update can be tested with
// no console, thread or authorization.
authorizationPanel panelWithCode(const std::shared_ptr<PanelCalls>& rec, bool copy_works = true) {
  authorizationPanel p;
  p.actions = recordingActions(rec, copy_works);
  p.prompt = {kURL, kCode};
  return p;
}

// Runs the command on the calling thread and gives back the message it ends with. Both a command
// without work and work that ends without a message give nullopt, so a test that cares about the
// difference checks cmd.empty() too. The sender's inbox has no reader here; anything sent through
// it on the way is not seen.
std::optional<PanelMsg> run(const toolauth::PanelCmd& cmd) {
  if (!cmd.work()) return std::nullopt;
  ui::Sender<PanelMsg> sender(std::make_shared<ui::detail::Inbox<PanelMsg>>());
  return cmd.work()(base::Context::background(), sender);
}

// The last two numbers of a mouse case are column and row, both counted from 0. The copy area is
// columns 2 to 24 of row 3: the code in 2 to 9, the gap in 10 to 12 and the button in 13 to 24.
TEST(CopyPanelUpdate, KeysAndClicksThatCopy) {
  struct Case {
    const char* name;
    PanelMsg msg;
    bool copies;
  };
  using ui::MouseAction;
  using ui::MouseButton;
  // The mouse cases sit on both sides of each edge: columns 2 and 24 copy while 1 and 25 do not.
  // Column 11 shows that the gap belongs to the target, and rows 1 and 4 that the rows around it
  // do not.
  const Case cases[] = {
      {"c", keyMsg("c"), true},
      {"Enter", keyMsg("enter"), true},
      {"Ctrl+Shift+C", keyMsg("ctrl+c", true, false, true), true},
      {"upper-case C", keyMsg("C", false, false, true), false},
      {"Alt+c", keyMsg("c", false, true), false},
      {"another letter", keyMsg("x"), false},
      {"a left release on the first cell of the code", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 2, 3}, true},
      {"a left release on the last cell of the button", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 24, 3}, true},
      {"a left release in the gap", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 11, 3}, true},
      {"left of the code", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 1, 3}, false},
      {"right of the button", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 25, 3}, false},
      {"the title row", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 5, 1}, false},
      {"the row under the code", ui::MouseMsg{MouseAction::kRelease, MouseButton::kLeft, 5, 4}, false},
      {"a press", ui::MouseMsg{MouseAction::kPress, MouseButton::kLeft, 5, 3}, false},
      {"a drag", ui::MouseMsg{MouseAction::kDrag, MouseButton::kLeft, 5, 3}, false},
      {"a right release", ui::MouseMsg{MouseAction::kRelease, MouseButton::kRight, 5, 3}, false},
      {"the wheel", ui::MouseMsg{MouseAction::kWheelDown, MouseButton::kNone, 5, 3}, false},
  };
  for (const Case& c : cases) {
    auto rec = std::make_shared<PanelCalls>();
    // Update does no copying itself. It returns the next panel and a command, and the clipboard is
    // touched when that command is run below.
    auto [next, cmd] = panelWithCode(rec).Update(c.msg);
    EXPECT_FALSE(cmd.quits()) << c.name;
    auto msg = run(cmd);
    if (c.copies) {
      EXPECT_EQ(rec->copied, std::vector<std::string>{kCode}) << c.name;
      // The outcome comes back as a message of its own, which has to go through Update again
      // before the user sees anything of it.
      ASSERT_TRUE(msg && std::holds_alternative<toolauth::clipboardResult>(*msg)) << c.name;
    } else {
      // The command must be empty, not merely without a message, since run gives nullopt in both
      // cases.
      EXPECT_TRUE(cmd.empty()) << c.name;
      EXPECT_TRUE(rec->copied.empty()) << c.name;
    }
    EXPECT_TRUE(rec->opened.empty()) << c.name;
    EXPECT_EQ(next.feedback, "") << c.name << ": the feedback waits for the copy's outcome";
  }
}

// The actions are set and the prompt is not, so the missing code is what stops the copy. The click
// lands on column 4 of row 3, which would copy if a code were shown.
TEST(CopyPanelUpdate, NothingToCopyBeforeTheCode) {
  auto rec = std::make_shared<PanelCalls>();
  authorizationPanel p;
  p.actions = recordingActions(rec);
  for (const PanelMsg& msg : {PanelMsg(keyMsg("c")), PanelMsg(keyMsg("enter")),
                              PanelMsg(ui::MouseMsg{ui::MouseAction::kRelease, ui::MouseButton::kLeft, 4, 3})}) {
    auto [next, cmd] = p.Update(msg);
    EXPECT_TRUE(cmd.empty());
  }
  // copyCode has the same guard when it is called directly, not through a key or a click.
  EXPECT_TRUE(p.copyCode().empty());
}

// Walks the copy through both halves: copyCode gives the command, running it gives the outcome
// message, and Update turns that message into the feedback text.
TEST(CopyPanelUpdate, CopyOutcomeBecomesTheFeedbackLine) {
  for (bool works : {true, false}) {
    auto rec = std::make_shared<PanelCalls>();
    auto p = panelWithCode(rec, works);
    auto msg = run(p.copyCode());
    ASSERT_TRUE(msg);
    auto [next, cmd] = p.Update(*msg);
    EXPECT_TRUE(cmd.empty());
    // The failure text points to the terminal's own selection as the other way to get the code, so
    // the panel has to stay on the screen with the code still visible.
    EXPECT_EQ(next.feedback, works ? "验证码已复制" : "剪贴板不可用，请用终端的文本选择功能复制。");
    EXPECT_FALSE(next.result.err) << "a failed copy does not end the panel";
  }
}

TEST(CopyPanelUpdate, OOpensThePageAgain) {
  auto rec = std::make_shared<PanelCalls>();
  auto p = panelWithCode(rec);
  auto [next, cmd] = p.Update(keyMsg("o"));
  // A command that did no work would pass this check too; the recorded URL that follows proves
  // that the page was opened.
  EXPECT_FALSE(run(cmd)) << "opening sends nothing back";
  EXPECT_EQ(rec->opened, std::vector<std::string>{kURL});
  EXPECT_TRUE(rec->copied.empty());

  // Not before there is a page, not with Alt, not upper case.
  authorizationPanel empty;
  // With working actions in place, the missing URL is the one reason left for the command to be
  // empty.
  empty.actions = recordingActions(rec);
  EXPECT_TRUE(empty.Update(keyMsg("o")).second.empty());
  EXPECT_TRUE(p.Update(keyMsg("o", false, true)).second.empty());
  EXPECT_TRUE(p.Update(keyMsg("O", false, false, true)).second.empty());
  // The count is still the one from the first "o". The commands of the refused keys are not run,
  // so it is their emptiness above that shows they would open nothing.
  EXPECT_EQ(rec->opened.size(), 1u);
}

// Ctrl+C and Ctrl+Shift+C differ in the shift flag alone. A handler that looked at the key's name
// and not at shift would end the sign-in when the user meant to copy.
TEST(CopyPanelUpdate, EscAndCtrlCCancelOthersLeaveItAlone) {
  struct Case {
    const char* name;
    ui::KeyMsg k;
    bool cancels;
  };
  const Case cases[] = {
      {"Esc", keyMsg("esc"), true},
      {"Ctrl+C", keyMsg("ctrl+c", true), true},
      {"Ctrl+Shift+C copies instead", keyMsg("ctrl+c", true, false, true), false},
      {"q is not a way out here", keyMsg("q"), false},
  };
  for (const Case& c : cases) {
    auto rec = std::make_shared<PanelCalls>();
    auto [next, cmd] = panelWithCode(rec).Update(c.k);
    // Quitting and the stored error have to agree: a key that cancels does both, and the others do
    // neither.
    EXPECT_EQ(cmd.quits(), c.cancels) << c.name;
    if (c.cancels) {
      ASSERT_TRUE(next.result.err) << c.name;
      // Callers recognise a cancellation by this error value, while the text is what the user
      // reads; both are checked because either could change without the other.
      EXPECT_TRUE(next.result.err->is(toolauth::errAuthorizationCanceled())) << c.name;
      EXPECT_EQ(next.result.err->text(), "已取消授权");
    } else {
      EXPECT_FALSE(next.result.err) << c.name;
    }
  }
}

// Takes one panel through its messages in order: the prompt fills it, then the authorization's
// result ends it. A window size message in between changes nothing.
TEST(CopyPanelUpdate, PromptIsStoredAndTheResultEndsThePanel) {
  authorizationPanel p;
  // Update hands back the next panel, so the later steps go on from shown and not from p.
  auto [shown, none] = p.Update(toolauth::authorizationPrompt{kURL, kCode});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(shown.prompt.code, kCode);
  EXPECT_EQ(shown.prompt.url, kURL);
  // A result with a token and no error. The panel keeps the whole result, from which the token is
  // read after it has quit.
  auto [ended, quit] = shown.Update(toolauth::authorizationResult{kToken, std::nullopt});
  EXPECT_TRUE(quit.quits());
  EXPECT_EQ(ended.result.token, kToken);
  auto [nothing, cmd] = shown.Update(ui::WindowSizeMsg{40, 10});
  EXPECT_TRUE(cmd.empty());
  EXPECT_EQ(nothing.View(), shown.View()) << "the panel does not depend on the window";
}

// The layout is part of the behaviour here, because clicks are matched by position. Rows or
// columns that move in the view have to move in the click area as well.
TEST(CopyPanelView, RowsAndColumns) {
  authorizationPanel p;
  EXPECT_EQ(p.View(), "\n  正在准备主站登录…\n");
  p.prompt = {kURL, kCode};
  p.feedback = "验证码已复制";
  const auto rows = lines(p.View());
  // The blank row on top counts, which puts the title on row 1 and the code on row 3, the row used
  // by the click cases.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "  Kestrune 主站验证码");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "  K7QX2MRP   [复制验证码]");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "  验证码已复制");
  EXPECT_EQ(rows[6], "  C 复制 · O 打开浏览器 · Esc 取消");
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], std::string("  ") + kURL);
  EXPECT_EQ(rows[9], "");
  // The code from column 2 to 9, the button from 13 to 24: the cells a click copies.
  const std::string& code_row = rows[3];
  EXPECT_EQ(code_row.find(kCode), 2u);
  const size_t button = code_row.find("[复制验证码]");
  // The label must be measured in cells and not in bytes, since its characters are wide. Indent 2,
  // code 8 and gap 3 put the button at column 13; it is 1 + 5 * 2 + 1 = 12 cells wide, so the row
  // is 25 wide.
  EXPECT_EQ(ui::textWidth(code_row.substr(0, button)), 13);
  EXPECT_EQ(ui::textWidth(code_row), 25);
  // Columns count from 0, so a row 25 cells wide ends at column 24, the last one that still
  // copies. This ties the drawn row to the constant behind the click check.
  EXPECT_EQ(ui::textWidth(code_row) - 1, toolauth::kCodeLastColumn);

  // Without a copy yet, the feedback row is two spaces.
  p.feedback.clear();
  // The row stays when there is nothing to say, so the lines below it do not jump when the
  // feedback appears.
  EXPECT_EQ(lines(p.View())[5], "  ");

  // In colour the title, the code and the button are bold cyan, each on its own.
  p.color = true;
  const auto coloured = lines(p.View());
  EXPECT_EQ(coloured[1], "  \x1b[1;36mKestrune 主站验证码\x1b[0m");
  // The style is closed before the gap and opened again after it, so the three spaces stay
  // unstyled although a click on them copies.
  EXPECT_EQ(coloured[3], "  \x1b[1;36mK7QX2MRP\x1b[0m   \x1b[1;36m[复制验证码]\x1b[0m");
  EXPECT_EQ(coloured[6], rows[6]);
  EXPECT_EQ(coloured[8], rows[8]);
}

class PanelColor : public testing_support::ColorEnvTest {};

// The steps build on each other: NO_COLOR is set, then emptied, and it is still empty when TERM
// changes. An empty value counts as not set.
TEST_F(PanelColor, OnlyANonEmptyNoColorTurnsItOff) {
  EXPECT_TRUE(toolauth::panelColor());
  ASSERT_TRUE(platform::setEnv("NO_COLOR", "1"));
  EXPECT_FALSE(toolauth::panelColor());
  ASSERT_TRUE(platform::setEnv("NO_COLOR", ""));
  EXPECT_TRUE(toolauth::panelColor());
  // TERM=dumb keeps the panel away altogether; it is not this function's business.
  ASSERT_TRUE(platform::setEnv("TERM", "dumb"));
  EXPECT_TRUE(toolauth::panelColor());
}

// A fake authorization: shows its prompt, then waits for the test to approve (true) or
// refuse (false), or for its context to end.
class FakeAuthorization {
 public:
  // The function it returns holds a pointer to this object, so the fake has to outlive the run.
  // The order inside is what the tests lean on: count the call, keep the context, wait at the gate
  // if there is one, present the prompt, signal that it was presented, then wait for the verdict.
  toolauth::BrowserAuthorization fn() {
    return [this](const base::Context& ctx, const toolauth::PromptPresenter& present) -> base::Result<std::string> {
      ++calls;
      // Kept so that a test can see afterwards whether the context the panel handed over has
      // ended.
      ctx_seen = ctx;
      // The gate comes before the prompt, so while it is closed the panel can show nothing but its
      // preparing text.
      if (gated && !gate.take(ctx)) return base::fail("stopped before the start");
      if (!present) return base::fail("no presenter");
      // A presenter that fails ends the authorization here, before presented is signalled and
      // before any verdict is taken.
      TRY(present(ctx, kURL, kCode));
      (void)presented.put(1);
      auto answer = verdict.take(ctx);
      // No answer means that the context ended while waiting. The flag records this apart from the
      // error, so a test can tell an authorization that was stopped from one that was refused.
      if (!answer) {
        ended_by_context = true;
        return base::fail(ctx.err().value_or(base::Context::canceledError()));
      }
      if (!*answer) return base::fail(refused());
      return std::string(kToken);
    };
  }
  // One error value for the whole program, so a test can check that the very same error came out
  // of the panel and not just one with equal text.
  static const base::Error& refused() {
    static const base::Error e = base::Error::make("已拒绝授权");
    return e;
  }

  std::atomic<int> calls{0};
  std::atomic<bool> ended_by_context{false};
  // Unlike the two members above it is not atomic, so it is to be read after the panel has
  // returned.
  std::optional<base::Context> ctx_seen;
  // When gated, the start waits for the test (the panel shows its first text meanwhile).
  bool gated = false;
  base::Queue<int> gate{1};
  base::Queue<int> presented{1};
  base::Queue<bool> verdict{1};
};

// A user at the console: each step waits until the screen shows a text, then acts.
class User {
 public:
  using Step = std::pair<std::string, std::function<void()>>;
  // The thread starts in the initializer list and begins waiting at once, before the test calls
  // run. The test's own thread is then free to block in the panel until the steps have ended it.
  User(std::shared_ptr<FakeTerminal> out, std::vector<Step> steps)
      : thread_([out = std::move(out), steps = std::move(steps), this] {
          for (const auto& [text, act] : steps) {
            // The text is looked for anywhere in what was written, so one that appeared earlier
            // satisfies the step at once. Steps therefore need texts that first show up as a
            // result of the step before.
            if (!out->waitWritten([&](const std::string& w) { return w.find(text) != std::string::npos; },
                                  std::chrono::seconds(20))) {
              // Names the missing text and drops the remaining steps, since they would act on a
              // screen that is not there.
              failed_ = "the screen never showed: " + text;
              return;
            }
            act();
          }
        }) {}
  // Destroying a std::thread that is still joinable terminates the program, so a test that leaves
  // early through an ASSERT needs this join.
  ~User() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first makes sure that the thread has finished writing failed_ before it is read. It
  // also means that this call waits for all the steps, so it belongs after the run.
  const std::string& failed() {
    join();
    return failed_;
  }

 private:
  // Declared before thread_ because members are built in this order and the thread may write to it
  // as soon as it starts.
  std::string failed_;
  std::thread thread_;
};

// A console in and out, coloured unless a case says otherwise.
class CopyPanelRun : public testing_support::ColorEnvTest {
 protected:
  // Builds a new pair of terminals and a UI over them, so the written text and the list of set
  // modes start afresh. Tests that run the panel several times call it before each run.
  void console(int columns) {
    in_ = std::make_shared<FakeTerminal>(true);
    out_ = std::make_shared<FakeTerminal>(true, columns);
    in_->live = true;
    ui_ = ui::makeUI(in_, out_);
  }
  // Blocks until the panel ends. The background context is not cancelled by anyone, so it takes a
  // key, a verdict or an error to come back.
  base::Result<std::string> run(bool copy_works = true) {
    return toolauth::authorizeWithCopyPanel(*ui_, base::Context::background(), auth_.fn(), recordingActions(rec_, copy_works));
  }
  void SetUp() override {
    ColorEnvTest::SetUp();
    console(80);
  }

  std::shared_ptr<FakeTerminal> in_, out_;
  std::unique_ptr<ui::UI> ui_;
  FakeAuthorization auth_;
  std::shared_ptr<PanelCalls> rec_ = std::make_shared<PanelCalls>();
};

constexpr const char* kCopiedLine = "  验证码已复制\n";
constexpr const char* kFailedLine = "  剪贴板不可用，请用终端的文本选择功能复制。\n";

TEST_F(CopyPanelRun, CopiesThenEndsWithTheTokenAtEveryWidth) {
  // The panel does not depend on the window: the same bytes at 40, 80 and 120 columns.
  for (bool color : {true, false}) {
    // Reset for each colour setting. The first width is compared with the golden file and the
    // other two with the first, so one file covers all three widths.
    std::optional<std::string> first;
    for (int columns : {40, 80, 120}) {
      if (color) {
        (void)platform::unsetEnv("NO_COLOR");
      } else {
        (void)platform::setEnv("NO_COLOR", "1");
      }
      console(columns);
      // A new queue for each run, so that no verdict left from the run before can answer this one.
      auth_.verdict = base::Queue<bool>(1);
      // Without the gate the prompt might arrive before the preparing text was drawn, and the
      // bytes would differ from run to run. Holding it until that text was seen fixes the order of
      // the frames.
      auth_.gated = true;
      rec_ = std::make_shared<PanelCalls>();
      // A chain in which each step waits for what the last one caused: the gate lets the prompt
      // in, the button brings the key press, and the copied line brings the approval.
      User user(out_, {{"正在准备主站登录…", [&] { (void)auth_.gate.put(1); }},
                       {"[复制验证码]", [&] { in_->push(keyDown('C', u'c')); }},
                       {"验证码已复制", [&] { (void)auth_.verdict.put(true); }}});
      auto got = run();
      EXPECT_EQ(user.failed(), "");
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, kToken);
      EXPECT_EQ(rec_->copied, std::vector<std::string>{kCode});
      EXPECT_EQ(rec_->opened, std::vector<std::string>{kURL}) << "the page is opened once the code shows";
      if (!first) {
        first = out_->written;
        testing_support::expectGolden(color ? "copy-panel-color.txt" : "copy-panel-plain.txt", out_->written);
      } else {
        EXPECT_EQ(out_->written, *first) << columns << " columns";
      }
      // Mouse input on and quick edit off while it shows; then the modes found.
      EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0098, 0x01f7}));
      // The mode left behind is the second one set, so the console ends as it was found.
      EXPECT_EQ(in_->mode_, 0x01f7u);
    }
  }
}

// Uses an authorization of its own that presents nothing until the user thread has seen the
// preparing text. If the panel waited for the prompt before drawing, the step would time out.
TEST_F(CopyPanelRun, ShowsPreparingUntilThePromptComes) {
  base::Queue<int> go;
  toolauth::BrowserAuthorization slow = [&](const base::Context& ctx, const toolauth::PromptPresenter& present)
      -> base::Result<std::string> {
    if (!go.take(ctx)) return base::fail("stopped");
    TRY(present(ctx, kURL, kCode));
    return std::string(kToken);
  };
  User user(out_, {{"正在准备主站登录…", [&] { (void)go.put(1); }}});
  auto got = toolauth::authorizeWithCopyPanel(*ui_, base::Context::background(), slow, recordingActions(rec_));
  EXPECT_EQ(user.failed(), "");
  ASSERT_TRUE(got);
  const std::string& w = out_->written;
  // The order at the start: switch to the alternate screen, hide the cursor, go to the top left,
  // clear, then draw the first view.
  EXPECT_TRUE(w.starts_with("\x1b[?1049h\x1b[?25l\x1b[H\x1b[J\n  正在准备主站登录…\n")) << w;
  // The end undoes the start: styles are reset and the cursor shown before the alternate screen is
  // left, so the user's own screen comes back with its cursor.
  EXPECT_TRUE(w.ends_with("\x1b[0m\x1b[?25h\x1b[?1049l")) << w;
}

TEST_F(CopyPanelRun, UpperCaseCDoesNotCopyLowerCaseAndTheClickDo) {
  // C, then a click on the code line (press, release), then c: two copies.
  User user(out_, {{"[复制验证码]",
                    [&] {
                      // If this key copied as well, the record would hold three codes and not two.
                      in_->push(withState(keyDown('C', u'C'), ks::kShift));
                      // A press and then a release on the same cell, since it is the release that
                      // copies. Column 6 of row 3 lies inside the code.
                      in_->push(mouseAt(6, 3, mouse::kLeftButton));
                      in_->push(mouseAt(6, 3, 0));
                    }},
                   {"验证码已复制",
                    [&] {
                      in_->push(keyDown('C', u'c'));
                      (void)auth_.verdict.put(true);
                    }}});
  auto got = run();
  EXPECT_EQ(user.failed(), "");
  ASSERT_TRUE(got);
  EXPECT_EQ(rec_->copied, (std::vector<std::string>{kCode, kCode}));
}

TEST_F(CopyPanelRun, ClipboardMissingShowsTheLineAndTheWaitGoesOn) {
  User user(out_, {{"[复制验证码]", [&] { in_->push(keyDown(13, u'\r')); }},
                   {"剪贴板不可用", [&] { (void)auth_.verdict.put(true); }}});
  auto got = run(/*copy_works=*/false);
  EXPECT_EQ(user.failed(), "");
  ASSERT_TRUE(got) << "a failed copy does not end the sign-in: " << got.error().text();
  EXPECT_EQ(*got, kToken);
  // The failure line must be there and the success line must not, in everything the run wrote and
  // not just in its last frame.
  EXPECT_NE(out_->written.find(kFailedLine), std::string::npos);
  EXPECT_EQ(out_->written.find(kCopiedLine), std::string::npos);
  EXPECT_FALSE(auth_.ended_by_context) << "the authorization was still waiting when approved";
}

TEST_F(CopyPanelRun, EscAndCtrlCCancelAndEndTheAuthorization) {
  // The two keys as a console delivers them: Esc as key and character 27, and Ctrl+C as the C key
  // with the control character 3 and the left Ctrl state.
  for (InputRecord k : {keyDown(27, 27), withState(keyDown('C', 3), ks::kLeftCtrl)}) {
    // A new console for each key. On the old one the button's text from the first pass would still
    // be found, and the key would be pushed before the second panel showed anything.
    console(80);
    auth_.ended_by_context = false;
    User user(out_, {{"[复制验证码]", [&] { in_->push(k); }}});
    auto got = run();
    EXPECT_EQ(user.failed(), "");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(toolauth::errAuthorizationCanceled()));
    EXPECT_EQ(got.error().text(), "已取消授权");
    // The authorization had returned before the panel did, ended by the panel's context.
    EXPECT_TRUE(auth_.ended_by_context);
    ASSERT_TRUE(auth_.ctx_seen);
    // The caller passed a background context that was not cancelled, so the one that ended has to
    // be the panel's own.
    EXPECT_TRUE(auth_.ctx_seen->done());
    EXPECT_TRUE(out_->written.ends_with("\x1b[0m\x1b[?25h\x1b[?1049l"));
    EXPECT_EQ(in_->mode_, 0x01f7u);
  }
}

// The error that comes back is the authorization's own, neither wrapped nor replaced by the
// panel's cancellation error, and the screen is still restored before it is returned.
TEST_F(CopyPanelRun, TheAuthorizationsErrorComesBackUnchanged) {
  User user(out_, {{"[复制验证码]", [&] { (void)auth_.verdict.put(false); }}});
  auto got = run();
  EXPECT_EQ(user.failed(), "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(FakeAuthorization::refused()));
  EXPECT_TRUE(out_->written.ends_with("\x1b[0m\x1b[?25h\x1b[?1049l"));
}

TEST_F(CopyPanelRun, TheResultArrivesWhileKeysDo) {
  // Five copies asked for in a row; the approval comes while the screen waits for the
  // next key, and is taken up without one.
  for (int i = 0; i < 5; ++i) in_->records.push_back(keyDown('C', u'c'));
  // Holds the keys back until the prompt was presented. A "c" that came before the code would copy
  // nothing, and the count of five would be missed.
  in_->pauses.push_back({0, [&] { ASSERT_TRUE(auth_.presented.takeFor(std::chrono::seconds(10))); }});
  // The approval comes after the five keys, with no further key to wake the screen, so the result
  // has to end the wait by itself.
  in_->pauses.push_back({5, [&] { (void)auth_.verdict.put(true); }});
  auto got = run();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, kToken);
  EXPECT_EQ(rec_->copied.size(), 5u);
  // The scripted keys were all taken, so none of the five copies is missing because its key was
  // left unread.
  EXPECT_TRUE(in_->records.empty());
}

TEST_F(CopyPanelRun, AConsoleWithoutEscapesIsRefusedBeforeAnythingRuns) {
  // The output console reports a mode without escape handling and refuses to have it changed, so
  // the panel cannot be drawn.
  out_->mode_ = 0x0003;
  out_->set_mode_error = base::Error::withCode("参数错误。", 87, base::kWin32Error);
  auto got = run();
  ASSERT_FALSE(got);
  // The console's own error code comes through, which lets the caller see why the panel could not
  // run.
  EXPECT_EQ(got.error().codeOf(base::kWin32Error), 87);
  EXPECT_EQ(out_->written, "");
  // Neither a byte of output nor a call to the authorization, so a refusal here leaves no sign-in
  // half started.
  EXPECT_EQ(auth_.calls, 0);
  EXPECT_EQ(in_->mode_, 0x01f7u);
}

TEST_F(CopyPanelRun, TheCallersContextEndsThePanel) {
  // A context of the caller's own, cancelled from the user thread while the panel is showing.
  base::Context caller = base::Context::background().withCancel();
  User user(out_, {{"[复制验证码]", [&] {
                      caller.cancel(base::errCanceled());
                      // Only a panel that missed the cancellation is still there to take Esc.
                      if (!out_->waitWritten([](const std::string& w) { return w.ends_with("\x1b[?1049l"); },
                                             std::chrono::seconds(5)))
                        in_->push(keyDown(27, 27));
                    }}});
  auto got = toolauth::authorizeWithCopyPanel(*ui_, caller, auth_.fn(), recordingActions(rec_));
  EXPECT_EQ(user.failed(), "");
  ASSERT_FALSE(got);
  // The caller's error is expected here, where Esc would give errAuthorizationCanceled. A run that
  // needed the fallback Esc above therefore fails this check and does not hang.
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  EXPECT_TRUE(auth_.ended_by_context);
  EXPECT_TRUE(out_->written.ends_with("\x1b[0m\x1b[?25h\x1b[?1049l"));
  EXPECT_EQ(in_->mode_, 0x01f7u);
}

}  // namespace
