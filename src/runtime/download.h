// One download attempt of a runtime package into a file, shown on the terminal. Packages
// on the service's installer path take the route way (measured hosts, resume, fallback,
// verified saving); any other URL the direct way (one verified GET with an idle
// watchdog).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/config.h"
#include "edgeclient/http.h"
#include "runtime/asset.h"
#include "ui/ui.h"

namespace setup {

// One route as the progress display knows it.
struct downloadRoute {
  std::string Origin;  // scheme + "://" + host
  double Rate = 0;     // not measured here
};

// One attempt; no error means destination holds the verified package.
base::Status download(const base::Context& ctx, const std::string& destination, const ui::UI& w, const Asset& pkg,
                      const edgeclient::Config& cfg = edgeclient::Config::standard());
// The direct way.
base::Status downloadOne(const base::Context& ctx, const std::string& destination, const ui::UI& w, const Asset& pkg,
                         const edgeclient::Config& cfg = edgeclient::Config::standard());

// Runs probe beside the caller and animates the spinner until it returns.
std::vector<downloadRoute> showDownloadProbe(const ui::UI& w, const std::function<std::vector<downloadRoute>()>& probe,
                                             const edgeclient::Config& cfg = edgeclient::Config::standard());

// A body reader that notes when data last arrived and how much came.
class idleReader final : public edgeclient::http::Reader {
 public:
  using Clock = std::chrono::steady_clock;
  explicit idleReader(edgeclient::http::Reader& wrapped) : wrapped_(wrapped), last_(Clock::now()) {}
  base::Result<size_t> read(char* buf, size_t n) override;
  // last and bytes, read together.
  std::pair<Clock::time_point, int64_t> activity() const;

 private:
  edgeclient::http::Reader& wrapped_;
  mutable std::mutex mu_;
  Clock::time_point last_;
  int64_t bytes_ = 0;
};

// Lower-case hexadecimal SHA-256 of a whole file.
base::Result<std::string> fileHash(const std::string& path);

}  // namespace setup
