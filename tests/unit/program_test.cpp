/*
 * Drives the screen loop and its input translator with fake consoles, then checks which messages
 * reach the model, in what order, and which bytes and console modes come out. The model used here
 * records its messages and shows them as its view, so one list explains both the final state and
 * the drawn text. Background work runs beside the loop and reports through a sender or its return
 * value. Hooks in the fake input fire while the loop waits for input, which orders the work
 * against the keys without relying on sleeps. Several tests end by checking that the console modes
 * found at the start are back.
 */
#include "ui/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "base/canceled.h"
#include "base/task.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using testing_support::keyUp;
namespace mouse = platform::mouse;

// Events of the test screen's own.
struct Tick {
  int n = 0;
};
struct Done {};
using TestMsg = ui::MsgOf<Tick, Done>;
using TestCmd = ui::Command<TestMsg>;

// The enum values index the two name tables, so the tables must keep the order of the enumerators.
// A new enumerator needs a name here too, or the index runs past the end. The column is written
// before the row.
std::string describe(const ui::MouseMsg& m) {
  static const char* actions[] = {"press", "release", "drag", "wheel-up", "wheel-down"};
  static const char* buttons[] = {"none", "left", "right", "middle"};
  return std::string(actions[static_cast<int>(m.action)]) + " " + buttons[static_cast<int>(m.button)] + " " +
         std::to_string(m.column) + "," + std::to_string(m.row);
}

// Writes down every message it gets, one per line of its view; "q" ends it, and so does
// Done when quit_on_done is set.
struct Recorder {
  // Both the final record that the tests compare and the source of the drawn text.
  std::vector<std::string> seen;
  // The background work, if a test wants some; it has to be set before the model is handed to
  // runProgram, which works from the model it is given.
  TestCmd init;
  bool quit_on_done = false;

  TestCmd Init() const { return init; }
  // Works on a copy and returns it as the next state, leaving the current one untouched. The
  // message is recorded before the decision to quit takes effect, so the q or Done that ends the
  // screen is still the last entry.
  std::pair<Recorder, TestCmd> Update(const TestMsg& msg) const {
    Recorder r = *this;
    bool quit = false;
    if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
      r.seen.push_back("key " + k->key);
      quit = k->key == "q";
    } else if (const auto* w = std::get_if<ui::WindowSizeMsg>(&msg)) {
      r.seen.push_back("size " + std::to_string(w->width) + "x" + std::to_string(w->height));
    } else if (const auto* m = std::get_if<ui::MouseMsg>(&msg)) {
      r.seen.push_back("mouse " + describe(*m));
    } else if (const auto* t = std::get_if<Tick>(&msg)) {
      r.seen.push_back("tick " + std::to_string(t->n));
    } else if (std::holds_alternative<Done>(msg)) {
      r.seen.push_back("done");
      quit = quit_on_done;
    }
    return {std::move(r), quit ? TestCmd::quit() : TestCmd::none()};
  }
  // One line per message means that the number of lines equals seen.size(); the cursor-up counts
  // in the expected output below rest on this.
  std::string View() const {
    std::string v;
    for (const std::string& s : seen) v += s + "\n";
    return v;
  }
};

using testing_support::mouseAt;
using testing_support::withState;

// An output console whose window starts at row 100 of its buffer.
class ScrolledConsole final : public platform::TermFile {
 public:
  base::Result<uint32_t> consoleMode() const override { return 0x0007u; }
  base::Status setConsoleMode(uint32_t) override { return {}; }
  // 80 columns by 25 rows, with the window's corner at column 2, row 100 of the buffer. A mouse
  // record at 14,103 is therefore reported as 12,3.
  std::optional<platform::WindowSize> windowSize() const override { return platform::WindowSize{80, 25, 2, 100}; }
  base::Status write(std::string_view) override { return {}; }
  base::Result<size_t> read(char*, size_t) override { return size_t{0}; }
  base::Result<InputRecord> readInputRecord() override { return base::fail("output"); }
  base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds) override {
    return base::fail("output");
  }
};

