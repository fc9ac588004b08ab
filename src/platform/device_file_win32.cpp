#include <windows.h>

#include <sodium.h>

#include <string>

#include "base/winpath.h"
#include "platform/device_file.h"
#include "platform/handles_win32.h"
#include "platform/paths_win32.h"
#include "platform/wide.h"

namespace platform {
namespace {

// A reparse point that names something elsewhere (symbolic link, junction), as opposed
// to a file that merely carries a filter's data (deduplication, cloud placeholders). A
// tag the system does not report counts as a link, since it cannot be told apart.
bool isNameSurrogate(const std::wstring& w) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(::FindFirstFileW(w.c_str(), &fd));
  if (!h) return true;
  return fd.dwReserved0 == 0 || IsReparseTagNameSurrogate(fd.dwReserved0);
}

class Win32ExclusiveFile final : public ExclusiveFile {
 public:
  Win32ExclusiveFile(std::string path, UniqueFile file) : path_(std::move(path)), file_(std::move(file)) {}

  const std::string& path() const override { return path_; }

  base::Status write(std::string_view data) override {
    if (!file_) return base::fail(pathError("无法写入", path_, ERROR_INVALID_HANDLE));
    while (!data.empty()) {
      DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
      DWORD done = 0;
      if (!::WriteFile(file_.get(), data.data(), chunk, &done, nullptr))
        return base::fail(pathError("无法写入", path_, ::GetLastError()));
      if (done == 0) return base::fail(pathError("无法写入", path_, ERROR_WRITE_FAULT));
      data.remove_prefix(done);
    }
    return {};
  }

  base::Status close() override {
    if (!file_) return {};
    HANDLE h = file_.release();
    if (!::CloseHandle(h)) return base::fail(pathError("无法关闭", path_, ::GetLastError()));
    return {};
  }

 private:
  std::string path_;
  UniqueFile file_;
};

}  // namespace

base::Result<FileStatus> fileStatus(std::string_view path) {
  std::wstring w = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
    return base::fail(pathError("无法读取", path, ::GetLastError()));
  FileStatus st;
  st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  DWORD attrs = data.dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(w)) {
    st.kind = FileKind::link;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    st.kind = FileKind::directory;
  } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
    st.kind = FileKind::other;
  } else {
    st.kind = FileKind::regular;
  }
  return st;
}

base::Result<std::string> readFileHead(std::string_view path, size_t limit) {
  // Readers may share; a writer may not, so a file still being written is "busy"
  // instead of half read. OPEN_REPARSE_POINT: a link put in place is not followed.
  UniqueFile f(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return base::fail(pathError("无法读取", path, ::GetLastError()));
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    size_t want = limit - out.size();
    DWORD chunk = want < sizeof buf ? static_cast<DWORD>(want) : static_cast<DWORD>(sizeof buf);
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, chunk, &got, nullptr)) return base::fail(pathError("无法读取", path, ::GetLastError()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Result<std::unique_ptr<ExclusiveFile>> createUniqueFile(std::string_view dir, std::string_view prefix) {
  if (sodium_init() < 0) return base::fail("无法取得随机数");
  // Sixteen hex digits of chance: a name already taken is simply drawn again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string path = base::winpath::join({dir, std::string(prefix) + hex});
    // No sharing at all while we write: a reader sees "busy", never a partial file.
    UniqueFile f(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (f) return std::unique_ptr<ExclusiveFile>(new Win32ExclusiveFile(std::move(path), std::move(f)));
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return base::fail(pathError("无法创建", path, e));
  }
  return base::fail(pathError("无法创建", base::winpath::join({dir, std::string(prefix) + "*"}), ERROR_FILE_EXISTS));
}

base::Status moveNoReplace(std::string_view from, std::string_view to) {
  // MoveFileW without MOVEFILE_REPLACE_EXISTING refuses an existing target, and without
  // MOVEFILE_COPY_ALLOWED it never falls back to copy and delete.
  if (!::MoveFileW(wide(from).c_str(), wide(to).c_str()))
    return base::fail(pathError("无法重命名为", to, ::GetLastError()));
  return {};
}

base::Status removeFile(std::string_view path) {
  if (!::DeleteFileW(wide(path).c_str())) return base::fail(pathError("无法删除", path, ::GetLastError()));
  return {};
}

}  // namespace platform
