/* ProcessPrng for Wine 8, whose bcryptprimitives.dll lacks it: the real Codex CLI for
 * Windows (built with a recent Rust) imports it and does not start without it. Built as
 * bcryptprimitives.dll for test Wine prefixes only; Windows has the real one. */
#include <windows.h>
#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : (ULONG)size;
    if (BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return FALSE;
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
