// What the sign-in waits say while they wait: the status line of the browser panel, the
// scan screen and the phone wait, counted down from the request's end, and the one line of
// a wait that cannot be redrawn.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/task.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/site_values.h"
#include "toolauth/copy_panel.h"
#include "toolauth/phone_wait.h"
#include "toolauth/scan_screen.h"
#include "toolauth/wait_status.h"
#include "ui/text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using toolauth::WaitClock;

using testing_support::kURL;
using testing_support::lines;
constexpr const char* kExpired = "授权已过期或已使用，请重新发起";

TEST(WaitStatus, TimeLeftRoundsUpToTheWholeSecond) {
  struct Case {
    WaitClock::duration left;
    const char* text;
  } cases[] = {
      {300s, "5:00"},  {272s, "4:32"}, {271500ms, "4:32"}, {61s, "1:01"},
      {59s, "0:59"},   {1ms, "0:01"},  {0s, "0:00"},       {-3s, "0:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(toolauth::timeLeftText(c.left), c.text);

  const auto t0 = WaitClock::now();
  EXPECT_EQ(toolauth::waitStatusLine(toolauth::kAwaitScan, t0 + 272s, t0), "等待 App 扫码确认  ·  剩余 4:32");
  EXPECT_EQ(toolauth::waitStatusLine(toolauth::kAwaitScan, t0, t0), kExpired);
  EXPECT_EQ(toolauth::waitStatusLine(toolauth::kAwaitScan, t0, t0 + 1s), kExpired);
}

TEST(WaitStatus, PlainLineSaysWhatAndUntilWhen) {
  platform::LocalTime now{2026, 12, 15, 14, 27, 33, 400'000'000};
  EXPECT_EQ(toolauth::waitUntilLine(toolauth::kAwaitBrowser, now, 272s), "等待在浏览器中确认，有效至 14:32:05");
  EXPECT_EQ(toolauth::waitUntilLine(toolauth::kAwaitPhone, now, 1500ms), "等待手机确认，有效至 14:27:35");
  platform::LocalTime late{2026, 12, 15, 23, 58, 0, 0};
  EXPECT_EQ(toolauth::waitUntilLine(toolauth::kAwaitPhone, late, 300s), "等待手机确认，有效至 00:03:00");
  EXPECT_EQ(toolauth::waitUntilLine(toolauth::kAwaitPhone, now, std::nullopt), "等待手机确认");
}

TEST(WaitStatus, PanelCountsDownUnderThePageWithItsRowsUnmoved) {
  const auto t0 = WaitClock::now();
  toolauth::authorizationPanel p;
  auto [shown, cmd] = p.Update(toolauth::authorizationPrompt{kURL, "K7QX2MRP", t0 + 272s, t0});
  EXPECT_TRUE(cmd.work()) << "a countdown runs once the request's end is known";
  auto rows = lines(shown.View());
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[3], "  K7QX2MRP   [复制验证码]");
  EXPECT_EQ(rows[6], "  C 复制 · O 打开浏览器 · Esc 取消");
  EXPECT_EQ(rows[8], std::string("  ") + kURL);
  EXPECT_EQ(rows[9], "");
  EXPECT_EQ(rows[10], "  等待在浏览器中确认  ·  剩余 4:32");
  EXPECT_EQ(rows[11], "");

  auto [later, none] = shown.Update(ui::TickMsg{t0 + 1500ms});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(lines(later.View())[10], "  等待在浏览器中确认  ·  剩余 4:31");
  auto [over, none2] = later.Update(ui::TickMsg{t0 + 272s});
  EXPECT_EQ(lines(over.View())[10], std::string("  ") + kExpired);

  // No deadline (a presenter without one): the panel as it was, no countdown.
  auto [plain, nothing] = p.Update(toolauth::authorizationPrompt{kURL, "K7QX2MRP"});
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(lines(plain.View()).size(), 10u);
}

TEST(WaitStatus, ScanStatusTakesTheCursorsRowUnderTheCode) {
  const auto t0 = WaitClock::now();
  const std::string content = "https://www.kestrune.test/auth/qr/tool/yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";
  toolauth::scanScreen s;
  s.width = 46;
  s.height = 25;  // the title, 23 lines of code, the status line: no room to spare
  auto [shown, cmd] = s.Update(toolauth::scanContent{content, t0 + 300s, t0});
  EXPECT_TRUE(cmd.work());
  const std::string view = shown.View();
  EXPECT_EQ(view, std::string(toolauth::kScanTitle) + "\n" + toolauth::scanFrame(shown.modules) +
                      "等待 App 扫码确认  ·  剩余 5:00");
  EXPECT_EQ(lines(view).size(), 25u);
  auto [ticked, none] = shown.Update(ui::TickMsg{t0 + 61s});
  EXPECT_TRUE(ticked.View().ends_with("剩余 3:59"));
  auto [narrow, none2] = ticked.Update(ui::WindowSizeMsg{40, 30});
  EXPECT_EQ(narrow.View(), std::string(toolauth::kScanEnlarge) + "\n等待 App 扫码确认  ·  剩余 3:59");
  auto [over, none3] = ticked.Update(ui::TickMsg{t0 + 300s});
  EXPECT_TRUE(over.View().ends_with(kExpired));
}

TEST(PhoneWait, NoticeAndCountdownThenOnlyTheNoticeStays) {
  const auto t0 = WaitClock::now();
  toolauth::phoneWait w;
  EXPECT_EQ(w.View(), "");
  auto [sized, none] = w.Update(ui::WindowSizeMsg{120, 30});
  auto [shown, cmd] = sized.Update(toolauth::phoneNoticed{"K7QX2MRP", t0 + 272s, t0});
  EXPECT_TRUE(cmd.work());
  EXPECT_EQ(shown.View(), toolauth::phoneNotice("K7QX2MRP") + "等待手机确认  ·  剩余 4:32  ·  Esc 返回\n");
  auto [ticked, none2] = shown.Update(ui::TickMsg{t0 + 12s});
  EXPECT_EQ(lines(ticked.View())[1], "等待手机确认  ·  剩余 4:20  ·  Esc 返回");
  auto [over, none3] = shown.Update(ui::TickMsg{t0 + 300s});
  EXPECT_EQ(lines(over.View())[1], std::string(kExpired) + "  ·  Esc 返回");
  auto [ended, quit] = ticked.Update(toolauth::phoneResult{"tok", std::nullopt});
  EXPECT_TRUE(quit.quits());
  EXPECT_EQ(ended.View(), toolauth::phoneNotice("K7QX2MRP"));

  // Redrawn in place by counting lines: at 40 columns no line may be left to the
  // terminal's own wrap.
  auto [narrow, none4] = ticked.Update(ui::WindowSizeMsg{40, 30});
  for (const std::string& l : lines(narrow.View())) EXPECT_LE(ui::textWidth(l), 39) << l;
  for (const char* key : {"esc", "ctrl+c"}) {
    auto [left, q] = ticked.Update(ui::KeyMsg{key});
    EXPECT_TRUE(q.quits());
    ASSERT_TRUE(left.result.err);
    EXPECT_TRUE(left.result.err->is(toolauth::errAuthorizationCanceled()));
  }
}

class PhoneWaitRun : public testing_support::ColorEnvTest {};

TEST_F(PhoneWaitRun, EscLeavesAndEndsTheWaitingAuthorization) {
  auto in = std::make_shared<FakeTerminal>(true);
  auto out = std::make_shared<FakeTerminal>(true, 80);
  in->live = true;
  auto u = ui::makeUI(in, out);
  bool ended_by_context = false;
  std::thread user([&] {
    if (out->waitWritten([](const std::string& w) { return w.find("剩余") != std::string::npos; }, 20s))
      in->push(keyDown(27));
    else
      in->endLive();
  });
  auto got = toolauth::waitForPhone(*u, base::Context::background(),
                                    [&](const base::Context& ctx, const toolauth::PhoneNotice& notify) -> base::Result<std::string> {
                                      base::Context auth = ctx.withTimeout(300s);
                                      notify(auth, "K7QX2MRP");
                                      auth.wait(60s);
                                      ended_by_context = ctx.done();
                                      return base::fail("ended");
                                    });
  user.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(toolauth::errAuthorizationCanceled())) << got.error().text();
  EXPECT_TRUE(ended_by_context);
  EXPECT_NE(out->written.find("请打开 Kestrune App「首页 → 待确认登录」，选择请求编号 K7QX2MRP 并确认。"), std::string::npos);
  EXPECT_NE(out->written.find("等待手机确认  ·  剩余 5:00  ·  Esc 返回"), std::string::npos) << out->written;
}

}  // namespace
