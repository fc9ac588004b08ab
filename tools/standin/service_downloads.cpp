// The download side: installers with exact byte ranges, the signed runtime channel and
// the signed gateway route feed.
#include "service.h"

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "helpers.h"

namespace standin {

namespace {

// One byte range of a Range header. Returns false when the header is not a single
// well-formed byte range; such a header is ignored and the whole file sent.
bool parseRange(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last,
                bool& satisfiable) {
  // Either number may be empty here. A list such as "bytes=0-1,5-6" does not match, so it is
  // ignored like other malformed headers.
  static const std::regex pattern(R"(^\s*bytes\s*=\s*(\d*)-(\d*)\s*$)");
  std::smatch m;
  if (!std::regex_match(header, m, pattern)) return false;
  auto a = decimal(m[1].str());
  auto b = decimal(m[2].str());
  // "bytes=-" matches the pattern but names no range.
  if (!a && !b) return false;
  // When this ends up false, first and last are not set and the caller must not use them.
  satisfiable = true;
  if (!a) {  // suffix: the last b bytes
    if (*b == 0 || size == 0) {
      satisfiable = false;
      return true;
    }
    // With size 1000, "bytes=-200" gives 800 to 999. A suffix longer than the file is cut to its
    // size, so "bytes=-5000" gives 0 to 999.
    first = size - std::min<uint64_t>(*b, size);
    last = size - 1;
    return true;
  }
  // A reversed range such as "bytes=5-2" is malformed, so the whole file is sent and not a 416.
  if (b && *b < *a) return false;
  // A start at or past the end has no byte to send: with size 1000, 999 is the last valid start.
  // This also catches an empty file, so size - 1 below cannot wrap.
  if (static_cast<uint64_t>(*a) >= size) {
    satisfiable = false;
    return true;
  }
  first = static_cast<uint64_t>(*a);
  // last is inclusive and cut to the file: "bytes=500-9999" of 1000 bytes ends at 999.
  last = b ? std::min<uint64_t>(*b, size - 1) : size - 1;
  return true;
}

// Refuses empty and dot segments, backslashes and NUL bytes. The explicit length 2 is needed
// because the literal would otherwise end at its NUL and only the backslash would be searched for.
bool validSegment(const std::string& seg) {
  return !seg.empty() && seg != "." && seg != ".." &&
         seg.find_first_of(std::string("\\\0", 2)) == std::string::npos;
}

}  // namespace

// Gives size and SHA-256 of a regular file, hashing it only when the path is new or its mtime or
// size has changed. mtimeSec may be null.
bool Service::fileFacts(const std::string& path, uint64_t& size, std::string& sha256, int64_t* mtimeSec) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (mtimeSec) *mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  // Nanoseconds let the cache notice a rewrite of equal size within the same second, as far as the
  // file system records it.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(factsMu_);
    auto it = facts_.find(path);
    if (it != facts_.end() && it->second.mtimeNs == mtime && it->second.size == static_cast<uint64_t>(st.st_size)) {
      size = it->second.size;
      sha256 = it->second.sha256;
      return true;
    }
  }
  // factsMu_ is not held while reading and hashing, so a large file does not block lookups of
  // others. Two threads may hash the same file at once; the later one simply stores its result
  // over the first.
  std::string data = readFile(path, 0, static_cast<uint64_t>(st.st_size));
  // A length that differs from stat means the file changed in between or could not be read fully,
  // so nothing is cached.
  if (data.size() != static_cast<uint64_t>(st.st_size)) return false;
  Facts f{mtime, data.size(), sha256Hex(data)};
  std::lock_guard lock(factsMu_);
  facts_[path] = f;
  size = f.size;
  sha256 = f.sha256;
  return true;
}