TEST(InputTranslator, RecordsBecomeMessages) {
  namespace ks = platform::keystate;
  ScrolledConsole out;
  // One translator serves the whole table because it remembers which buttons are held. The order
  // of the cases matters: the drag, the second press and the double release make sense only after
  // the left press before them.
  ui::InputTranslator translate;
  struct Case {
    const char* name;
    InputRecord rec;
    std::vector<std::string> want;
  } cases[] = {
      {"a key", keyDown('J', u'j'), {"key j"}},
      {"its release", keyUp('J', u'j'), {}},
      {"Ctrl+C", withState(keyDown('C', 3), ks::kLeftCtrl), {"key ctrl+c ctrl"}},
      {"Ctrl+Shift+C", withState(keyDown('C', 3), ks::kRightCtrl | ks::kShift), {"key ctrl+c ctrl shift"}},
      {"upper-case C", withState(keyDown('C', u'C'), ks::kShift), {"key C shift"}},
      {"Alt+o", withState(keyDown('O', u'o'), ks::kLeftAlt), {"key o alt"}},
      {"the window's size, not the buffer's", [] {
         // The record carries the buffer's size, 300 by 9000, which must not show up in the
         // message; the 80x25 wanted comes from the output console.
         InputRecord r;
         r.type = InputRecord::Type::kWindowSize;
         r.size = {300, 9000};
         return r;
       }(), {"size 80x25"}},
      // Mouse positions come in buffer cells; the screen wants cells of its window.
      {"left press", mouseAt(14, 103, mouse::kLeftButton), {"mouse press left 12,3"}},
      {"drag with it held", mouseAt(15, 104, mouse::kLeftButton, mouse::kMoved), {"mouse drag left 13,4"}},
      {"right press while left held", mouseAt(15, 104, mouse::kLeftButton | mouse::kRightButton),
       {"mouse press right 13,4"}},
      {"both released", mouseAt(16, 104, 0), {"mouse release left 14,4", "mouse release right 14,4"}},
      {"motion without a button", mouseAt(17, 104, 0, mouse::kMoved), {}},
      {"wheel away", mouseAt(2, 100, 0x00780000, mouse::kWheeled), {"mouse wheel-up none 0,0"}},
      {"wheel back", mouseAt(2, 100, 0xff880000, mouse::kWheeled), {"mouse wheel-down none 0,0"}},
      {"horizontal wheel", mouseAt(2, 100, 0x00780000, mouse::kHWheeled), {}},
      {"other records", InputRecord{}, {}},
  };
  // One record may give no message, one or several, so whole lists are compared. For the wheel,
  // the sign of the upper 16 bits gives the direction: 0x0078 is 120, away from the user, and
  // 0xff88 is -120, towards the user.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const ui::Msg& m : translate(c.rec, &out)) {
      if (const auto* k = std::get_if<ui::KeyMsg>(&m)) {
        got.push_back("key " + k->key + (k->ctrl ? " ctrl" : "") + (k->alt ? " alt" : "") + (k->shift ? " shift" : ""));
      } else if (const auto* w = std::get_if<ui::WindowSizeMsg>(&m)) {
        got.push_back("size " + std::to_string(w->width) + "x" + std::to_string(w->height));
      } else {
        got.push_back("mouse " + describe(std::get<ui::MouseMsg>(m)));
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A press that arrives with the other button's release: both are told.
  ui::InputTranslator swap;
  (void)swap(mouseAt(2, 100, mouse::kLeftButton), &out);
  // The record names only the buttons now down. Compared with the left button held before, that
  // means left went up and right went down, and the release is told first.
  auto both = swap(mouseAt(2, 100, mouse::kRightButton), &out);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(std::get<ui::MouseMsg>(both[0]), (ui::MouseMsg{ui::MouseAction::kRelease, ui::MouseButton::kLeft, 0, 0}));
  EXPECT_EQ(std::get<ui::MouseMsg>(both[1]), (ui::MouseMsg{ui::MouseAction::kPress, ui::MouseButton::kRight, 0, 0}));
}

// A console in and out, 61 columns, coloured.
class Loop : public testing_support::ColorEnvTest {
 protected:
  // The tests keep these pointers to script the input and inspect the output while the UI uses the
  // same two objects. They are declared before ui_ because its initializer needs them.
  std::shared_ptr<FakeTerminal> in_ = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<FakeTerminal> out_ = std::make_shared<FakeTerminal>(true, 61);
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(in_, out_);
};

TEST_F(Loop, ABackgroundMessageArrivesWhileKeysDo) {
  // The task starts only when the screen has read two keys and is waiting for the third;
  // while it waits, the task sends a tick and then Done. The screen takes them up before
  // the next key.
  base::Queue<int> go, sent;
  Recorder model;
  model.init = TestCmd::run([&](const base::Context& ctx, const ui::Sender<TestMsg>& send) -> std::optional<TestMsg> {
    // Waiting with the context lets the task give up if the screen ends early; otherwise a failed
    // test could hang here.
    if (!go.take(ctx)) return std::nullopt;
    EXPECT_TRUE(send.send(Tick{1}));
    EXPECT_TRUE(send.send(Done{}));
    (void)sent.put(1);
    return std::nullopt;
  });
  in_->records = {keyDown('A', u'a'), keyDown('B', u'b'), keyDown('Q', u'q')};
  // Fires once two records have been read. It releases the task and then holds the loop until both
  // messages have been sent, so they are sure to be queued before q is read. The ten seconds only
  // bound a failure.
  in_->pauses.push_back({2, [&] {
                           (void)go.put(1);
                           ASSERT_TRUE(sent.takeFor(std::chrono::seconds(10)));
                         }});
  auto [end, status] = ui::runProgram(*ui_, model);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(end.seen, (std::vector<std::string>{"size 61x30", "key a", "key b", "tick 1", "done", "key q"}));
  // Drawn once, then redrawn in place after each change; the tick and Done came in one go
  // and were shown before the screen waited for the next key.
  const std::string want = "size 61x30\n"
                           "\r\x1b[1A\x1b[Jsize 61x30\nkey a\n"
                           "\r\x1b[2A\x1b[Jsize 61x30\nkey a\nkey b\n"
                           "\r\x1b[3A\x1b[Jsize 61x30\nkey a\nkey b\ntick 1\ndone\n"
                           "\r\x1b[5A\x1b[Jsize 61x30\nkey a\nkey b\ntick 1\ndone\nkey q\n";
  // The cursor goes up by the number of lines drawn last: 1, 2, 3 and then 5. The step from 3 to 5
  // shows that the tick and Done shared one redraw.
  EXPECT_EQ(out_->written, want);
  // Two changes of the input mode: the one for the screen, then the mode found at the start.
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
}

TEST_F(Loop, TheMessageAWorkReturnsIsSentLast) {
  Recorder model;
  model.quit_on_done = true;
  // The work goes on only once the screen has begun to wait for input.
  base::Queue<int> go(1);
  // The queue is captured by value here and in the hook below, so the test relies on copies
  // referring to one and the same queue.
  model.init = TestCmd::run([go](const base::Context& ctx, const ui::Sender<TestMsg>& send) -> std::optional<TestMsg> {
    (void)go.take(ctx);
    send.send(Tick{1});
    // Done ends the screen, so if it overtook the tick sent before it, the tick would be missing
    // from the record.
    return Done{};
  });
  in_->pauses.push_back({0, [go] { (void)go.put(1); }});
  in_->live = true;  // no keys: the screen waits in steps until Done
  auto [end, status] = ui::runProgram(*ui_, model);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(end.seen, (std::vector<std::string>{"size 61x30", "tick 1", "done"}));
  EXPECT_GE(in_->waits, 1u);
}

TEST_F(Loop, TasksAreCancelledAndAwaitedWhenTheScreenEnds) {
  std::atomic<bool> cancelled{false}, finished{false};
  Recorder model;
  model.init = TestCmd::run([&](const base::Context& ctx, const ui::Sender<TestMsg>&) -> std::optional<TestMsg> {
    // The wait yields false when the context is cancelled. Had the full 30 seconds passed instead,
    // cancelled would stay false and the test would fail.
    cancelled = !ctx.wait(std::chrono::seconds(30));
    finished = true;
    return Tick{9};  // too late: nobody takes it
  });
  in_->records = {keyDown('Q', u'q')};
  auto [end, status] = ui::runProgram(*ui_, model);
  ASSERT_TRUE(status);
  // The task holds references to this function's locals, so returning while it still ran would
  // leave them dangling. The flag can be checked at once only because runProgram waits for the
  // task.
  EXPECT_TRUE(finished) << "the screen returned only once its task had";
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(end.seen.back(), "key q");
}

TEST_F(Loop, EndsWithTheContextsReason) {
  base::Context run = base::Context::background().withCancel();
  Recorder model;
  in_->live = true;
  // Cancels the run from inside the loop's first wait for input, with no key pending to end it
  // another way.
  in_->pauses.push_back({0, [&] { run.cancel(base::errCanceled()); }});
  auto [end, status] = ui::runProgram(*ui_, run, model);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(base::errCanceled()));
  // An end by cancellation must put the input mode back just as an ordinary quit does.
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
}

