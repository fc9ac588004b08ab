// A program built like the setup program itself, with its manifest (which makes UTF-8 the
// process's own code page), for what only such a process sees.
//   script_text_probe TEXT   prints "acp=N" (the process's ANSI code page), then the bytes
//                            platform::scriptText makes of TEXT in hexadecimal, or
//                            "error=MESSAGE" when it refuses the text
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/script_text.h"
#include "platform/wide.h"

namespace {

void put(const std::string& s) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  put("acp=" + std::to_string(GetACP()) + "\n");
  auto text = platform::scriptText(platform::narrow(argv[1]));
  if (!text) {
    put("error=" + text.error().text() + "\n");
    return 0;
  }
  std::string hex;
  char buf[3];
  for (unsigned char c : *text) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  put(hex + "\n");
  return 0;
}
