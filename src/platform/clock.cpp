// The parts of the clock that every system answers alike.
#include <chrono>

#include "platform/clock.h"

namespace platform {

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
