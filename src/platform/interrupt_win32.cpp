#include <windows.h>

#include "platform/handles_win32.h"
#include "platform/interrupt.h"

namespace platform {
namespace detail {

bool deliverEvent();

namespace {

// Runs on a thread the system starts for the event. TRUE: handled here (the process goes
// on); FALSE: the next handler, in the end the system's, which ends the process. Closing
// the window, logging off and shutting down keep the system's handling.
BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  return deliverEvent() ? TRUE : FALSE;
}

}  // namespace

base::Status setSystemHandler(bool on) {
  if (!::SetConsoleCtrlHandler(onConsoleEvent, on ? TRUE : FALSE)) return base::fail(lastError());
  return {};
}

}  // namespace detail

void exitNow(int status) {
  // Not ExitProcess: that waits for the loader lock, which a stuck thread may hold.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);
}

}  // namespace platform
