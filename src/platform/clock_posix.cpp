// The host build's clock.
#include <time.h>

#include "platform/clock.h"

namespace platform {

// tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
LocalTime localTimeNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec};
}

}  // namespace platform
