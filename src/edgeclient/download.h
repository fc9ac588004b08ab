// Public installer URLs and the choice of download host: every host that mirrors the
// installer path is asked for sample ranges of the very file about to be downloaded, and
// the fastest comes first, the others after it as fallbacks. Nothing here writes to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/config.h"
#include "edgeclient/http.h"
#include "edgeclient/url.h"

namespace edgeclient {

inline constexpr std::string_view kInstallerPrefix = "/docs/downloads/installers/";
inline constexpr std::string_view kQueryAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
inline constexpr int64_t kMeasureFrom = 4194304;       // artifacts this large are measured
inline constexpr int64_t kMeasuredSample = 2097152;    // bytes per measuring probe
inline constexpr int64_t kQuickSample = 65536;         // bytes per plain probe

// An approved installer, exactly as its publisher describes it.
struct Artifact {
  std::string URL;
  int64_t Size = 0;    // 0: not published (route selection only)
  std::string SHA256;  // 64 hexadecimal digits
};

// How one host did.
struct DownloadRoute {
  std::string URL;  // empty when the probe failed
  std::chrono::nanoseconds Elapsed{0};
  int64_t Size = 0;  // total the host reported in Content-Range
  std::string ETag;  // empty when absent or weak
};

// The gate for every installer URL.
base::Result<URL> publicArtifact(std::string_view raw, const Hosts& hosts = Config::standard().hosts);

// A client over the transport (the default one when none) that never follows redirects.
http::Client publicHTTP(const http::Transport* transport, const Config& cfg = Config::standard());

// Asks for bytes offset .. offset+length-1 and checks the answer; nothing when the host
// failed.
std::optional<DownloadRoute> probeDownload(const base::Context& ctx, const http::Client& client,
                                           const std::string& url, int64_t expectedSize, int64_t offset,
                                           int64_t length);

// The checks of a probe's answer (before its body is read): the number of bytes the body
// must hold, or nothing when the answer is unusable.
struct ProbeAnswer {
  int status = 0;
  std::optional<std::string> contentRange, contentType, contentEncoding;
  int64_t contentLength = -1;
};
std::optional<int64_t> probeAccepts(const ProbeAnswer& a, int64_t expectedSize, int64_t offset, int64_t length,
                                    int64_t* total = nullptr);

// An ETag as recorded: empty when absent or weak.
std::string recordedETag(const std::optional<std::string>& etag);

// The URLs to try, best first; never empty.
base::Result<std::vector<std::string>> DownloadOrder(const base::Context& ctx, const http::Transport* transport,
                                                     const Artifact& artifact, bool fullProbing,
                                                     const Config& cfg = Config::standard());

// The ordering of probe results: routes as they arrived (failed ones already left out).
std::vector<std::string> orderRoutes(std::vector<DownloadRoute> arrived, const Artifact& artifact,
                                     const URL& parsed, bool measuring, const Hosts& hosts);

// Elapsed time of a measured host: the slower of its two probes, and a quarter more for
// the direct origin host (which is meant to carry less of the load).
std::chrono::nanoseconds measuredElapsed(std::chrono::nanoseconds first, std::chrono::nanoseconds second,
                                         std::string_view host, const Hosts& hosts);

// The installer's URL on another host.
std::string onHost(const URL& u, std::string_view host);

}  // namespace edgeclient
