// Absolute URLs as the download and gateway code checks them: the parts exactly as written,
// plus the decoded path. Parsing is strict where a lenient reading could let two texts
// name the same resource differently (invalid escapes, control characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace edgeclient {

struct URL {
  std::string scheme;      // lower-cased
  bool hasUser = false;    // "user@" (even an empty one) was written
  std::string host;        // host as written, with ":port" when one was written
  std::string hostname;    // host without port and without IPv6 brackets
  std::string port;        // digits after ":" (may be empty after a bare ":")
  bool hasPort = false;    // a ":" followed the host
  std::string rawPath;     // path as written (percent escapes kept)
  std::string path;        // path with escapes decoded
  std::string rawQuery;    // after "?", as written
  bool hasQuery = false;   // a "?" was written (even with nothing after it)
  bool hasFragment = false;
  std::string fragment;

  // Path and query as sent in a request line ("/" when the path is empty).
  std::string requestTarget() const;
  // scheme + "://" + host.
  std::string origin() const;
};

// Parses an absolute "scheme://authority/path?query#fragment" URL. Relative references,
// invalid percent escapes and control characters are errors.
base::Result<URL> parseURL(std::string_view text);

// Decodes percent escapes; "+" becomes a space when plusIsSpace. Invalid escapes fail.
base::Result<std::string> unescape(std::string_view s, bool plusIsSpace);

// The standard escaping of a decoded path: letters, digits, "-_.~" and "$&+,/:;=@" stay,
// everything else becomes %XX with upper-case hex digits.
std::string escapePath(std::string_view decoded);

// Lexical cleaning of a slash-separated path: repeated "/" collapsed, "." removed, ".."
// resolved, trailing "/" dropped ("/" stays "/", "" becomes ".").
std::string cleanPath(std::string_view p);

// Form-encoded query parsing: "&"-separated key=value pairs, "+" and escapes decoded,
// empty pieces skipped. A ";" separator or an invalid escape is an error.
base::Result<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view q);

}  // namespace edgeclient
