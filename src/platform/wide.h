// UTF-16 as the Win32 "W" functions spell it (wchar_t), converted from and to UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace platform {

inline std::wstring widen(std::string_view s) {
  auto u = base::utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string narrow(std::wstring_view s) {
  return base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

}  // namespace platform
