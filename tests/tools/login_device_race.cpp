// One copy of the setup tool making the login device identity, for the test that starts
// several at the same moment. It reports itself ready on a semaphore, waits for the
// start event, and prints the identity it ended with (or the error, exit status 1).
//
//   login_device_race DATA_ROOT READY_SEMAPHORE START_EVENT
#include <windows.h>

#include <string>

#include "platform/handles_win32.h"
#include "platform/wide.h"
#include "setup/login_device.h"

namespace {

void print(HANDLE out, const std::string& s) {
  DWORD done = 0;
  ::WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc != 4) {
    print(out, "usage: login_device_race DATA_ROOT READY_SEMAPHORE START_EVENT\n");
    return 2;
  }
  platform::UniqueKernel ready(::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]));
  platform::UniqueKernel start(::OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
  if (!ready || !start) {
    print(out, "cannot open the start gate\n");
    return 2;
  }
  ::ReleaseSemaphore(ready.get(), 1, nullptr);
  if (::WaitForSingleObject(start.get(), 60000) != WAIT_OBJECT_0) {
    print(out, "no start signal\n");
    return 2;
  }
  auto id = setup::loginDevice(platform::narrow(argv[1]));
  if (!id) {
    print(out, id.error().text() + "\n");
    return 1;
  }
  print(out, *id + "\n");
  return 0;
}
