/*
 * Puts a steady-clock wait into words, either as a countdown or as the local time at which it
 * ends. Both forms go through secondsUp, so they round alike. A steady-clock point has no time of
 * day, so the last overload turns the deadline into a duration, which is then added to the local
 * clock.
 */
#include "toolauth/wait_status.h"

#include <cstdint>
#include <cstdio>

#include "toolauth/auth.h"

namespace toolauth {
namespace {

int64_t secondsUp(WaitClock::duration d) {
  // A wait that is over counts as 0, so no minus sign reaches the text; 271.2 s left becomes 272,
  // shown as 4:32.
  if (d <= WaitClock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

}  // namespace

std::string timeLeftText(WaitClock::duration left) {
  const int64_t s = secondsUp(left);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

std::string waitStatusLine(std::string_view awaited, WaitClock::time_point deadline, WaitClock::time_point now) {
  if (now >= deadline) return errExpired().text();
  return std::string(awaited) + "  ·  剩余 " + timeLeftText(deadline - now);
}

std::string waitUntilLine(std::string_view awaited, const platform::LocalTime& now,
                          std::optional<WaitClock::duration> left) {
  std::string line(awaited);
  if (!left) return line;
  // Seconds of the day at which the request ends; a request lives minutes, so only the
  // clock is shown, also when it runs past midnight.
  int64_t at = (static_cast<int64_t>(now.hour) * 3600 + now.minute * 60 + now.second + secondsUp(*left)) % 86400;
  char buf[32];
  // From 23:58:30 with 150 s left, 86310 + 150 wraps to 60 and prints 00:01:00.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(at / 3600), static_cast<int>(at / 60 % 60),
                static_cast<int>(at % 60));
  line += "，有效至 ";
  line += buf;
  return line;
}

std::string waitUntilLine(std::string_view awaited, std::optional<WaitClock::time_point> deadline) {
  std::optional<WaitClock::duration> left;
  if (deadline) left = *deadline - WaitClock::now();
  return waitUntilLine(awaited, platform::localTimeNow(), left);
}

}  // namespace toolauth
