/*
 * Sums durations by name in one process-wide list guarded by a mutex and renders them as text on
 * request. Rendering empties the list under the same lock, so no addition falls between the two.
 * The report takes the times only once it has a path; otherwise they stay and keep adding up.
 */
#include "runtime/phases.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "platform/env.h"
#include "platform/file.h"

namespace setup::phases {
namespace {

struct Record {
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::duration>> phases;
};

Record& record() {
  static Record r;
  return r;
}

}  // namespace

void add(std::string_view name, Clock::duration d) {
  Record& r = record();
  std::lock_guard lock(r.mu);
  // A repeated name adds up: when a second package is tried, both "unpack" times share one entry.
  for (auto& [n, total] : r.phases) {
    if (n == name) {
      total += d;
      return;
    }
  }
  r.phases.emplace_back(std::string(name), d);
}

std::string take() {
  Record& r = record();
  std::lock_guard lock(r.mu);
  std::string out;
  for (const auto& [name, d] : r.phases) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(d).count());
    out += name + "\t" + seconds + "\n";
  }
  r.phases.clear();
  return out;
}

base::Status writeReport(std::string_view variable) {
  if (variable.empty()) return {};
  auto path = platform::getEnv(variable);
  if (!path || path->empty()) return {};
  return platform::writeAtomically(*path, take());
}

void writeReport() {
  // A report that cannot be written costs the measurement only, never the installation.
  (void)writeReport(settings::PhaseReportVariable);
}

}  // namespace setup::phases
