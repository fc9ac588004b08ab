#include "toolauth/scan_screen.h"

namespace toolauth {

const base::Error& errScanCanceled() {
  static const base::Error e = base::Error::make("已取消扫码登录");
  return e;
}

bool scanScreen::tooSmall() const {
  if (width <= 0 || modules.empty()) return false;
  const int side = static_cast<int>(modules.size());
  const int lines = (side + 1) / 2;
  return static_cast<int>(modules.front().size()) >= width || height < lines + 2;
}

std::pair<scanScreen, ScanCmd> scanScreen::Update(const ScanMsg& msg) const {
  scanScreen s = *this;
  if (const auto* r = std::get_if<scanResult>(&msg)) {
    s.result = *r;
    return {std::move(s), ScanCmd::quit()};
  }
  if (const auto* c = std::get_if<scanContent>(&msg)) {
    auto encoded = encodeQR(c->content);
    if (!encoded) {
      s.result = scanResult{{}, encoded.error()};
      return {std::move(s), ScanCmd::quit()};
    }
    s.modules = std::move(*encoded);
    s.deadline = c->deadline;
    s.now = c->now;
    // The status line under the code counts the request's time down, once a second.
    if (s.deadline) return {std::move(s), ScanCmd::run(ui::countdown<ScanMsg>(*s.deadline))};
    return {std::move(s), ScanCmd::none()};
  }
  if (const auto* t = std::get_if<ui::TickMsg>(&msg)) {
    s.now = t->now;
    return {std::move(s), ScanCmd::none()};
  }
  if (const auto* w = std::get_if<ui::WindowSizeMsg>(&msg)) {
    s.width = w->width;
    s.height = w->height;
    return {std::move(s), ScanCmd::none()};
  }
  if (const auto* k = std::get_if<ui::KeyMsg>(&msg)) {
    if (k->key == "esc" || k->key == "ctrl+c") {
      s.result = scanResult{{}, errScanCanceled()};
      return {std::move(s), ScanCmd::quit()};
    }
  }
  return {std::move(s), ScanCmd::none()};
}

std::string scanScreen::View() const {
  if (modules.empty()) return std::string(kScanPreparing);
  // The status line takes the row the cursor would end on, so the code needs no more
  // room than without it.
  std::string status = deadline ? waitStatusLine(kAwaitScan, *deadline, now) : std::string();
  if (tooSmall()) return std::string(kScanEnlarge) + (status.empty() ? "" : "\n" + status);
  return std::string(kScanTitle) + "\n" + scanFrame(modules) + status;
}

ScanCmd scanCommand(ScanAuthorization authorize) {
  return ScanCmd::run([authorize = std::move(authorize)](const base::Context& ctx,
                                                          const ui::Sender<ScanMsg>& send) -> std::optional<ScanMsg> {
    ShowQR show = [send](const base::Context& c, const std::string& content) -> base::Status {
      if (send.send(scanContent{content, c.deadline(), WaitClock::now()})) return {};
      // The screen has gone, and its context with it.
      return base::fail(c.err().value_or(base::Context::canceledError()));
    };
    scanResult r;
    auto token = authorize(ctx, show);
    if (token) {
      r.token = std::move(*token);
    } else {
      r.err = token.error();
    }
    return r;
  });
}

base::Result<std::string> waitForScan(const ui::UI& ui, const ScanAuthorization& authorize) {
  if (!authorize) return base::fail("无法显示扫码登录");
  // The code is drawn with escape sequences (colours, half blocks in place): the output
  // must be a console that interprets them. Its mode as found is put back last, after the
  // screen has left the alternate screen and put back the input mode.
  if (ui.out == nullptr) return base::fail(std::string(kScanUnavailable));
  auto found = ui.out->consoleMode();
  if (!found) return base::fail(std::string(kScanUnavailable));
  auto output_mode = platform::ConsoleModeGuard::set(ui.out, *found | platform::consolemode::kVirtualTerminalProcessing);
  if (!output_mode) return base::fail(std::string(kScanUnavailable));

  scanScreen screen;
  screen.start = scanCommand(authorize);
  ui::LoopOptions options;
  options.inputMode = ui::kMenuInputMode;  // window-size events on; Ctrl+C arrives as a key
  options.altScreen = true;
  options.hideCursor = true;
  options.needEscapes = true;
  options.poll = std::chrono::milliseconds(100);
  // The run's context: when the whole run is cancelled the screen leaves with it, and
  // its own child (ended on every way out) stops the authorization task.
  auto [end, status] = ui::runProgram(ui, ui.ctx, std::move(screen), options);
  output_mode->restore();
  if (!status) return base::fail(status.error());
  if (end.result.err) return base::fail(*end.result.err);
  return end.result.token;
}

}  // namespace toolauth
