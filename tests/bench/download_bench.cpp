// Benchmark helper, run by hand through tests/bench/download_bench.sh (never by ./test):
//
//   download_bench save PORT CA-FILE URL SIZE SHA256 DESTINATION
//       saves one installer from the stand-in with SaveArtifact (one route) and prints
//       "seconds=… transfer=… tail=… peak_rss_kib=…" (transfer: until the last byte was
//       written; tail: from then until its digest was known)
//   download_bench hashfile FILE
//       hashes a file with the program's SHA-256 as the download code reads one back and
//       prints "seconds=… cpu=… digest=…" (cpu: processor time in user mode, which other
//       work on a shared machine does not inflate)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edgeclient/save.h"
#include "edgeclient/sha256.h"
#include "platform/file.h"

#ifndef _WIN32
#include <sys/resource.h>
#else
#include <windows.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

long peakRssKiB() {
#ifndef _WIN32
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
#else
  return -1;
#endif
}

// Processor time of this process's user mode, in seconds: what other work on a shared
// machine does not inflate.
double userSeconds() {
#ifndef _WIN32
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
#else
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  ULARGE_INTEGER t;
  t.LowPart = user.dwLowDateTime;
  t.HighPart = user.dwHighDateTime;
  return static_cast<double>(t.QuadPart) / 1e7;
#endif
}

int save(int argc, char** argv) {
  if (argc != 8) return 2;
  const std::string port = argv[2], caFile = argv[3], url = argv[4], sha = argv[6], dest = argv[7];
  const int64_t size = std::atoll(argv[5]);
  std::ifstream in(caFile, std::ios::binary);
  std::stringstream ca;
  ca << in.rdbuf();

  edgeclient::Config cfg;
  cfg.hosts = {"www.kestrune.test", "dl.kestrune.test", "direct.kestrune.test", "edge.kestrune.test"};
  cfg.siteOrigin = "https://www.kestrune.test";
  cfg.defaultTransport = [&] {
    edgeclient::http::Transport t;
    t.connectTo = {"::127.0.0.1:" + port};
    t.tls.caPEM = ca.str();
    return t;
  };
  const auto start = Clock::now();
  edgeclient::SaveTimes times;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, edgeclient::Artifact{url, size, sha}, {url},
                                     dest, nullptr, cfg, &times);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double transfer = std::chrono::duration<double>(times.lastByte - start).count();
  const double tail = std::chrono::duration<double>(times.digestKnown - times.lastByte).count();
  if (!st) {
    std::fprintf(stderr, "save failed: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("seconds=%.3f transfer=%.3f tail=%.3f peak_rss_kib=%ld\n", seconds, transfer, tail, peakRssKiB());
  return 0;
}

int hashFile(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto start = Clock::now();
  const double cpuStart = userSeconds();
  auto file = platform::File::open(argv[2]);
  if (!file) {
    std::fprintf(stderr, "hashfile: %s\n", file.error().text().c_str());
    return 1;
  }
  auto d = edgeclient::hashStream([&](char* b, size_t n) { return file->read(b, n); });
  if (!d) {
    std::fprintf(stderr, "hashfile: %s\n", d.error().text().c_str());
    return 1;
  }
  std::printf("seconds=%.3f cpu=%.3f digest=%s\n", std::chrono::duration<double>(Clock::now() - start).count(),
              userSeconds() - cpuStart, d->hex.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "save") return save(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "hashfile") return hashFile(argc, argv);
  std::fprintf(stderr, "usage: download_bench save PORT CA URL SIZE SHA256 DEST | hashfile FILE\n");
  return 2;
}
