// Holds a file open with no sharing at all for a while, the way a virus scanner or an
// indexer does: until it lets go, the file can be neither opened, renamed nor replaced.
// It signals the event once the file is held.
//
//   hold_file PATH MILLISECONDS READY_EVENT
#include <windows.h>

#include <string>

#include "platform/handles_win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  platform::UniqueFile held(::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!held) return 3;
  platform::UniqueKernel ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
  if (!ready || !::SetEvent(ready.get())) return 4;
  ::Sleep(static_cast<DWORD>(std::stoul(argv[2])));
  return 0;
}
