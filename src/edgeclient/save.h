// Verified saving of one installer: routes are tried in order, each continuing from the
// byte the previous one reached; the finished file is accepted only when its size and
// SHA-256 match, and only then moved to its name. Until then the data lives in a partial
// file beside the destination, named after the installer's SHA-256 and size, which
// outlives a failed call: the next call (the next attempt, or the next run after a crash
// or a lost connection) continues it with a range request instead of fetching the bytes
// again. Each host's version of the file (its ETag, else its Last-Modified date) is
// recorded beside the partial and sent back as If-Range, so bytes of another version
// are never continued.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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

// The failures of saving that callers tell apart.
// Every route was tried and the installer is still incomplete (what arrived is kept).
const base::Error& errNotSaved();
// Two hosts each sent the whole installer and neither copy has its SHA-256: the published
// record and the published file disagree, and more downloads will not change that.
const base::Error& errWrongSource();
// The artifact lacks its URL, size or SHA-256; a route names another installer.
const base::Error& errBadArtifact();
const base::Error& errOtherInstaller();
// The installer was saved and verified but could not take its name (another program
// holds the old file): it stays as the partial file, and the next call only moves it.
inline constexpr base::ErrorKind kKeptVerified{"kept-verified"};

// The partial file of an artifact and the record of its hosts' versions, by name:
// ".kestrune-installer-<sha256>-<size>.partial" and "...-<size>.versions".
std::string partialName(const Artifact& artifact);
std::string versionsName(const Artifact& artifact);
// The bytes of the artifact already held beside destination (0 when none).
int64_t heldBytes(const std::string& destination, const Artifact& artifact);
// Removes from dir every partial file and version record of this program that does not
// belong to keep (all of them when keep is null): an older version's, an abandoned one's.
void removeOtherPartials(const std::string& dir, const Artifact* keep);

// When the last byte of the installer was in the file and when its digest was known
// (the last time each happened, for reports of where the time goes).
struct SaveTimes {
  std::chrono::steady_clock::time_point lastByte, digestKnown;
};

// Downloads the artifact over the routes into destination (replacing a file there). Its
// SHA-256 is computed beside the transfer, as the bytes arrive, so that the check costs
// little once the last one is in. transport: nullptr for the platform's default.
base::Status SaveArtifact(const base::Context& ctx, const http::Transport* transport, const Artifact& artifact,
                          const std::vector<std::string>& routes, const std::string& destination,
                          const Progress& progress, const Config& cfg = Config::standard(),
                          SaveTimes* times = nullptr);

// How a range request names the version it continues, and who hears of a usable answer.
struct Resume {
  // Sent as If-Range with a range request when not empty: an ETag or an HTTP date.
  std::string ifRange;
  // A usable answer, before any of its body is written: where it starts in the file and
  // the version it serves (answerVersion).
  std::function<void(int64_t start, const std::string& version)> onAnswer;
  // The bytes of the body, in order, each piece once it is in the file.
  std::function<void(const char* data, size_t n)> onWritten;
  // The host answered the range request but could not serve the range (a 206 for another
  // range or total, or 416): the bytes held cannot be continued there.
  std::function<void()> onRangeRefused;
};

// One attempt on one route, appending to file from offset; returns the offset reached.
// An error means a local file operation failed and saving must stop; a route that merely
// fails returns the offset it reached. A range answer that names another version than
// resume.ifRange empties the file and returns 0: the bytes held are of another version.
base::Result<int64_t> appendArtifact(const base::Context& ctx, const http::Client& client, platform::File& file,
                                     const std::string& route, int64_t offset, int64_t size,
                                     const Progress& progress, const Timing& timing = Config::standard().timing,
                                     const Resume& resume = {});

// The version an answer serves: its strong ETag, else its Last-Modified date; empty when
// it names none.
std::string answerVersion(const std::optional<std::string>& etag, const std::optional<std::string>& lastModified);
// Whether an answer serves the version recorded (an ETag compared with the ETag, a date
// with Last-Modified).
bool sameVersion(const std::string& recorded, const std::optional<std::string>& etag,
                 const std::optional<std::string>& lastModified);

// The checks of a saving route's answer: where the body starts in the file, or nothing
// when the answer is unusable.
struct SaveAnswer {
  int status = 0;
  std::optional<std::string> contentRange, contentType, contentEncoding;
  int64_t contentLength = -1;
};
std::optional<int64_t> usableAnswer(const SaveAnswer& a, int64_t offset, int64_t size);

// The file name pattern of the partial file and its version record.
inline constexpr std::string_view kTempPrefix = ".kestrune-installer-";
inline constexpr std::string_view kTempSuffix = ".partial";
inline constexpr std::string_view kVersionsSuffix = ".versions";

}  // namespace edgeclient
