// The scan login's waiting screen: its model alone, then whole runs on a scripted console
// with a fake authorization.
#include "toolauth/scan_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/canceled.h"
#include "base/task.h"
#include "support/console_test.h"
#include "support/fake_terminal.h"
#include "support/site_values.h"
#include "support/golden.h"

namespace {

using platform::InputRecord;
using testing_support::FakeTerminal;
using testing_support::keyDown;
using toolauth::scanScreen;

// The content of a real scan request: the stand-in site and a 43-character request id.
using testing_support::kContent;
using testing_support::kToken;
constexpr const char* kLeave = "\x1b[0m\x1b[?25h\x1b[?1049l";

scanScreen withCode(int width, int height) {
  scanScreen s;
  s.modules = *toolauth::encodeQR(kContent);
  s.width = width;
  s.height = height;
  return s;
}

TEST(ScanScreenView, TheCodeOrTheEnlargeHintByWindowSize) {
  // 82 bytes need version 5 at level L: 37 modules and the quiet zone, 45 in all, drawn on
  // 23 lines under the title line.
  ASSERT_EQ(withCode(0, 0).modules.size(), 45u);
  struct Case {
    int width, height;
    bool fits;
  } cases[] = {
      {40, 30, false},  // the narrow window of the wizard's first run
      {45, 30, false},  // as wide as the code: the last column would wrap
      {46, 30, true},
      {46, 24, false},  // the title and 23 lines, and the cursor's line below them
      {46, 25, true},
      {80, 30, true},
      {120, 40, true},
      {0, 0, true},  // the size is unknown: draw it and hope
  };
  const std::string hint = "放大窗口后即可扫码  ·  Esc 返回";
  const std::string title = "用 Kestrune App 扫码确认登录  ·  Esc 返回\n";
  for (const Case& c : cases) {
    scanScreen s = withCode(c.width, c.height);
    if (c.fits) {
      EXPECT_EQ(s.View(), title + toolauth::scanFrame(s.modules)) << c.width << "x" << c.height;
    } else {
      EXPECT_EQ(s.View(), hint) << c.width << "x" << c.height;
    }
  }
  EXPECT_EQ(scanScreen{}.View(), "正在准备扫码登录…  Esc 返回") << "nothing to draw before the content";
}

TEST(ScanScreenUpdate, MessagesAndKeys) {
  scanScreen s;
  auto [sized, c1] = s.Update(ui::WindowSizeMsg{80, 30});
  EXPECT_TRUE(c1.empty());
  EXPECT_EQ(sized.width, 80);
  EXPECT_EQ(sized.height, 30);

  auto [coded, c2] = sized.Update(toolauth::scanContent{kContent});
  EXPECT_TRUE(c2.empty());
  EXPECT_EQ(coded.modules, *toolauth::encodeQR(kContent));

  for (const char* other : {"q", "enter", "C", "x"}) {
    auto [same, c] = coded.Update(ui::KeyMsg{other});
    EXPECT_TRUE(c.empty()) << other;
    EXPECT_FALSE(same.result.err) << other;
  }
  for (const char* out : {"esc", "ctrl+c"}) {
    auto [left, c] = coded.Update(ui::KeyMsg{out});
    EXPECT_TRUE(c.quits()) << out;
    ASSERT_TRUE(left.result.err) << out;
    EXPECT_TRUE(left.result.err->is(toolauth::errScanCanceled())) << out;
    EXPECT_EQ(left.result.err->text(), "已取消扫码登录");
  }

  auto [ended, c3] = coded.Update(toolauth::scanResult{kToken, std::nullopt});
  EXPECT_TRUE(c3.quits());
  EXPECT_EQ(ended.result.token, kToken);

  // A content no QR code can hold ends the screen.
  auto [failed, c4] = sized.Update(toolauth::scanContent{std::string(3000, 'x')});
  EXPECT_TRUE(c4.quits());
  ASSERT_TRUE(failed.result.err);
  EXPECT_EQ(failed.result.err->text(), "无法生成登录二维码");
}

// Every console-mode change and the leaving of the alternate screen, in order, over both
// files.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};

class Journaled final : public platform::TermFile {
 public:
  Journaled(std::shared_ptr<FakeTerminal> f, std::string name, std::shared_ptr<Journal> j)
      : f_(std::move(f)), name_(std::move(name)), j_(std::move(j)) {}
  base::Result<uint32_t> consoleMode() const override { return f_->consoleMode(); }
  base::Status setConsoleMode(uint32_t mode) override {
    auto s = f_->setConsoleMode(mode);
    if (s) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s mode %04x", name_.c_str(), mode);
      j_->add(buf);
    }
    return s;
  }
  std::optional<platform::WindowSize> windowSize() const override { return f_->windowSize(); }
  base::Status write(std::string_view s) override {
    if (s.find("\x1b[?1049l") != std::string_view::npos) j_->add(name_ + " leaves the alternate screen");
    return f_->write(s);
  }
  base::Result<size_t> read(char* buf, size_t n) override { return f_->read(buf, n); }
  base::Result<InputRecord> readInputRecord() override { return f_->readInputRecord(); }
  base::Result<std::optional<InputRecord>> waitInputRecord(std::chrono::milliseconds t) override {
    return f_->waitInputRecord(t);
  }

