// Command scripts are read by the interpreter in the code page of a new console window, the
// system's OEM one. The setup program's manifest makes UTF-8 its own code page, and inside
// such a process GetOEMCP answers 65001 whatever the system uses: the probe is built with
// that manifest, and must still write a script the interpreter reads right.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/wide.h"
#include "support/scratch.h"
#include "support/build_paths.h"

namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

TEST(ScriptText, AProgramWithTheSetupManifestWritesScriptsInTheSystemsConsoleCodePage) {
  const std::string text = "set \"KESTRUNE_CODEX_ORVIK_ROOT=C:\\users\\张 三\\AppData\\Roaming\"\r\n";
  platform::Command c;
  c.program = testing_support::hostToWindows(std::string(KCS_TOOLS_DIR) + "/script_text_probe.exe");
  c.args = {text};
  auto done = platform::run(c, base::Context::background().withTimeout(std::chrono::seconds(60)));
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(done->code, 0);
  const std::string& out = done->out;
  // The manifest is in effect: the probe's own code page is UTF-8.
  ASSERT_EQ(out.substr(0, out.find('\n')), "acp=65001") << out;
  const std::string got = out.substr(out.find('\n') + 1);

  // This test program has no such manifest: here GetOEMCP is the system's.
  const UINT cp = ::GetOEMCP();
  if (cp == CP_UTF8) {
    EXPECT_EQ(got, hex(text) + "\n");
    return;
  }
  std::wstring w = platform::widen(text);
  BOOL lossy = FALSE;
  std::string want(w.size() * 4, '\0');
  int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), want.data(),
                                static_cast<int>(want.size()), nullptr, &lossy);
  ASSERT_GT(n, 0);
  want.resize(static_cast<size_t>(n));
  if (lossy) {
    // A code page without Chinese (437 in Wine's C locale) cannot name the folder.
    EXPECT_EQ(got.rfind("error=", 0), 0u) << "code page " << cp << ": " << got;
  } else {
    EXPECT_EQ(got, hex(want) + "\n") << "code page " << cp;
  }
}

}  // namespace
