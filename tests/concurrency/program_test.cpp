// The screen loop with real threads: keys typed from one thread while a command's task
// sends messages from another, and a cancellation from a third.
#include "ui/program.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/canceled.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"

namespace {

using testing_support::FakeTerminal;
using testing_support::keyDown;

struct CounterTick {
  int n = 0;
};
using TickMsg = ui::MsgOf<CounterTick>;
using TickCmd = ui::Command<TickMsg>;

// Counts ticks and collects typed keys; Enter ends it.
struct Counter {
  // The number of the last tick taken in, not a separate tally: Update copies it from the message.
  int ticks = 0;
  std::string typed;
  int ticks_to_send = 0;

  TickCmd Init() const {
    // The count is copied out so that the task, which runs on another thread, holds no pointer
    // into this model.
    int n = ticks_to_send;
    return TickCmd::run([n](const base::Context& ctx, const ui::Sender<TickMsg>& send) -> std::optional<TickMsg> {
      for (int i = 1; i <= n; ++i) {
        // A refused send or an interrupted wait ends the task early. On the full path it sends 1
        // to n and then returns nullopt, so no extra message follows the last tick.
        if (!send.send(CounterTick{i})) return std::nullopt;
        if (!ctx.wait(std::chrono::milliseconds(1))) return std::nullopt;
      }
      return std::nullopt;
    });
  }
  std::pair<Counter, TickCmd> Update(const TickMsg& msg) const {
    Counter c = *this;
    if (const auto* t = std::get_if<CounterTick>(&msg)) {
      // ticks still holds the old state here, so tick 7 passes only when 6 came just before; a
      // lost, repeated or swapped tick fails.
      EXPECT_EQ(t->n, ticks + 1) << "ticks arrive in order";
      c.ticks = t->n;
    } else if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
      if (k->key == "enter") return {c, TickCmd::quit()};
      c.typed += k->key;
    }
    return {c, TickCmd::none()};
  }
  std::string View() const { return "ticks " + std::to_string(ticks) + " typed " + typed + "\n"; }
};

class LoopThreads : public testing_support::ColorEnvTest {
 protected:
  std::shared_ptr<FakeTerminal> in_ = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<FakeTerminal> out_ = std::make_shared<FakeTerminal>(true, 80);
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(in_, out_);
};

TEST_F(LoopThreads, KeysAndTaskMessagesInterleave) {
  in_->live = true;
  Counter model;
  model.ticks_to_send = 50;
  // runProgram keeps the test's own thread until Enter arrives, so the keys have to come from a
  // second one.
  std::thread typist([&] {
    for (char16_t c : std::u16string(u"abcdefghij")) {
      in_->push(keyDown(0, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Enter only once every tick has been shown.
    EXPECT_TRUE(out_->waitWritten([](const std::string& w) { return w.find("ticks 50 typed abcdefghij\n") != std::string::npos; },
                                  std::chrono::seconds(20)));
    in_->push(keyDown(13, u'\r'));
  });
  auto [end, status] = ui::runProgram(*ui_, model);
  // Joined before the first ASSERT, because returning from the test with a joinable thread would
  // terminate the whole program.
  typist.join();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(end.ticks, 50);
  EXPECT_EQ(end.typed, "abcdefghij");
  // Exactly two mode changes in this order; the second value is also what the cancellation test
  // finds at its end.
  EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
}

TEST_F(LoopThreads, ACancellationFromAnotherThreadEndsTheWait) {
  in_->live = true;
  base::Context run = base::Context::background().withCancel();
  Counter model;
  std::thread handler([&] {
    // Waiting for the first output makes the cancellation hit a loop that is already running.
    EXPECT_TRUE(out_->waitWritten([](const std::string& w) { return !w.empty(); }, std::chrono::seconds(20)));
    run.cancel(base::errCanceled());
  });
  auto [end, status] = ui::runProgram(*ui_, run, model);
  handler.join();
  // Unlike Enter, a cancellation comes back as a failed status that carries the cancelling error.
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(base::errCanceled()));
  EXPECT_EQ(in_->mode_, 0x01f7u);
}

}  // namespace
