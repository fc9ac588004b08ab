// Waiting for the processes a test started to be gone.
#pragma once

#include <windows.h>

#include "platform/handles_win32.h"

namespace testing_support {

// Whether process pid has ended (or does not exist), waiting up to five seconds for it.
inline bool processEnded(DWORD pid) {
  platform::UniqueKernel h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!h) return true;
  return ::WaitForSingleObject(h.get(), 5000) == WAIT_OBJECT_0;
}

}  // namespace testing_support
