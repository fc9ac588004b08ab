#include "platform/device_file.h"

#include <cerrno>

namespace platform {
namespace {

// The Windows codes, spelled out so that the classification is the same on every build
// (tests of the portable core give Windows errors to stand-in file services).
constexpr int kFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;    // ERROR_PATH_NOT_FOUND
constexpr int kBadNetPath = 53;     // ERROR_BAD_NETPATH
constexpr int kFileExists = 80;     // ERROR_FILE_EXISTS
constexpr int kDirNotEmpty = 145;   // ERROR_DIR_NOT_EMPTY
constexpr int kAlreadyExists = 183; // ERROR_ALREADY_EXISTS

}  // namespace

bool isNotExist(const base::Error& e) {
  if (auto code = e.codeOf(base::kWin32Error))
    return *code == kFileNotFound || *code == kPathNotFound || *code == kBadNetPath;
  if (auto code = e.codeOf(kErrno)) return *code == ENOENT;
  return false;
}

bool isExist(const base::Error& e) {
  if (auto code = e.codeOf(base::kWin32Error))
    return *code == kAlreadyExists || *code == kFileExists || *code == kDirNotEmpty;
  if (auto code = e.codeOf(kErrno)) return *code == EEXIST || *code == ENOTEMPTY;
  return false;
}

}  // namespace platform
