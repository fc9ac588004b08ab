// Where the browser sign-in shows its code, and the two shell helpers behind a recording
// shell: which program is started with which arguments, the clipboard's time limit, and
// the plain two lines.
#include "toolauth/terminal_copy.h"

#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <mutex>

#include "platform/env.h"
#include "support/fake_terminal.h"

namespace {

using testing_support::FakeTerminal;
using namespace std::chrono_literals;

struct Call {
  std::string program;
  std::vector<std::string> args;
  std::string input;
};

// A shell that records what it is asked to start; run answers with the given result
// or, when hang is set, waits for its context to end.
struct RecordingShell {
  std::vector<Call> calls;
  bool startWorks = true;
  bool runWorks = true;
  bool hang = false;
  toolauth::Shell shell() {
    return {
        [this](const base::Context&, const std::string& program, const std::vector<std::string>& args) {
          calls.push_back({program, args, ""});
          return startWorks;
        },
        [this](const base::Context& ctx, const std::string& program, const std::vector<std::string>& args,
               std::string_view input) -> base::Status {
          calls.push_back({program, args, std::string(input)});
          if (hang) {
            (void)ctx.wait(std::chrono::hours(1));
            return base::fail(*ctx.err());
          }
          if (!runWorks) return base::fail("exit status 1");
          return {};
        },
    };
  }
};

class ScopedTerm {
 public:
  explicit ScopedTerm(std::optional<std::string> value) : saved_(platform::getEnv("TERM")) {
    if (value) {
      EXPECT_TRUE(platform::setEnv("TERM", *value));
    } else {
      (void)platform::unsetEnv("TERM");
    }
  }
  ~ScopedTerm() {
    if (saved_) {
      (void)platform::setEnv("TERM", *saved_);
    } else {
      (void)platform::unsetEnv("TERM");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TerminalCopy, ThePanelNeedsTwoConsolesAndATerminalThatIsNotDumb) {
  struct Case {
    const char* name;
    std::optional<std::string> term;
    bool inputConsole, outputConsole;
    bool expect;
  };
  const Case cases[] = {
      {"both consoles", std::nullopt, true, true, true},
      {"both consoles, TERM=xterm", "xterm", true, true, true},
      {"TERM=dumb", "dumb", true, true, false},
      {"TERM=DUMB is not dumb", "DUMB", true, true, true},
      {"input redirected", std::nullopt, false, true, false},
      {"output redirected", std::nullopt, true, false, false},
      {"neither", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    ScopedTerm term(c.term);
    FakeTerminal in(c.inputConsole), out(c.outputConsole);
    EXPECT_EQ(toolauth::terminalSupportsCopy(&in, &out), c.expect) << c.name;
  }
  FakeTerminal console(true);
  EXPECT_FALSE(toolauth::terminalSupportsCopy(nullptr, &console));
}

TEST(TerminalCopy, OpenBrowserStartsTheProtocolHandlerWithTheURL) {
  RecordingShell rec;
  toolauth::openBrowser(base::Context::background(), "https://www.kestrune.test/tool-connect?request=abc", rec.shell());
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].program, "rundll32.exe");
  EXPECT_EQ(rec.calls[0].args, (std::vector<std::string>{"url.dll,FileProtocolHandler",
                                                          "https://www.kestrune.test/tool-connect?request=abc"}));
  // A browser that cannot be opened is not reported.
  rec.startWorks = false;
  toolauth::openBrowser(base::Context::background(), "https://x.test/", rec.shell());
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(TerminalCopy, CopyTextFeedsClipExe) {
  RecordingShell rec;
  auto ok = toolauth::copyText(base::Context::background(), "ABCD2345", rec.shell());
  EXPECT_TRUE(ok);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].program, "clip.exe");
  EXPECT_TRUE(rec.calls[0].args.empty());
  EXPECT_EQ(rec.calls[0].input, "ABCD2345");

  rec.runWorks = false;
  auto failed = toolauth::copyText(base::Context::background(), "ABCD2345", rec.shell());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "clipboard unavailable");
}

TEST(TerminalCopy, AClipboardProgramThatHangsIsGivenUpAfterItsLimit) {
  RecordingShell rec;
  rec.hang = true;
  auto start = std::chrono::steady_clock::now();
  auto r = toolauth::copyText(base::Context::background(), "ABCD2345", rec.shell(), 50ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "clipboard unavailable");
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 5s);
}

TEST(TerminalCopy, TheClipboardLimitIsTwoSeconds) {
  RecordingShell rec;
  rec.hang = true;
  auto start = std::chrono::steady_clock::now();
  auto r = toolauth::copyText(base::Context::background(), "ABCD2345", rec.shell());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
}

TEST(TerminalCopy, PlainPresenterWritesTwoLinesThenOpensTheBrowser) {
  RecordingShell rec;
  auto out = std::make_shared<FakeTerminal>(false);
  auto present = toolauth::plainPresenter(out, rec.shell());
  auto st = present(base::Context::background(), "https://www.kestrune.test/tool-connect?request=R", "ABCD2345");
  EXPECT_TRUE(st);
  EXPECT_EQ(out->written,
            "\n请在主站登录并输入验证码：ABCD2345\n授权地址：https://www.kestrune.test/tool-connect?request=R\n");
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].program, "rundll32.exe");
  EXPECT_EQ(rec.calls[0].args.back(), "https://www.kestrune.test/tool-connect?request=R");
  // With the request's end known, one more line says what the wait is for and until when.
  out->written.clear();
  base::Context request = base::Context::background().withTimeout(std::chrono::seconds(272));
  EXPECT_TRUE(present(request, "https://www.kestrune.test/tool-connect?request=R", "ABCD2345"));
  EXPECT_TRUE(std::regex_match(out->written, std::regex("\n请在主站登录并输入验证码：ABCD2345\n授权地址：https://"
                                                        "www\\.kestrune\\.test/tool-connect\\?request=R\n"
                                                        "等待在浏览器中确认，有效至 [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n")))
      << out->written;
  // It never fails, not even when the browser cannot be started.
  rec.startWorks = false;
  EXPECT_TRUE(present(base::Context::background(), "https://x.test/", "ABCD2345"));
}

}  // namespace
