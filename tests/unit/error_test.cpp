/*
 * Pins down how errors chain. Wrapping puts the cause's text in place of %w and keeps the cause
 * itself, which is then found by identity rather than by wording. TRY hands the first failure to
 * the caller, and the launch exit tests use the same chain to find a status beneath several wraps.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/canceled.h"
#include "base/result.h"
#include "launch/launch_error.h"

namespace {

TEST(Error, WrapPrintsTheCauseInPlaceAndKeepsItInspectable) {
  auto cause = base::Error::make("连接超时");
  auto wrapped = base::Error::wrap("下载失败：%w（请重试）", cause);
  EXPECT_EQ(wrapped.text(), "下载失败：连接超时（请重试）");
  ASSERT_TRUE(wrapped.cause());
  EXPECT_EQ(wrapped.cause()->text(), "连接超时");
  EXPECT_TRUE(wrapped.is(cause));
  // The search runs from a wrapper down to its cause, so the reverse question is false.
  EXPECT_FALSE(cause.is(wrapped));
}

TEST(Error, CancellationIsRecognisedByIdentityNotText) {
  // Built from the cancellation's own text, so that only identity can tell the two apart.
  auto lookalike = base::Error::make(base::errCanceled().text());
  EXPECT_FALSE(lookalike.is(base::errCanceled()));
  auto deep = base::Error::wrap("a: %w", base::Error::wrap("b: %w", base::errCanceled()));
  EXPECT_TRUE(deep.is(base::errCanceled()));
  EXPECT_EQ(deep.text(), "a: b: 已取消，未完成本次配置");
}

TEST(Error, TryPassesTheFirstErrorUpUnchanged) {
  // Counts the steps that ran: first makes it 1, and a 2 would mean that run went on to second
  // after the failure.
  int calls = 0;
  auto first = [&]() -> base::Result<int> {
    ++calls;
    return base::fail(base::errCanceled());
  };
  auto second = [&]() -> base::Status {
    ++calls;
    return {};
  };
  auto run = [&]() -> base::Result<int> {
    int v = TRY(first());
    TRY(second());
    return v;
  };
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled()));
  EXPECT_EQ(calls, 1);
}

TEST(LaunchExitError, TextDependsOnTheCode) {
  EXPECT_EQ(setup::launchExitError(130).text(), "已退出 Codex，配置保留，可随时重新启动");
  EXPECT_EQ(setup::launchExitError(131).text(), "已退出 Codex，配置保留，可随时重新启动");
  EXPECT_EQ(setup::launchExitError(2).text(), "Codex 已退出（退出码 2）。配置保留；可在当前终端重新运行启动入口");
  EXPECT_EQ(setup::launchExitError(-1).text(), "Codex 已退出（退出码 -1）。配置保留；可在当前终端重新运行启动入口");
}

TEST(LaunchExitError, FoundThroughAnyChainOfWraps) {
  auto e = base::Error::wrap("outer: %w", base::Error::wrap("inner: %w", setup::launchExitError(7)));
  ASSERT_TRUE(setup::launchExitCode(e));
  EXPECT_EQ(*setup::launchExitCode(e), 7);
  // The same words without a code yield nothing, because the status is not parsed out of the text.
  EXPECT_FALSE(setup::launchExitCode(base::Error::make("Codex 已退出（退出码 7）")));
  // A code of another kind is not mistaken for an exit status.
  static constexpr base::ErrorKind kOther{"other"};
  EXPECT_FALSE(setup::launchExitCode(base::Error::withCode("x", 3, kOther)));
}

}  // namespace

namespace {

TEST(Error, ComposedTextKeepsOutsideValuesVerbatim) {
  auto cause = base::Error::make("拒绝访问");
  // A path may itself contain "%w"; it must not be replaced by the cause.
  auto e = base::Error::withCause("无法保存到 C:\\%work：" + cause.text(), cause);
  EXPECT_EQ(e.text(), "无法保存到 C:\\%work：拒绝访问");
  EXPECT_TRUE(e.is(cause));
}

}  // namespace
