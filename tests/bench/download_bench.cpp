// Benchmark helper, run by hand through tests/bench/download_bench.sh (never by ./test):
//
//   download_bench save PORT CA-FILE URL SIZE SHA256 DESTINATION
//       saves one installer from the stand-in with SaveArtifact (one route) and prints
//       "seconds=… transfer=… peak_rss_kib=…" (transfer: until the last byte was written)
//   download_bench hash MIB
//       hashes MIB mebibytes of memory with the program's SHA-256 and prints "gbps=…" (per
//       second of processor time, as `openssl speed` counts) and "wall_gbps=…"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edgeclient/save.h"
#include "edgeclient/sha256.h"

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

// Processor time of this process's user mode, in seconds: what `openssl speed` divides by,
// and what other work on a shared machine does not inflate.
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
  Clock::time_point received = start;
  auto st = edgeclient::SaveArtifact(base::Context::background(), nullptr, edgeclient::Artifact{url, size, sha}, {url},
                                     dest, [&](int64_t offset) {
                                       if (offset == size) received = Clock::now();
                                     }, cfg);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double transfer = std::chrono::duration<double>(received - start).count();
  if (!st) {
    std::fprintf(stderr, "save failed: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("seconds=%.3f transfer=%.3f peak_rss_kib=%ld\n", seconds, transfer, peakRssKiB());
  return 0;
}

int hash(int argc, char** argv) {
  if (argc != 3) return 2;
  const int64_t mib = std::atoll(argv[2]);
  std::vector<char> block(16 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  edgeclient::Sha256 h;
  const auto start = Clock::now();
  const double cpuStart = userSeconds();
  int64_t done = 0;
  while (done < mib << 20) {
    h.update(block.data(), block.size());
    done += static_cast<int64_t>(block.size());
  }
  std::string digest = h.hexDigest();
  const double cpu = userSeconds() - cpuStart;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("gbps=%.3f wall_gbps=%.3f digest=%s\n", static_cast<double>(done) / cpu / 1e9,
              static_cast<double>(done) / seconds / 1e9, digest.substr(0, 8).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "save") return save(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "hash") return hash(argc, argv);
  std::fprintf(stderr, "usage: download_bench save PORT CA URL SIZE SHA256 DEST | hash MIB\n");
  return 2;
}
