// Entry of kestrune-codex-setup-open.exe, a window-less program of the graphical subsystem.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