TEST_F(Loop, AnExceptionInATaskIsThrownOnTheScreensThreadAfterTheConsoleIsBack) {
  Recorder model;
  // Thrown once the alternate screen is up: thrown before the first draw, there would be
  // no screen to leave.
  auto* out = out_.get();
  model.init = TestCmd::run([out](const base::Context&, const ui::Sender<TestMsg>&) -> std::optional<TestMsg> {
    out->waitWritten([](const std::string& w) { return w.find("\x1b[?1049h") != std::string::npos; }, std::chrono::seconds(10));
    throw std::runtime_error("boom");
  });
  // Without keys nothing else ends the loop, so it is the exception that must bring it down.
  in_->live = true;
  ui::LoopOptions options;
  options.altScreen = true;
  try {
    (void)ui::runProgram(*ui_, model, options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  // By the time the exception reaches the caller the input mode must already be the one found, or
  // the console would stay altered while the error is handled.
  EXPECT_EQ(in_->mode_, 0x01f7u);
  EXPECT_TRUE(out_->written.ends_with("\x1b[?1049l")) << "the alternate screen is left";
}

TEST_F(Loop, AlternateScreenMouseAndHiddenCursor) {
  Recorder model;
  out_->mode_ = 0x0003;  // the output does not interpret sequences yet
  // The key release and the motion without a button yield no message and so no redraw. X stands
  // after q to show that reading stops there.
  in_->records = {mouseAt(3, 4, mouse::kLeftButton), mouseAt(3, 4, 0), keyUp('Q', u'q'),
                  mouseAt(5, 4, 0, mouse::kMoved), keyDown('Q', u'q'), keyDown('X', u'x')};
  ui::LoopOptions options;
  options.altScreen = true;
  options.mouse = true;
  options.hideCursor = true;
  auto [end, status] = ui::runProgram(*ui_, model, options);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(end.seen, (std::vector<std::string>{"size 61x30", "mouse press left 3,4", "mouse release left 3,4",
                                                "key q"}));
  EXPECT_EQ(in_->records.size(), 1u) << "nothing is read after the end";
  const std::string want = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[Jsize 61x30\n"
                           "\x1b[H\x1b[Jsize 61x30\nmouse press left 3,4\n"
                           "\x1b[H\x1b[Jsize 61x30\nmouse press left 3,4\nmouse release left 3,4\n"
                           "\x1b[H\x1b[Jsize 61x30\nmouse press left 3,4\nmouse release left 3,4\nkey q\n"
                           "\x1b[0m\x1b[?25h\x1b[?1049l";
  // One first draw and three redraws, one for each message after the size. Here a redraw starts
  // from the home position instead of moving up by lines. At the end the attributes are reset and
  // the cursor is shown before the alternate screen is left, the reverse of the way in.
  EXPECT_EQ(out_->written, want);
  // Mouse input on, quick edit off, then the mode found; the output likewise.
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0098, 0x01f7}));
  // Escape sequences are switched on for the output, turning 0x0003 into 0x0007, and the mode
  // found is set again at the end.
  EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));
}

