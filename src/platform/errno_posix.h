// The system's errors for the POSIX file services. Only POSIX glue includes this header.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

inline base::Error systemError(int err) { return base::Error::fromSystem(std::strerror(err), err, base::kErrno); }

// The system's error with the path it concerns; the code stays inspectable.
inline base::Error pathError(std::string_view what, std::string_view path, int err) {
  return base::Error::withCause(std::string(what) + " " + std::string(path) + "：" + std::strerror(err),
                                systemError(err));
}

}  // namespace platform
