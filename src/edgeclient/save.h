// Verified saving of one installer: routes are tried in order, each continuing from the
// byte the previous one reached; the finished file is accepted only when its size and
// SHA-256 match, and only then moved to its name. Until then the data lives in a
// temporary file beside the destination, which is removed whatever happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/config.h"
#include "edgeclient/download.h"
#include "edgeclient/http.h"
#include "platform/file.h"

namespace edgeclient {

inline constexpr int64_t kMaxArtifact = 8589934592;  // 8 GiB
inline constexpr size_t kCopyBuffer = 65536;

// Called with the number of bytes of the installer held so far.
using Progress = std::function<void(int64_t offset)>;

// Downloads the artifact over the routes into destination (replacing a file there).
// transport: nullptr for the platform's default.
base::Status SaveArtifact(const base::Context& ctx, const http::Transport* transport, const Artifact& artifact,
                          const std::vector<std::string>& routes, const std::string& destination,
                          const Progress& progress, const Config& cfg = Config::standard());

// One attempt on one route, appending to file from offset; returns the offset reached.
// An error means a local file operation failed and saving must stop; a route that merely
// fails returns the offset it reached.
base::Result<int64_t> appendArtifact(const base::Context& ctx, const http::Client& client, platform::File& file,
                                     const std::string& route, int64_t offset, int64_t size,
                                     const Progress& progress, const Timing& timing = Config::standard().timing);

// Whether the whole file holds exactly the artifact: its size in bytes and its SHA-256
// (compared without regard to letter case). Read errors are returned.
base::Result<bool> verifiedDigest(platform::File& file, const Artifact& artifact);

// The checks of a saving route's answer: where the body starts in the file, or nothing
// when the answer is unusable.
struct SaveAnswer {
  int status = 0;
  std::optional<std::string> contentRange, contentType, contentEncoding;
  int64_t contentLength = -1;
};
std::optional<int64_t> usableAnswer(const SaveAnswer& a, int64_t offset, int64_t size);

// The file name pattern of the temporary file: ".kestrune-installer-" + number + ".partial".
inline constexpr std::string_view kTempPrefix = ".kestrune-installer-";
inline constexpr std::string_view kTempSuffix = ".partial";

}  // namespace edgeclient