TEST_F(Loop, AResizeRedrawsTheAlternateScreenWhole) {
  Recorder model;
  model.init = TestCmd::none();
  // The record's size is left unset; the message still says 61x30 because the size is asked of the
  // output console.
  InputRecord resize;
  resize.type = InputRecord::Type::kWindowSize;
  in_->records = {resize, keyDown('Q', u'q')};
  // The model shows the same text after the resize (same size): still drawn again.
  ui::LoopOptions options;
  options.altScreen = true;
  auto [end, status] = ui::runProgram(*ui_, model, options);
  ASSERT_TRUE(status);
  EXPECT_EQ(end.seen, (std::vector<std::string>{"size 61x30", "size 61x30", "key q"}));
  // A draw holds one capital J, in its clear sequence, and the recorded text has none. Three
  // therefore means the first draw, the resize and the key.
  EXPECT_EQ(std::count(out_->written.begin(), out_->written.end(), 'J'), 3) << out_->written;
}

TEST_F(Loop, AScreenThatFailsToStartDrawsNothing) {
  // Setting the input mode is the step that fails, so the loop returns before the model gets its
  // first size message. What comes back is the model as it was passed in, together with the
  // console's own error code.
  in_->set_mode_error = base::Error::withCode("拒绝访问。", 5, base::kWin32Error);
  Recorder model;
  auto [end, status] = ui::runProgram(*ui_, model);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().codeOf(base::kWin32Error), 5);
  EXPECT_EQ(out_->written, "");
  EXPECT_TRUE(end.seen.empty());
}

