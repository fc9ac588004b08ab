/*
 * Checks how the end of a run becomes text on standard error and an exit status. The first test
 * hands outcomes straight to reportOutcome with a fake terminal. The second passes runEntry a
 * dispatch that returns, throws or cancels, and captures the real standard error. That adds what
 * the first can't reach: exceptions turned into messages, and the run's context deciding what a
 * step's own error is reported as.
 */
#include "setup/entry.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "launch/launch_error.h"
#include "platform/env.h"
#include "support/fake_terminal.h"

namespace {

TEST(ReportOutcome, MessagesAndExitStatuses) {
  struct Case {
    const char* name;
    base::Status outcome;
    const char* message;
    int status;
  } cases[] = {
      {"success", base::Status{}, "", 0},
      {"plain error", base::fail("启动参数无效"), "未完成：启动参数无效\n", 1},
      {"cancel", base::fail(base::errCanceled()), "未完成：已取消，未完成本次配置\n", 1},
      {"codex ctrl+c", base::fail(setup::launchExitError(130)), "已退出 Codex，配置保留，可随时重新启动\n", 130},
      {"codex ctrl+break", base::fail(setup::launchExitError(131)), "已退出 Codex，配置保留，可随时重新启动\n", 131},
      {"codex status 2 wrapped twice",
       base::fail(base::Error::wrap("启动失败：%w", base::Error::wrap("%w", setup::launchExitError(2)))),
       "Codex 已退出（退出码 2）。配置保留；可在当前终端重新运行启动入口\n", 2},
      {"unreadable status", base::fail(setup::launchExitError(-1)),
       "Codex 已退出（退出码 -1）。配置保留；可在当前终端重新运行启动入口\n", -1},
  };
  for (auto& c : cases) {
    testing_support::FakeTerminal err;
    // An exit status is found beneath outer wraps, and their text is then dropped: the
    // twice-wrapped row yields 2 and prints nothing of the outermost message.
    EXPECT_EQ(setup::reportOutcome(c.outcome, err), c.status) << c.name;
    EXPECT_EQ(err.written, c.message) << c.name;
  }
}

}  // namespace

namespace {

// The run around a dispatch, with the host's standard error captured.
struct EntryRun {
  int status = -1;
  std::string err;
};
EntryRun runWith(const setup::Dispatch& d) {
  // gtest allows one capture of standard error at a time, so this start must be paired with the
  // Get call below before the next row runs.
  testing::internal::CaptureStderr();
  EntryRun r;
  r.status = setup::runEntry({}, d);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(RunEntry, OutcomesExceptionsAndCancellation) {
  auto saved_home = platform::getEnv("HOME");
  // Set only where no HOME exists and unset at the end under the same condition, so a real one is
  // left as it was.
  if (!saved_home) (void)platform::setEnv("HOME", "/nonexistent-home");
  struct Case {
    const char* name;
    setup::Dispatch dispatch;
    int status;
    const char* err;
  } cases[] = {
      {"success", [](setup::App&, const std::vector<std::string>&) { return base::Status{}; }, 0, ""},
      {"an error", [](setup::App&, const std::vector<std::string>&) { return base::Status(base::fail("启动线路无效")); },
       1, "未完成：启动线路无效\n"},
      {"an exception", [](setup::App&, const std::vector<std::string>&) -> base::Status { throw std::bad_alloc(); }, 1,
       "未完成：程序内部错误\n"},
      {"a thrown int", [](setup::App&, const std::vector<std::string>&) -> base::Status { throw 7; }, 1,
       "未完成：程序内部错误\n"},
      // A console event cancels the run's context; the step that notices reports it in its
      // own words, and the run ends as the cancellation all the same.
      {"cancelled, then a step's own error",
       [](setup::App& app, const std::vector<std::string>&) -> base::Status {
         // Shows that the later true comes from the cancel and not from an earlier state.
         EXPECT_EQ(app.UI->ctx.done(), false);
         app.ctx.cancel(base::errCanceled());
         EXPECT_TRUE(app.UI->ctx.done()) << "the handle's reads watch the same context";
         return base::fail("无法连接 Kestrune 网关，请检查网络");
       },
       1, "未完成：已取消，未完成本次配置\n"},
      {"cancelled, but Codex's status travels",
       [](setup::App& app, const std::vector<std::string>&) -> base::Status {
         // The context is cancelled here too, yet 130 is expected and not 1: an exit status in the
         // returned error outranks the cancellation.
         app.ctx.cancel(base::errCanceled());
         return base::fail(setup::launchExitError(130));
       },
       130, "已退出 Codex，配置保留，可随时重新启动\n"},
  };
  for (const Case& c : cases) {
    EntryRun r = runWith(c.dispatch);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  if (!saved_home) (void)platform::unsetEnv("HOME");
}

}  // namespace
