#include <windows.h>

#include "platform/clock.h"

namespace platform {

LocalTime localTimeNow() {
  // The precise system time counts in units of 100 ns; SYSTEMTIME keeps only
  // milliseconds, so the finer part is taken from the count itself.
  FILETIME utc{}, local{};
  ::GetSystemTimePreciseAsFileTime(&utc);
  ::FileTimeToLocalFileTime(&utc, &local);
  SYSTEMTIME st{};
  ::FileTimeToSystemTime(&local, &st);
  ULARGE_INTEGER ticks;
  ticks.LowPart = local.dwLowDateTime;
  ticks.HighPart = local.dwHighDateTime;
  const long nanos = static_cast<long>(ticks.QuadPart % 10000000ULL) * 100;
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, nanos};
}

}  // namespace platform
