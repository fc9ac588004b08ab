// The header reader used on every codex.exe found on the system.
#include <span>

#include "fuzz/fuzz_target.h"
#include "platform/pe.h"

KCS_FUZZ_TARGET(pe) {
  (void)platform::pe::parse(std::span<const uint8_t>(data, size));
  return 0;
}
