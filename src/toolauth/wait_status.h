// What a sign-in is waiting for and how long its request still lives: the status line of
// the waiting screens, counted down every second, and the one line of a plain wait.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace toolauth {

using WaitClock = std::chrono::steady_clock;

inline constexpr std::string_view kAwaitBrowser = "等待在浏览器中确认";
inline constexpr std::string_view kAwaitScan = "等待 App 扫码确认";
inline constexpr std::string_view kAwaitPhone = "等待手机确认";

// The time left as minutes and seconds, "4:32", rounded up to the whole second (the
// request is still alive during its last fraction); "0:00" once it is over.
std::string timeLeftText(WaitClock::duration left);

// "等待在浏览器中确认  ·  剩余 4:32"; once the deadline has passed, the expiry message.
std::string waitStatusLine(std::string_view awaited, WaitClock::time_point deadline, WaitClock::time_point now);

// The one line of a wait that cannot be redrawn (output to a file or a pipe), with the
// local time at which the request ends: "等待在浏览器中确认，有效至 14:32:05". Without a
// deadline only what is awaited.
std::string waitUntilLine(std::string_view awaited, const platform::LocalTime& now,
                          std::optional<WaitClock::duration> left);
// The same at the current local time, for a request that ends at deadline.
std::string waitUntilLine(std::string_view awaited, std::optional<WaitClock::time_point> deadline);

}  // namespace toolauth
