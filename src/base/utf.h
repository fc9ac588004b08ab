// UTF-8 is the text form everywhere; UTF-16 appears only at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Invalid sequences become U+FFFD; unpaired surrogates likewise.
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// Appends the UTF-8 form of one code point (invalid values become U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Decodes one code point at s[i], advancing i; invalid bytes yield U+FFFD and advance by one.
char32_t decodeUtf8(std::string_view s, size_t& i);

}  // namespace base