 private:
  std::shared_ptr<FakeTerminal> f_;
  std::string name_;
  std::shared_ptr<Journal> j_;
};

// A fake authorization: shows the content, then waits for the test's answer (a token, or
// the error given) or for its context to end.
class FakeScan {
 public:
  toolauth::ScanAuthorization fn() {
    return [this](const base::Context& ctx, const toolauth::ShowQR& show) -> base::Result<std::string> {
      ++calls;
      if (gated && !gate.take(ctx)) return base::fail("stopped before the start");
      if (!show_first.empty()) TRY(show(ctx, show_first));
      (void)shown.put(1);
      auto answer = verdict.take(ctx);
      if (!answer) {
        ended_by_context = true;
        if (journal) journal->add("authorization ended");
        return base::fail(ctx.err().value_or(base::Context::canceledError()));
      }
      if (*answer) return base::fail(**answer);
      return std::string(kToken);
    };
  }
  std::string show_first = kContent;
  // When gated, the start waits for the test (the screen shows its waiting text meanwhile).
  bool gated = false;
  base::Queue<int> gate{1};
  std::atomic<int> calls{0};
  std::atomic<bool> ended_by_context{false};
  std::shared_ptr<Journal> journal;
  base::Queue<int> shown{1};
  base::Queue<std::optional<base::Error>> verdict{1};
};

InputRecord resizeRecord() {
  InputRecord r;
  r.type = InputRecord::Type::kWindowSize;
  return r;
}

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class ScanRun : public testing_support::ColorEnvTest {
 protected:
  void console(std::optional<int> columns, int rows = 30) {
    in_ = std::make_shared<FakeTerminal>(true);
    out_ = std::make_shared<FakeTerminal>(true, columns);
    out_->resize(columns, rows);
    out_->mode_ = 0x0003;  // escape sequences off until the screen turns them on
    in_->live = true;
    journal_ = std::make_shared<Journal>();
    scan_ = std::make_unique<FakeScan>();
    scan_->journal = journal_;
    ui_ = ui::makeUI(std::make_shared<Journaled>(in_, "input", journal_),
                     std::make_shared<Journaled>(out_, "output", journal_));
  }
  void SetUp() override {
    ColorEnvTest::SetUp();
    console(80);
  }
  // Waits (on the screen's thread, between two input waits) until the fake has shown
  // its content; the screen takes it up before it waits again. A gated start goes on
  // first: the waiting text has been drawn by then.
  void afterShown(size_t at, std::function<void()> then = {}) {
    in_->pauses.push_back({at, [this, then] {
                             (void)scan_->gate.put(1);
                             ASSERT_TRUE(scan_->shown.takeFor(std::chrono::seconds(10)));
                             if (then) then();
                           }});
  }
  // The way out as the console saw it: the context ends the authorization first, then the
  // alternate screen is left, then the input mode and last the output mode are put back.
  void expectLeftInOrder() {
    std::vector<std::string> tail(journal_->events.end() - 4, journal_->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"authorization ended", "output leaves the alternate screen",
                                              "input mode 01f7", "output mode 0003"}));
    EXPECT_EQ(in_->mode_, 0x01f7u);
    EXPECT_EQ(out_->mode_, 0x0003u);
  }

  std::shared_ptr<FakeTerminal> in_, out_;
  std::shared_ptr<Journal> journal_;
  std::unique_ptr<ui::UI> ui_;
  std::unique_ptr<FakeScan> scan_;
};

TEST_F(ScanRun, GoldenScreensAtThreeWidths) {
  // 40 columns: the hint; 80 and 120: the code. Then the token.
  for (int columns : {40, 80, 120}) {
    console(columns);
    scan_->gated = true;
    afterShown(0, [&] { (void)scan_->verdict.put(std::nullopt); });
    auto got = toolauth::waitForScan(*ui_, scan_->fn());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, kToken);
    testing_support::expectGolden("scan-screen-w" + std::to_string(columns) + ".txt", out_->written);
    // Output: escape sequences on, then the mode found; input: window events, then back.
    EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));
    EXPECT_EQ(in_->modes_set, (std::vector<uint32_t>{0x0088, 0x01f7}));
    EXPECT_EQ(scan_->calls, 1);
  }
}

