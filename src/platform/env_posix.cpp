// The host build's environment: used by the portable core's tests on Linux.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/env.h"
#include "platform/file.h"

namespace platform {

std::optional<std::string> getEnv(std::string_view name) {
  // A string_view need not end in a null byte, so the temporary std::string supplies the
  // terminator getenv needs.
  const char* v = ::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

base::Status setEnv(std::string_view name, std::string_view value) {
  // The final 1 lets setenv overwrite a value already there.
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) return base::fail("setenv failed");
  return {};
}

base::Status unsetEnv(std::string_view name) {
  ::unsetenv(std::string(name).c_str());
  return {};
}

base::Result<std::string> userHomeDir() {
  // getEnv reports an empty value as set, so emptiness is tested separately.
  if (auto v = getEnv("HOME"); v && !v->empty()) return *v;
  return base::fail("$HOME is not defined");
}

base::Result<std::string> userConfigDir() {
  // An empty value falls through as if unset: with HOME=/home/u the result is /home/u/.config.
  if (auto v = getEnv("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  auto home = userHomeDir();
  if (!home) return home;
  return *home + "/.config";
}

}  // namespace platform
