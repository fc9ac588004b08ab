// The small readers of outside text: the saved launch profile (which reads back the same
// after it is written), the name and version patterns, package entry names, installer
// addresses, key ids and text shown from a service answer, and a download host's answer to
// a range probe (whose byte count never exceeds what was asked for).
#include <string>

#include "edgeclient/download.h"
#include "fuzz/fuzz_target.h"
#include "launch/profile.h"
#include "runtime/channel.h"
#include "runtime/patterns.h"
#include "runtime/unpack.h"
#include "toolauth/keys.h"

KCS_FUZZ_TARGET(names) {
  const std::string_view in = fuzz::text(data, size);

  if (auto state = setup::decodeState(in)) {
    auto back = setup::decodeState(setup::encodeState(*state));
    if (!back || !(*back == *state)) fuzz::fail("names", "a profile does not read back as written");
  }
  (void)setup::matchVersion(in);
  (void)setup::matchDigest(in);
  (void)setup::matchModel(in);
  (void)setup::matchComponent(in);
  (void)setup::entryPath(in);
  (void)setup::assetFrom(in, "windows-amd64");
  (void)edgeclient::publicArtifact(in);
  (void)toolauth::canonicalKeyID(in);
  (void)toolauth::terminalText(in);

  // The first line as a Content-Range, the second as a Content-Length.
  const size_t nl = in.find('\n');
  edgeclient::ProbeAnswer a;
  a.status = 206;
  a.contentRange = std::string(in.substr(0, nl));
  a.contentLength = nl == std::string_view::npos ? -1 : static_cast<int64_t>(in.size() - nl - 1);
  int64_t total = 0;
  for (int64_t offset : {int64_t{0}, int64_t{3670016}}) {
    auto n = edgeclient::probeAccepts(a, 9'500'000, offset, 65536, &total);
    if (n && (*n < 0 || *n > 65536)) fuzz::fail("names", "a probe answer accepted for more bytes than asked");
  }
  return 0;
}
