// The URL rules every address from a service answer or a setting goes through.
#include <string>

#include "edgeclient/url.h"
#include "fuzz/fuzz_target.h"

KCS_FUZZ_TARGET(url) {
  const std::string_view in = fuzz::text(data, size);
  (void)edgeclient::parseURL(in);
  (void)edgeclient::unescape(in, true);
  (void)edgeclient::parseQuery(in);
  return 0;
}