TEST_F(ScanRun, EnlargingTheWindowRedrawsWithoutStartingAgain) {
  console(40);
  scan_->gated = true;
  // Shown at 40 columns: the hint. The user widens the window to 80, then to 120, then
  // narrows it to 40 again and leaves.
  afterShown(0, [&] {
    out_->resize(80);
    in_->push(resizeRecord());
  });
  in_->pauses.push_back({1, [&] {
                           out_->resize(120);
                           in_->push(resizeRecord());
                         }});
  in_->pauses.push_back({2, [&] {
                           out_->resize(40);
                           in_->push(resizeRecord());
                         }});
  in_->pauses.push_back({3, [&] { in_->push(keyDown(27, 27)); }});
  auto got = toolauth::waitForScan(*ui_, scan_->fn());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(toolauth::errScanCanceled()));
  EXPECT_EQ(scan_->calls, 1) << "one authorization through every redraw";
  const std::string& w = out_->written;
  EXPECT_EQ(count(w, "放大窗口后即可扫码"), 2u) << w;
  EXPECT_EQ(count(w, "用 Kestrune App 扫码确认登录"), 2u) << "at 80 and again at 120 columns";
  // Every drawing clears the screen first: the waiting text, the hint, two codes, the hint.
  EXPECT_EQ(count(w, "\x1b[H\x1b[J"), 5u);
  expectLeftInOrder();
}

TEST_F(ScanRun, EscOrCtrlCWhilePreparingLeaves) {
  for (InputRecord k : {keyDown(27, 27), keyDown('C', 3)}) {
    console(80);
    scan_->show_first.clear();  // the start call is still in flight
    afterShown(0, [&, k] { in_->push(k); });
    auto got = toolauth::waitForScan(*ui_, scan_->fn());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(toolauth::errScanCanceled()));
    EXPECT_EQ(got.error().text(), "已取消扫码登录");
    EXPECT_EQ(out_->written, std::string("\x1b[?1049h\x1b[?25l\x1b[H\x1b[J正在准备扫码登录…  Esc 返回") + kLeave);
    EXPECT_TRUE(scan_->ended_by_context);
    expectLeftInOrder();
  }
}

TEST_F(ScanRun, TheAuthorizationsErrorComesBackUnchanged) {
  static const base::Error expired = base::Error::make("授权已过期或已使用，请重新发起");
  afterShown(0, [&] { (void)scan_->verdict.put(expired); });
  auto got = toolauth::waitForScan(*ui_, scan_->fn());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(expired));
  EXPECT_TRUE(out_->written.ends_with(kLeave));
  EXPECT_EQ(in_->mode_, 0x01f7u);
  EXPECT_EQ(out_->mode_, 0x0003u);
}

TEST_F(ScanRun, ACodeThatCannotBeDrawnEndsTheScreen) {
  scan_->show_first = std::string(3000, 'x');
  auto got = toolauth::waitForScan(*ui_, scan_->fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "无法生成登录二维码");
  EXPECT_TRUE(scan_->ended_by_context);
  expectLeftInOrder();
}

TEST_F(ScanRun, TheRunsCancellationLeavesTheScreen) {
  base::Context run = base::Context::background().withCancel();
  ui_->ctx = run;
  afterShown(0, [&] { run.cancel(base::errCanceled()); });
  // Only a screen that missed the cancellation waits for another key.
  in_->pauses.push_back({0, [&] { in_->push(keyDown(27, 27)); }});
  auto got = toolauth::waitForScan(*ui_, scan_->fn());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::errCanceled()));
  expectLeftInOrder();
}

TEST_F(ScanRun, AnOutputThatCannotShowTheCodeIsRefusedFirst) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ui::UI>()> make;
  };
  auto refusingSet = [this] {
    out_->set_mode_error = base::Error::withCode("参数错误。", 87, base::kWin32Error);
    return ui::makeUI(in_, out_);
  };
  const Case cases[] = {
      {"output redirected to a file", [this] { return ui::makeUI(in_, std::make_shared<FakeTerminal>(false)); }},
      {"no output at all", [this] { return ui::makeUI(in_, nullptr); }},
      {"escape sequences cannot be switched on", refusingSet},
  };
  for (const Case& c : cases) {
    console(80);
    auto u = c.make();
    auto got = toolauth::waitForScan(*u, scan_->fn());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), "当前终端无法显示登录二维码") << c.name;
    EXPECT_EQ(scan_->calls, 0) << c.name << ": nothing is requested";
    EXPECT_EQ(out_->written, "") << c.name;
    EXPECT_TRUE(in_->modes_set.empty()) << c.name;
  }
}

TEST_F(ScanRun, AnInputModeFailureComesBackUnchangedWithTheOutputModeRestored) {
  in_->set_mode_error = base::Error::withCode("句柄无效。", 6, base::kWin32Error);
  auto got = toolauth::waitForScan(*ui_, scan_->fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().codeOf(base::kWin32Error), 6);
  EXPECT_EQ(got.error().text(), "句柄无效。");
  EXPECT_EQ(scan_->calls, 0);
  EXPECT_EQ(out_->written, "");
  EXPECT_EQ(out_->modes_set, (std::vector<uint32_t>{0x0007, 0x0003}));
}

}  // namespace
