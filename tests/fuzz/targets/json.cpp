// The JSON adapter every service answer goes through: any bytes parse or fail cleanly,
// and what parses reads back the same from its own text.
#include "base/json.h"
#include "fuzz/fuzz_target.h"

KCS_FUZZ_TARGET(json) {
  const std::string_view in = fuzz::text(data, size);
  auto whole = base::json::parseWhole(in);
  (void)base::json::parseFirst(in, 4096);
  if (!whole) return 0;
  std::string s;
  std::int64_t n = 0;
  bool b = false;
  if (whole->is_object()) {
    (void)base::json::read(*whole, "id", s);
    (void)base::json::read(*whole, "code", n);
    (void)base::json::read(*whole, "ok", b);
    (void)base::json::member(*whole, "data");
  }
  auto again = base::json::parseWhole(whole->dump());
  if (!again) fuzz::fail("json", "its own text does not parse");
  if (*again != *whole) fuzz::fail("json", "its own text parses to another value");
  return 0;
}