TEST_F(Loop, AScreenThatNeedsEscapesRefusesAConsoleWithout) {
  ui::LoopOptions options;
  options.needEscapes = true;
  out_->mode_ = 0x0003;
  // The output starts without escape sequences and refuses the change that would switch them on,
  // so the requirement cannot be met.
  out_->set_mode_error = base::Error::withCode("参数错误。", 87, base::kWin32Error);
  auto [end, status] = ui::runProgram(*ui_, Recorder{}, options);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().codeOf(base::kWin32Error), 87);
  EXPECT_EQ(out_->written, "");
  EXPECT_EQ(in_->mode_, 0x01f7u) << "the input mode switched first is back";

  // The same requirement with an output that is no console at all. The input can be used again
  // because the first run restored its mode, and it must be restored after this run too.
  auto piped = ui::makeUI(in_, std::make_shared<FakeTerminal>(false));
  auto [end2, status2] = ui::runProgram(*piped, Recorder{}, options);
  ASSERT_FALSE(status2);
  EXPECT_EQ(status2.error().codeOf(base::kWin32Error), 6);
  EXPECT_EQ(in_->mode_, 0x01f7u);
}

TEST_F(Loop, ASenderOutlivingItsScreenIsRefused) {
  std::optional<ui::Sender<TestMsg>> kept;
  Recorder model;
  model.init = TestCmd::run([&](const base::Context&, const ui::Sender<TestMsg>& send) -> std::optional<TestMsg> {
    // Keeps a copy of the sender beyond the task and the loop. It is written on the task's side
    // and read below only after runProgram has returned, by which time the task has ended.
    kept = send;
    return Done{};
  });
  model.quit_on_done = true;
  in_->live = true;
  auto [end, status] = ui::runProgram(*ui_, model);
  ASSERT_TRUE(status);
  ASSERT_TRUE(kept);
  // A late send is answered with false: the call must still work after the loop is gone, and the
  // message is not accepted.
  EXPECT_FALSE(kept->send(Tick{2}));
}

}  // namespace
