// Shows one of the two sign-in screens on the real console with a scripted authorization in
// place of the service, for the terminal tests that drive it with keystrokes and files.
//
//   signin_demo panel [OPTIONS]     the browser code panel
//   signin_demo scan [OPTIONS]      the App scan wait
//   signin_demo phone [OPTIONS]     the wait for the phone's confirmation (the site has
//                                   taken the account at once)
//   signin_demo clip-record FILE    a clipboard program: appends its standard input and a
//                                   line break to FILE, exits 0
//
// OPTIONS
//   --control DIR       a folder the test drives the run through. Files in it are acted on
//                       and removed:
//                         approve  the authorization succeeds at its next poll
//                         refuse   it ends with "已拒绝授权"
//                         expire   it ends with "授权已过期或已使用，请重新发起"
//                         click    "COLUMN ROW": a left press and release on that cell of
//                                  the window, as the console reports a click
//                         resize   "COLUMNS ROWS": the console's window takes that size and
//                                  says so, as a console does when the user drags it (Wine's
//                                  console does not follow its terminal by itself)
//                       and the demo keeps DIR/status up to date: "starts=N polls=N
//                       hint=N code=N copies=N" (authorizations started, polls done,
//                       drawings of the enlarge hint and of the code, copy attempts).
//   --approve-after MS  the authorization succeeds after MS milliseconds of polling
//   --start-ms MS       how long the start call takes before the code is shown (300)
//   --expires-in S      the request lives S seconds from its start, as the service's
//                       "expires_in" says (no end of its own without it)
//   --clip PATH [ARG]   the clipboard program, run with the code as its standard input
//                       and 2 seconds to finish (default: clip.exe of the system folder)
//   --before N          N numbered lines ("before-1", ...) printed before the screen
//   --service PORT CA   scan only: the real authorization client against the stand-in
//                       service listening on 127.0.0.1:PORT (its names kept for TLS),
//                       trusting only the CA in the PEM file CA
//
// Afterwards it prints RESULT=token or ERROR=text, then STARTS, POLLS, COPIES, BROWSER,
// DRAWS and MODES (input and output console modes before/after) lines.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/canceled.h"
#include "base/context.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/wide.h"
#include "edgeclient/http.h"
#include "toolauth/auth.h"
#include "toolauth/copy_panel.h"
#include "toolauth/phone_wait.h"
#include "toolauth/scan_screen.h"
#include "ui/ui.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRequestID = "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";
constexpr const char* kSite = "https://www.kestrune.test";
constexpr const char* kCode = "K7QX2MRP";
constexpr const char* kToken = "tok_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5ucyMnKy8zNzs";
constexpr auto kPollStep = 100ms;
constexpr auto kCopyLimit = 2000ms;

struct Options {
  std::string which;
  std::wstring control;
  long approve_after_ms = -1;
  long start_ms = 300;
  long expires_in = 0;
  std::vector<std::wstring> clip;
  int before = 0;
  long service_port = 0;
  std::wstring service_ca;
};

struct Counters {
  std::atomic<int> starts{0}, polls{0}, hint{0}, code{0}, copies{0}, copied{0}, opened{0};
  std::mutex mu;
  std::string opened_url;
};

// The output file, counting the drawings of the scan screen as they go out.
class CountingOutput final : public platform::TermFile {
 public:
  CountingOutput(std::shared_ptr<platform::TermFile> f, Counters& c) : f_(std::move(f)), c_(c) {}
  base::Result<uint32_t> consoleMode() const override { return f_->consoleMode(); }
  base::Status setConsoleMode(uint32_t mode) override { return f_->setConsoleMode(mode); }
  std::optional<platform::WindowSize> windowSize() const override { return f_->windowSize(); }
  base::Status write(std::string_view s) override {
    if (s.find(toolauth::kScanEnlarge) != std::string_view::npos) ++c_.hint;
    if (s.find(toolauth::kScanTitle) != std::string_view::npos) ++c_.code;
    return f_->write(s);
  }
  base::Result<size_t> read(char* buf, size_t n) override { return f_->read(buf, n); }
  base::Result<platform::InputRecord> readInputRecord() override { return f_->readInputRecord(); }
  base::Result<std::optional<platform::InputRecord>> waitInputRecord(std::chrono::milliseconds t) override {
    return f_->waitInputRecord(t);
  }
  bool rewindLines(int lines) override { return f_->rewindLines(lines); }

