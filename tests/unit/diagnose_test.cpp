#include "setup/diagnose.h"

#include <gtest/gtest.h>

TEST(DiagnoseProxy, UserAndPasswordAreMaskedAndNothingElse) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://user:s3cret@proxy.test:3128", "http://***@proxy.test:3128"},
      {"http://user:p@ss@proxy.test:3128/", "http://***@proxy.test:3128/"},
      {"user:s3cret@proxy.test:3128", "***@proxy.test:3128"},
      {"socks5h://token@proxy.test", "socks5h://***@proxy.test"},
      {"http://proxy.test/path@not-a-user", "http://proxy.test/path@not-a-user"},
      {"localhost,.kestrune.test", "localhost,.kestrune.test"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(setup::maskProxy(c.value), c.shown) << c.value;
}
