// The sign-in screens with real threads: keys typed and windows resized from one thread
// while the authorization answers from another, and the clipboard works on a third.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/canceled.h"
#include "base/task.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/site_values.h"
#include "toolauth/copy_panel.h"
#include "toolauth/scan_screen.h"

namespace {

using testing_support::FakeTerminal;
using testing_support::keyDown;

using testing_support::kContent;
using testing_support::kToken;
using testing_support::kURL;

// Both tests need live input, which is set once the base class has done its own SetUp. The
// terminals are shared with the UI, so the test threads can push keys and read output while a
// screen runs.
class SigninThreads : public testing_support::ColorEnvTest {
 protected:
  std::shared_ptr<FakeTerminal> in_ = std::make_shared<FakeTerminal>(true);
  std::shared_ptr<FakeTerminal> out_ = std::make_shared<FakeTerminal>(true, 80);
  std::unique_ptr<ui::UI> ui_ = ui::makeUI(in_, out_);
  void SetUp() override {
    ColorEnvTest::SetUp();
    in_->live = true;
  }
};

TEST_F(SigninThreads, ThePanelCopiesWhileKeysComeAndEndsAtTheApproval) {
  // The authorization blocks on this queue until the approver has seen the copied notice on
  // screen, so approval cannot overtake the copy.
  base::Queue<int> approve;
  // Atomic because the actions may run away from the test's thread.
  std::atomic<int> copies{0}, opened{0};
  toolauth::BrowserAuthorization authorize = [&](const base::Context& ctx, const toolauth::PromptPresenter& present)
      -> base::Result<std::string> {
    TRY(present(ctx, kURL, "K7QX2MRP"));
    if (!approve.take(ctx)) return base::fail("stopped");
    return std::string(kToken);
  };
  toolauth::PanelActions actions;
  actions.copy = [&](const base::Context& ctx, std::string_view text) -> base::Status {
    EXPECT_EQ(text, "K7QX2MRP");
    (void)ctx.wait(std::chrono::milliseconds(2));  // a clipboard program takes a moment
    ++copies;
    return {};
  };
  actions.openBrowser = [&](const base::Context&, const std::string& url) {
    EXPECT_EQ(url, kURL);
    ++opened;
  };

  std::atomic<bool> typing{true};
  std::thread typist([&] {
    for (int i = 0; typing; ++i) {
      // Keys 0, 3, 6 and so on are c, which asks for a copy; the x keys between them are noise for
      // the panel to ignore.
      in_->push(i % 3 == 0 ? keyDown('C', u'c') : keyDown('X', u'x'));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread approver([&] {
    EXPECT_TRUE(out_->waitWritten([](const std::string& w) { return w.find("验证码已复制") != std::string::npos; },
                                  std::chrono::seconds(20)));
    (void)approve.put(1);
  });
  auto got = toolauth::authorizeWithCopyPanel(*ui_, base::Context::background(), authorize, actions);
  // The typist loops until this is cleared, so it must come before the join or the join would not
  // return.
  typing = false;
  typist.join();
  approver.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, kToken);
  // How many of the c presses become copies depends on timing, so only a lower bound holds; the
  // browser must open exactly once.
  EXPECT_GE(copies, 1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(in_->mode_, 0x01f7u);
  // The last output must reset the colours, show the cursor and leave the alternate screen, in
  // that order.
  EXPECT_TRUE(out_->writtenSoFar().ends_with("\x1b[0m\x1b[?25h\x1b[?1049l"));
}

TEST_F(SigninThreads, TheScanScreenRedrawsOnResizesUntilTheRunIsCancelled) {
  std::atomic<int> calls{0};
  toolauth::ScanAuthorization authorize = [&](const base::Context& ctx,
                                              const toolauth::ShowQR& show) -> base::Result<std::string> {
    ++calls;
    TRY(show(ctx, kContent));
    (void)ctx.wait(std::chrono::minutes(5));
    return base::fail(ctx.err().value_or(base::Context::canceledError()));
  };
  base::Context run = base::Context::background().withCancel();
  // waitForScan takes no context of its own, so the cancellable one is handed over through the UI.
  ui_->ctx = run;
  std::atomic<bool> resizing{true};
  std::atomic<int> resizes{0};
  std::thread user([&] {
    EXPECT_TRUE(out_->waitWritten([](const std::string& w) { return w.find("扫码确认登录") != std::string::npos; },
                                  std::chrono::seconds(20)));
    // At most 200 resizes, then the cancellation; the flag cuts the loop short if the screen has
    // already ended.
    for (int i = 0; resizing && i < 200; ++i) {
      // The width alternates between 120 and 40, starting with 120. The record pushed afterwards
      // reports the change through the input.
      out_->resize(i % 2 ? 40 : 120);
      platform::InputRecord r;
      r.type = platform::InputRecord::Type::kWindowSize;
      in_->push(r);
      ++resizes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.cancel(base::errCanceled());
  });
  auto got = toolauth::waitForScan(*ui_, authorize);
  resizing = false;
  user.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  // A redraw must not start the authorization again.
  EXPECT_EQ(calls, 1);
  EXPECT_GT(resizes, 0);
  EXPECT_EQ(in_->mode_, 0x01f7u);
  EXPECT_TRUE(out_->writtenSoFar().ends_with("\x1b[0m\x1b[?25h\x1b[?1049l"));
}

}  // namespace
