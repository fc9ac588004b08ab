// Prints the terminal drawing of the QR code for the text given, as the scan login
// screen draws it, for the suite that decodes it with an independent reader.
//
//   qr_frame TEXT
#include <windows.h>

#include <string>

#include "platform/wide.h"
#include "toolauth/qr_code.h"

int wmain(int argc, wchar_t** argv) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  auto write = [&](const std::string& s) {
    DWORD done = 0;
    ::WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
  };
  if (argc != 2) {
    write("usage: qr_frame TEXT\n");
    return 2;
  }
  auto modules = toolauth::encodeQR(platform::narrow(argv[1]));
  if (!modules) {
    write(modules.error().text() + "\n");
    return 1;
  }
  write(toolauth::scanFrame(*modules));
  return 0;
}