Reply Service::installer(const std::string& rel, const std::string& range, const std::string& ifRange,
                         bool ignoreRange) {
  std::stringstream parts(rel);
  std::string seg;
  size_t count = 0;
  while (std::getline(parts, seg, '/')) {
    if (!validSegment(seg)) return textReply(404, "not found\n");
    ++count;
  }
  // getline yields no last empty segment for "a/", so the trailing slash is tested separately.
  // count == 0 comes first because back() needs a non-empty string.
  if (count == 0 || rel.back() == '/') return textReply(404, "not found\n");

  const std::string file = opt_.dataDir + "/installers/" + rel;
  uint64_t size = 0;
  std::string digest;
  int64_t mtime = 0;
  if (!fileFacts(file, size, digest, &mtime)) return textReply(404, "not found\n");

  Reply r;
  r.contentType = "application/octet-stream";
  r.filePath = file;
  r.setHeader("Accept-Ranges", "bytes");
  // The tag comes from the content digest, so it stays the same when a file is rewritten with
  // equal bytes.
  const std::string etag = "\"" + digest.substr(0, 32) + "\"";
  const std::string lastModified = httpDate(mtime);
  r.setHeader("ETag", etag);
  r.setHeader("Last-Modified", lastModified);

  // If-Range: the range only while the file is the version the client names (an ETag
  // compared strongly, or exactly the Last-Modified date); otherwise the whole file.
  const bool sameVersion = ifRange.empty() || (!ifRange.starts_with("W/") && (ifRange == etag || ifRange == lastModified));
  uint64_t first = 0, last = 0;
  bool satisfiable = true;
  // If one of these conditions fails, control falls through to the full 200 reply below.
  if (!range.empty() && !ignoreRange && sameVersion && parseRange(range, size, first, last, satisfiable)) {
    if (!satisfiable) {
      Reply bad = textReply(416, "range not satisfiable\n");
      bad.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return bad;
    }
    r.status = 206;
    r.fileOffset = first;
    // Both ends are inclusive, hence the + 1: 0 to 0 is one byte.
    r.fileLength = last - first + 1;
    r.setHeader("Content-Range",
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    return r;
  }
  r.status = 200;
  r.fileOffset = 0;
  r.fileLength = size;
  return r;
}

Reply Service::channel() {
  json ch;
  {
    // The settings are copied so that hashing and signing run without mu_.
    std::lock_guard lock(mu_);
    ch = scenario_["channel"];
  }
  const std::string version =
      ch.contains("version") && ch["version"].is_string() ? ch["version"].get<std::string>() : opt_.channelVersion;
  const std::string name = "codex-package-" + opt_.target + ".tar.gz";
  // The same relative path locates the file on disk and forms the download URL, so the two must
  // stay in step with installer().
  const std::string rel = "codex-runtime/" + version + "/" + name;
  uint64_t size = 0;
  std::string digest;
  if (!fileFacts(opt_.dataDir + "/installers/" + rel, size, digest))
    return textReply(500, "the data directory has no package " + rel + "\n");

  json asset = {{"platform", opt_.platform}, {"version", version}, {"name", name},
                {"url", opt_.siteOrigin + kInstallerPrefix + rel}, {"sha256", digest},
                {"size", size}};
  // A fixed published_at wins; otherwise the time is relative to now, so an offset of -3600 means
  // an hour ago.
  const int64_t published = ch.contains("published_at") && ch["published_at"].is_number_integer()
                                ? ch["published_at"].get<int64_t>()
                                : unixNow() + ch["published_offset"].get<int64_t>();
  json payloadJson = {{"schema", ch["schema"]},
                      {"published_at", published},
                      {"assets", {{opt_.platform, asset}}}};
  // Merged after the real asset is built, so a scenario can override single fields, or drop the
  // platform with a null.
  if (ch.contains("assets_patch") && ch["assets_patch"].is_object())
    payloadJson["assets"].merge_patch(ch["assets_patch"]);
  // A payload string is signed and sent verbatim and need not be JSON. The package must still
  // exist, since its absence has already returned a 500.
  const std::string payload =
      ch.contains("payload") && ch["payload"].is_string() ? ch["payload"].get<std::string>() : dumpJson(payloadJson);

  std::string signature = channelKey_.sign(payload);
  // Flips one bit, so the signature keeps its length but no longer matches the payload.
  if (ch["corrupt_signature"].get<bool>()) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  return jsonReply(200, json{{"payload", base64Std(payload)}, {"signature", base64Std(signature)}});
}

Reply Service::routeFeed() {
  json f;
  {
    std::lock_guard lock(mu_);
    f = scenario_["feed"];
  }
  const int64_t issued = unixNow() + f["issued_offset"].get<int64_t>();
  json payloadJson = {{"version", f["version"]},
                      {"issued_at", issued},
                      {"expires_at", issued + f["lifetime"].get<int64_t>()},
                      {"addresses", f["addresses"]}};
  // The signature covers exactly these bytes, so the same string is signed and encoded. Expiry
  // counts from issued: an offset of -600 with a lifetime of 3600 leaves 3000 seconds.
  const std::string payload =
      f.contains("payload") && f["payload"].is_string() ? f["payload"].get<std::string>() : dumpJson(payloadJson);
  std::string signature = feedKey_.sign(payload);
  if (f["corrupt_signature"].get<bool>()) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  return jsonReply(200, json{{"payload", base64Url(payload)}, {"signature", base64Url(signature)}});
}

}  // namespace standin
