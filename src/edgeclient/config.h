// What the download code takes from its surroundings: the service's host names, the time
// limits it works under, and the transport used when the caller names none. The program
// always runs with standard(), built from the settings; tests pass their own (a local
// server's names, shorter waits).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "edgeclient/http.h"

namespace edgeclient {

using Millis = std::chrono::milliseconds;

struct Hosts {
  std::string site;      // host of SiteOrigin
  std::string download;  // DownloadHost
  std::string direct;    // DirectDownloadHost
  std::string edge;      // EdgeTestDownloadHost
  static Hosts fromSettings();
};

struct Timing {
  // Route selection: the probe budget with and without measuring.
  Millis measuredBudget{10000};
  Millis quickBudget{2400};
  // Saving: time for a route to answer, silence allowed while reading, one route's total.
  Millis answer{8000};
  Millis idle{45000};
  Millis perRoute{15 * 60 * 1000};
  // How long the verified file's move waits while another program holds the old file.
  Millis busyWait{10000};
  // Least time between two progress reports while saving.
  Millis progressEvery{200};
  // The direct way: silence that ends the attempt, and how often progress is drawn.
  Millis directIdle{90000};
  Millis directTick{1000};
  // The spinner's frame time.
  Millis spinnerFrame{125};
};

struct Config {
  Hosts hosts;
  Timing timing;
  // The platform's default transport (environment proxy, system trust).
  std::function<http::Transport()> defaultTransport;
  // The site origin as written in the settings ("https://" + hosts.site).
  std::string siteOrigin;

  static const Config& standard();
};

}  // namespace edgeclient
