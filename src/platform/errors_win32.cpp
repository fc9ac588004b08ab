#include <windows.h>

#include <string>

#include "base/utf.h"
#include "platform/wide.h"
#include "platform/handles_win32.h"

namespace platform {

namespace {

// The failures a user of this tool meets on files and the network, in the words a
// Chinese Windows uses for them. An English or other-language Windows (and Wine) would
// otherwise put its own language into a Chinese sentence.
const char* knownReason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "找不到指定的文件";
    case ERROR_PATH_NOT_FOUND: return "找不到指定的路径";
    case ERROR_TOO_MANY_OPEN_FILES: return "打开的文件过多";
    case ERROR_ACCESS_DENIED: return "拒绝访问";
    case ERROR_INVALID_HANDLE: return "句柄无效";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "内存不足";
    case ERROR_INVALID_DRIVE: return "找不到指定的驱动器";
    case ERROR_NOT_SAME_DEVICE: return "无法将文件移到不同的磁盘驱动器";
    case ERROR_WRITE_PROTECT: return "介质受写入保护";
    case ERROR_NOT_READY: return "设备未就绪";
    case ERROR_CRC: return "数据错误（循环冗余检查）";
    case ERROR_WRITE_FAULT: return "系统无法写入指定的设备";
    case ERROR_READ_FAULT: return "系统无法从指定的设备上读取";
    case ERROR_SHARING_VIOLATION: return "另一个程序正在使用此文件，进程无法访问";
    case ERROR_LOCK_VIOLATION: return "另一个程序已锁定文件的一部分，进程无法访问";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return "磁盘空间不足";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "文件已存在";
    case ERROR_INVALID_PARAMETER: return "参数错误";
    case ERROR_INVALID_NAME: return "文件名、目录名或卷标语法不正确";
    case ERROR_DIR_NOT_EMPTY: return "目录不是空的";
    case ERROR_FILENAME_EXCED_RANGE: return "文件名或扩展名太长";
    case ERROR_DIRECTORY: return "目录名称无效";
    case ERROR_CANT_RESOLVE_FILENAME: return "无法解析文件名";
    case ERROR_DELETE_PENDING: return "文件正在等待删除";
    case ERROR_USER_MAPPED_FILE: return "请求的操作无法在使用用户映射区域打开的文件上执行";
    case ERROR_IO_DEVICE: return "由于 I/O 设备错误，无法运行此项请求";
    case 1295 /* ERROR_DISK_QUOTA_EXCEEDED */: return "磁盘配额已用完";
    case ERROR_NOT_SUPPORTED: return "不支持该请求";
    case ERROR_BAD_EXE_FORMAT: return "不是有效的 Win32 应用程序";
    case 225 /* ERROR_VIRUS_INFECTED */: return "操作未成功完成，因为文件包含病毒或潜在的垃圾软件";
    case 740 /* ERROR_ELEVATION_REQUIRED */: return "请求的操作需要提升";
    case ERROR_CANCELLED: return "操作已被用户取消";
    case ERROR_TIMEOUT: return "操作超时";
    default: return nullptr;
  }
}

// The system's own text in Simplified Chinese, when this Windows has it.
std::string chineseSystemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_CHINESE_SIMPLIFIED, SUBLANG_CHINESE_SIMPLIFIED),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  UniqueLocal owner(buf);
  if (n == 0 || buf == nullptr) return {};
  std::wstring w(buf, n);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.' ||
                        w.back() == L'\x3002'))
    w.pop_back();
  // A text without a single CJK character is not the Chinese one.
  bool cjk = false;
  for (wchar_t c : w) cjk = cjk || (c >= 0x4e00 && c <= 0x9fff);
  return cjk ? platform::narrow(w) : std::string();
}

}  // namespace

// Always Chinese, always with the code: support staff look the code up, the user reads
// the words.
std::string win32Message(DWORD code) {
  std::string text;
  if (const char* known = knownReason(code)) text = known;
  if (text.empty()) text = chineseSystemText(code);
  if (text.empty()) text = "操作未能完成";
  return text + "（系统错误 " + std::to_string(code) + "）";
}

base::Error win32Error(DWORD code) {
  return base::Error::fromSystem(win32Message(code), static_cast<int>(code), base::kWin32Error);
}

}  // namespace platform
