// The local wall-clock time, finer than a second.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 0;
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;
  int second = 0;
  long nanosecond = 0;  // 0-999999999
};

// The current local time, as precise as the system keeps it.
LocalTime localTimeNow();

// Seconds since 1970-01-01 UTC, by this machine's clock.
int64_t unixSeconds();

}  // namespace platform
