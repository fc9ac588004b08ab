// The full-screen wait of the App scan login: the QR code to scan with the Kestrune App,
// drawn again whenever the window changes size, while the authorization waits for the
// confirmation on a task of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "toolauth/auth.h"
#include "toolauth/qr_code.h"
#include "toolauth/wait_status.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace toolauth {

inline constexpr std::string_view kScanPreparing = "正在准备扫码登录…  Esc 返回";
inline constexpr std::string_view kScanEnlarge = "放大窗口后即可扫码  ·  Esc 返回";
inline constexpr std::string_view kScanTitle = "用 Kestrune App 扫码确认登录  ·  Esc 返回";
inline constexpr std::string_view kScanUnavailable = "当前终端无法显示登录二维码";

// "已取消扫码登录": the user left the screen with Esc or Ctrl+C. One value, so callers can
// recognise it with Error::is.
const base::Error& errScanCanceled();

// A whole scan authorization: starts it, shows the QR content through show, and waits for
// the confirmation; the access token or the authorization's error. AuthorizeScan of the
// client, bound to it, has this shape.
using ScanAuthorization = std::function<base::Result<std::string>(const base::Context& ctx, const ShowQR& show)>;

// The QR content, once the authorization has started; when the request ends and the
// time it was handed over.
struct scanContent {
  std::string content;
  std::optional<WaitClock::time_point> deadline;
  WaitClock::time_point now{};
};
// The end of the authorization.
struct scanResult {
  std::string token;
  std::optional<base::Error> err;
};

using ScanMsg = ui::MsgOf<scanContent, scanResult, ui::TickMsg>;
using ScanCmd = ui::Command<ScanMsg>;

// The screen's model. Operations take it by value.
struct scanScreen {
  ScanCmd start;         // runs the authorization; Init hands it out
  ModuleMatrix modules;  // empty until the QR content has come
  int width = 0;         // the window, once known
  int height = 0;
  scanResult result;
  std::optional<WaitClock::time_point> deadline;  // of the request, once it has started
  WaitClock::time_point now{};                    // the last tick

  ScanCmd Init() const { return start; }
  std::pair<scanScreen, ScanCmd> Update(const ScanMsg& msg) const;
  std::string View() const;
  // Whether the code does not fit the window: too wide, or too tall with the title line
  // and the status line under the code.
  bool tooSmall() const;
};

// The command that runs authorize on the screen's context; its show function hands the
// content to the screen. The command ends with the scanResult.
ScanCmd scanCommand(ScanAuthorization authorize);

// Shows the scan screen on ui's console (alternate screen, cursor hidden, window-size
// events on) until the authorization ends or the user leaves; the output console mode and
// the input mode are put back on every way out. The token, the authorization's error,
// errScanCanceled, "当前终端无法显示登录二维码" when the output is not a console that takes
// escape sequences, "无法生成登录二维码", or the console's error.
base::Result<std::string> waitForScan(const ui::UI& ui, const ScanAuthorization& authorize);

}  // namespace toolauth
