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

// A caption and a value the reader may want to copy whole, such as a path: caption, sep
// and value on one line when that fits in limit cells; otherwise the caption (wrapped as
// wrapText does) and then the value on a line of its own after indent spaces, never
// broken, even when it is wider than the limit: the terminal's own soft wrap then carries
// it on, and a selection of it copies one unbroken path. Lines are joined with "\n".
std::string layoutWhole(std::string_view label, std::string_view sep, std::string_view value, int limit,
                        int indent);

// Cuts s to at most n cells, ending in tail when anything was cut.
std::string truncateText(std::string_view s, int n, std::string_view tail);

}  // namespace ui
