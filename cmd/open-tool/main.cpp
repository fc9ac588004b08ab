// Entry of kestrune-codex-setup-open.exe, a window-less program of the graphical subsystem
// that Windows starts for links of the setup's URL scheme. Whatever the link or its
// arguments, it only brings the running wizard back or starts a new one; it shows nothing
// and always ends with status 0, since nobody is there to read a failure.
#include <windows.h>

#include "toolreturn/toolreturn.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  (void)toolreturn::Open();
  return 0;
}