 private:
  std::shared_ptr<platform::TermFile> f_;
  Counters& c_;
};

// The authorization client of the setup program, dialling the stand-in service on
// loopback under the service's own names.
toolauth::Client standinClient(const Options& o) {
  std::ifstream f(std::filesystem::path(o.service_ca), std::ios::binary);
  std::stringstream pem;
  pem << f.rdbuf();
  edgeclient::http::Transport t;
  t.connectTo = {"::127.0.0.1:" + std::to_string(o.service_port)};
  t.tls.caPEM = pem.str();
  toolauth::Services s;
  s.gatewayOrigin = "https://api.kestrune.test";
  s.siteOrigin = kSite;
  s.gateway = edgeclient::http::roundTripperOf(t);
  s.site = s.gateway;
  s.timeZone = [] { return std::string(); };
  return toolauth::newClient("codex-cli", s);
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The content of DIR/name, removed; nothing when there is no such file.
std::optional<std::string> take(const Options& o, const wchar_t* name) {
  if (o.control.empty()) return std::nullopt;
  std::wstring path = o.control + L"\\" + name;
  if (!exists(path)) return std::nullopt;
  std::ifstream f(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  f.close();
  ::DeleteFileW(path.c_str());
  return s.str();
}

void writeStatus(const Options& o, Counters& c) {
  if (o.control.empty()) return;
  std::wstring path = o.control + L"\\status", tmp = path + L".tmp";
  {
    std::ofstream f(std::filesystem::path(tmp), std::ios::binary | std::ios::trunc);
    f << "starts=" << c.starts << " polls=" << c.polls << " hint=" << c.hint << " code=" << c.code
      << " copies=" << c.copies << "\n";
  }
  ::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Waits for the approval as the client polls the exchange: a step at a time until a file
// or the time given decides, or the context ends.
// The context of one request: it ends with the request's lifetime when one is given.
base::Context requestContext(const base::Context& ctx, const Options& o) {
  if (o.expires_in <= 0) return ctx;
  return ctx.withTimeout(std::chrono::seconds(o.expires_in));
}

base::Result<std::string> poll(const base::Context& ctx, const Options& o, Counters& c) {
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (!ctx.wait(kPollStep)) return base::fail(ctx.err().value_or(base::Context::canceledError()));
    ++c.polls;
    writeStatus(o, c);
    if (take(o, L"approve")) return std::string(kToken);
    if (take(o, L"refuse")) return base::fail("已拒绝授权");
    if (take(o, L"expire")) return base::fail("授权已过期或已使用，请重新发起");
    if (o.approve_after_ms >= 0 && std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(o.approve_after_ms))
      return std::string(kToken);
  }
}

std::wstring quote(const std::wstring& arg) {
  std::wstring q = L"\"";
  for (wchar_t ch : arg) {
    if (ch == L'"') q += L'\\';
    q += ch;
  }
  return q + L"\"";
}

// Runs the clipboard program with text as its standard input; it must exit 0 within the
// time limit (ended otherwise) and while ctx lasts.
base::Status runClipboard(const base::Context& ctx, const std::vector<std::wstring>& command, std::string_view text) {
  std::wstring program = command.empty() ? L"" : command[0];
  if (program.empty()) {
    wchar_t sys[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return base::fail("clipboard unavailable");
    program = std::wstring(sys, n) + L"\\clip.exe";
  }
  std::wstring line = quote(program);
  for (size_t i = 1; i < command.size(); ++i) line += L" " + quote(command[i]);

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &sa, 0)) return base::fail("clipboard unavailable");
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = read_end;
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  BOOL started = ::CreateProcessW(program.c_str(), buf.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
  ::CloseHandle(read_end);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ::CloseHandle(write_end);
    return base::fail("clipboard unavailable");
  }
  DWORD done = 0;
  ::WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  ::CloseHandle(write_end);
  const auto deadline = std::chrono::steady_clock::now() + kCopyLimit;
  DWORD wait = WAIT_TIMEOUT;
  while (!ctx.done() && std::chrono::steady_clock::now() < deadline) {
    wait = ::WaitForSingleObject(pi.hProcess, 50);
    if (wait != WAIT_TIMEOUT) break;
  }
  DWORD code = 1;
  if (wait == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(pi.hProcess, &code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (wait != WAIT_OBJECT_0 || code != 0) return base::fail("clipboard unavailable");
  return {};
}

// Plays the click and resize files into the console while the screen runs.
class Injector {
 public:
  Injector(const Options& o, Counters& c) : o_(o), c_(c), thread_([this] { loop(); }) {}
  ~Injector() {
    stop_ = true;
    thread_.join();
  }

 private:
  void loop() {
    HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    while (!stop_) {
      if (auto click = take(o_, L"click")) clickAt(in, out, *click);
      if (auto size = take(o_, L"resize")) resize(out, *size);
      writeStatus(o_, c_);
      std::this_thread::sleep_for(50ms);
    }
    ::CloseHandle(in);
    ::CloseHandle(out);
  }
  static void clickAt(HANDLE in, HANDLE out, const std::string& where) {
    int column = 0, row = 0;
    if (std::sscanf(where.c_str(), "%d %d", &column, &row) != 2) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out, &info)) return;
    INPUT_RECORD r[2]{};
    for (int i = 0; i < 2; ++i) {
      r[i].EventType = MOUSE_EVENT;
      r[i].Event.MouseEvent.dwMousePosition = {static_cast<SHORT>(column + info.srWindow.Left),
                                               static_cast<SHORT>(row + info.srWindow.Top)};
    }
    r[0].Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
    DWORD written = 0;
    ::WriteConsoleInputW(in, r, 2, &written);
  }
  static void resize(HANDLE out, const std::string& size) {
    int columns = 0, rows = 0;
    if (std::sscanf(size.c_str(), "%d %d", &columns, &rows) != 2 || columns < 1 || rows < 1) return;
    const COORD buffer{static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    // The window never exceeds the buffer: a larger buffer before a larger window, a
    // smaller window before a smaller buffer. The size event that a buffer change raises
    // is raised once more at the end, when the window has its new size too.
    ::SetConsoleScreenBufferSize(out, buffer);
    ::SetConsoleWindowInfo(out, TRUE, &window);
    ::SetConsoleScreenBufferSize(out, buffer);
  }

  const Options& o_;
  Counters& c_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string modeText(const std::shared_ptr<platform::TermFile>& f) {
  auto m = f ? f->consoleMode() : base::fail("none");
  return m ? std::to_string(*m) : "none";
}

int clipRecord(const std::wstring& file) {
  std::string all;
  char buf[4096];
  DWORD n = 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
  std::ofstream f(std::filesystem::path(file), std::ios::binary | std::ios::app);
  f << all << "\n";
  return f ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"clip-record") return clipRecord(args[1]);
  Options o;
  o.which = args.empty() ? "panel" : platform::narrow(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == L"--control" && more) {
      o.control = args[++i];
    } else if (a == L"--approve-after" && more) {
      o.approve_after_ms = std::wcstol(args[++i].c_str(), nullptr, 10);
    } else if (a == L"--start-ms" && more) {
      o.start_ms = std::wcstol(args[++i].c_str(), nullptr, 10);
    } else if (a == L"--expires-in" && more) {
      o.expires_in = std::wcstol(args[++i].c_str(), nullptr, 10);
    } else if (a == L"--before" && more) {
      o.before = static_cast<int>(std::wcstol(args[++i].c_str(), nullptr, 10));
    } else if (a == L"--service" && i + 2 < args.size()) {
      o.service_port = std::wcstol(args[++i].c_str(), nullptr, 10);
      o.service_ca = args[++i];
    } else if (a == L"--clip" && more) {
      o.clip.push_back(args[++i]);
      while (i + 1 < args.size() && !args[i + 1].starts_with(L"--")) o.clip.push_back(args[++i]);
    } else {
      std::fwprintf(stderr, L"unknown argument %ls\n", a.c_str());
      return 2;
    }
  }

  Counters c;
  auto files = ui::setupTerminal();
  auto counted = std::make_shared<CountingOutput>(files.output, c);
  const std::string in_before = modeText(files.input), out_before = modeText(files.output);
  auto u = ui::makeUI(files.input, counted);
  ui::enableEscapes(*u);
  // As in the setup program: the first Ctrl+C or Ctrl+Break that reaches the process as
  // an event (Wine's console sends one even with processed input off) cancels the run.
  base::Context root = base::Context::background().withCancel();
  platform::InterruptPolicy policy([root] { root.cancel(base::errCanceled()); }, [] { platform::exitNow(1); });
  auto handler = platform::installInterruptHandler(policy);
  u->ctx = root;
  for (int i = 1; i <= o.before; ++i) u->say("before-" + std::to_string(i));

  base::Result<std::string> got = base::fail("unknown screen " + o.which);
  {
    Injector injector(o, c);
    if (o.which == "panel") {
      toolauth::BrowserAuthorization authorize = [&](const base::Context& ctx, const toolauth::PromptPresenter& present)
          -> base::Result<std::string> {
        ++c.starts;
        writeStatus(o, c);
        if (!ctx.wait(std::chrono::milliseconds(o.start_ms))) return base::fail(*ctx.err());
        const base::Context auth = requestContext(ctx, o);
        const std::string url = std::string(kSite) + "/tool-connect?request=" + kRequestID;
        if (auto shown = present(auth, url, kCode); !shown) return base::fail(shown.error());
        return poll(auth, o, c);
      };
      toolauth::PanelActions actions;
      actions.copy = [&](const base::Context& ctx, std::string_view text) -> base::Status {
        ++c.copies;
        auto done = runClipboard(ctx, o.clip, text);
        if (done) ++c.copied;
        writeStatus(o, c);
        return done;
      };
      // Never a real browser from a test: the page is only written down.
      actions.openBrowser = [&](const base::Context&, const std::string& url) {
        std::lock_guard lock(c.mu);
        ++c.opened;
        c.opened_url = url;
      };
      got = toolauth::authorizeWithCopyPanel(*u, u->ctx, authorize, actions);
    } else if (o.which == "scan") {
      toolauth::ScanAuthorization authorize = [&](const base::Context& ctx,
                                                  const toolauth::ShowQR& show) -> base::Result<std::string> {
        ++c.starts;
        writeStatus(o, c);
        if (!ctx.wait(std::chrono::milliseconds(o.start_ms))) return base::fail(*ctx.err());
        const base::Context auth = requestContext(ctx, o);
        if (auto shown = show(auth, std::string(kSite) + "/auth/qr/tool/" + kRequestID); !shown)
          return base::fail(shown.error());
        return poll(auth, o, c);
      };
      std::optional<toolauth::Client> client;
      if (o.service_port > 0) {
        client = standinClient(o);
        authorize = [&client](const base::Context& ctx, const toolauth::ShowQR& show) {
          return client->AuthorizeScan(ctx, show);
        };
      }
      got = toolauth::waitForScan(*u, authorize);
    } else if (o.which == "phone") {
      toolauth::PhoneAuthorization authorize = [&](const base::Context& ctx,
                                                   const toolauth::PhoneNotice& notify) -> base::Result<std::string> {
        ++c.starts;
        writeStatus(o, c);
        if (!ctx.wait(std::chrono::milliseconds(o.start_ms))) return base::fail(*ctx.err());
        const base::Context auth = requestContext(ctx, o);
        notify(auth, kCode);
        return poll(auth, o, c);
      };
      got = toolauth::waitForPhone(*u, u->ctx, authorize);
    }
  }
  writeStatus(o, c);
  u->say(got ? "RESULT=" + *got : "ERROR=" + got.error().text());
  u->say("STARTS=" + std::to_string(c.starts) + " POLLS=" + std::to_string(c.polls));
  u->say("COPIES=" + std::to_string(c.copies) + " COPIED=" + std::to_string(c.copied));
  u->say("BROWSER=" + std::to_string(c.opened) + " " + c.opened_url);
  u->say("DRAWS=hint:" + std::to_string(c.hint) + " code:" + std::to_string(c.code));
  u->restoreConsole();
  u->say("MODES=" + in_before + "/" + modeText(files.input) + " " + out_before + "/" + modeText(files.output));
  return got ? 0 : 1;
}
