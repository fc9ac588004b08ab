// RAII owners for Win32 handle kinds. Only Win32 glue includes this header.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/handle.h"

namespace platform {

struct FileHandleTraits {  // CreateFile and friends: INVALID_HANDLE_VALUE means none
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
struct KernelHandleTraits {  // processes, threads, mutexes, events: NULL means none
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
struct RegKeyTraits {
  using type = HKEY;
  static type invalid() noexcept { return nullptr; }
  static void close(type h) noexcept { ::RegCloseKey(h); }
};
struct LocalMemTraits {
  using type = HLOCAL;
  static type invalid() noexcept { return nullptr; }
  static void close(type h) noexcept { ::LocalFree(h); }
};

struct FindHandleTraits {  // FindFirstFileW: INVALID_HANDLE_VALUE means none
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::FindClose(h); }
};
struct CoTaskMemTraits {  // memory the shell hands out (SHGetKnownFolderPath)
  using type = PWSTR;
  static type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { ::CoTaskMemFree(p); }
};

using UniqueFile = base::UniqueHandle<FileHandleTraits>;
using UniqueFind = base::UniqueHandle<FindHandleTraits>;
using UniqueCoTaskMem = base::UniqueHandle<CoTaskMemTraits>;
using UniqueKernel = base::UniqueHandle<KernelHandleTraits>;
using UniqueRegKey = base::UniqueHandle<RegKeyTraits>;
using UniqueLocal = base::UniqueHandle<LocalMemTraits>;

// The system's message for a Win32 error code, in UTF-8, without the trailing line break.
std::string win32Message(DWORD code);
base::Error win32Error(DWORD code);
inline base::Error lastError() { return win32Error(::GetLastError()); }

class TermFile;
// A terminal file over a handle the caller keeps owning (tests and child-process pipes).
std::shared_ptr<TermFile> termFileFromHandle(HANDLE h);

}  // namespace platform
