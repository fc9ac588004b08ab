// Terminal cell widths, wrapping and truncation of UTF-8 text.
//
// Widths follow the console: East Asian wide and fullwidth characters take two cells,
// ambiguous and neutral ones one, combining and zero-width characters none. Escape
// sequences take no room and are carried along with the text that follows them.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Width of one code point in cells (0, 1 or 2).
int runeWidth(char32_t cp);

// Width of a text: the sum of its grapheme clusters' widths.
int textWidth(std::string_view s);

// Greedy word wrap to at most limit cells per line. Breaks at white space (not U+00A0),
// which is dropped, or after "-" and "/". Words wider than the limit are cut hard.
// Existing line breaks stay; a limit below 1 returns the text unchanged.
std::string wrapText(std::string_view s, int limit);

// Cuts s to at most n cells, ending in tail when anything was cut.
std::string truncateText(std::string_view s, int n, std::string_view tail);

}  // namespace ui
