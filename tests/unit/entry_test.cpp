#include "setup/entry.h"

#include <gtest/gtest.h>

#include "base/canceled.h"
#include "setup/launch_error.h"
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
    EXPECT_EQ(setup::reportOutcome(c.outcome, err), c.status) << c.name;
    EXPECT_EQ(err.written, c.message) << c.name;
  }
}

}  // namespace
