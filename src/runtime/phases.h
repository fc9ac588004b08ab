// Where the time of an installation goes, phase by phase (the channel, the route probe,
// the transfer, the check after the last byte, unpacking, the start-up check, the final
// rename), for measurements of whole runs. The times are written to a file only by a
// build whose settings name an environment variable for it, and only when that variable
// is set; the published builds name none.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace setup::phases {

using Clock = std::chrono::steady_clock;

// Adds d to the time of the phase called name.
void add(std::string_view name, Clock::duration d);

// Adds the time from its construction to its end to a phase.
class Timer {
 public:
  explicit Timer(std::string_view name) : name_(name), start_(Clock::now()) {}
  ~Timer() { add(name_, Clock::now() - start_); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  std::string_view name_;
  Clock::time_point start_;
};

// The phases added so far, in the order each was first added: one "name<TAB>seconds"
// line each. The record starts over.
std::string take();

// Writes take() to the file that the environment variable named variable names; nothing
// when variable is empty or not set.
base::Status writeReport(std::string_view variable);
// The same with the variable of this build's settings.
void writeReport();

}  // namespace setup::phases
