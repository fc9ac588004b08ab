#include "ui/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "base/utf.h"

namespace ui {
namespace {

enum class Kind { kEscape, kNewline, kSpace, kText };

// One indivisible piece of text: an escape sequence, a line break, or a grapheme cluster.
struct Unit {
  std::string_view bytes;
  int width = 0;
  Kind kind = Kind::kText;
  bool break_after = false;  // "-" and "/" allow a break right after them
};

bool isBreakingSpace(char32_t cp) {
  if (cp == 0xA0) return false;
  if (cp == ' ' || cp == '\t' || cp == '\r' || cp == '\v' || cp == '\f') return true;
  if (cp < 0x80) return false;
  auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  // Unicode white space outside Latin-1: the Zs category (except no-break variants).
  return p->category == UTF8PROC_CATEGORY_ZS && cp != 0x2007 && cp != 0x202F;
}

// Length of the escape sequence starting at s[i] (s[i] is ESC).
size_t escapeLength(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j >= s.size()) return 1;
  if (s[j] == '[') {  // CSI: parameters and intermediates, then one final byte
    ++j;
    while (j < s.size()) {
      auto c = static_cast<unsigned char>(s[j++]);
      if (c >= 0x40 && c <= 0x7E) break;
    }
    return j - i;
  }
  if (s[j] == ']') {  // OSC: ends with BEL or ESC backslash
    ++j;
    while (j < s.size()) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return j - i;
  }
  return 2;  // two-byte escape
}

std::vector<Unit> units(std::string_view s) {
  std::vector<Unit> out;
  utf8proc_int32_t state = 0;
  char32_t prev = 0;
  bool have_prev = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      size_t n = escapeLength(s, i);
      out.push_back({s.substr(i, n), 0, Kind::kEscape});
      i += n;
      continue;  // escapes do not interrupt a grapheme cluster's state
    }
    size_t start = i;
    char32_t cp = base::decodeUtf8(s, i);
    bool joins = have_prev && cp != '\n' && prev != '\n' &&
                 !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                   static_cast<utf8proc_int32_t>(cp), &state);
    if (!have_prev) state = 0;
    have_prev = true;
    prev = cp;
    if (joins && !out.empty() && out.back().kind == Kind::kText) {
      Unit& u = out.back();
      u.bytes = std::string_view(u.bytes.data(), s.data() + i - u.bytes.data());
      if (u.width == 0) u.width = runeWidth(cp);
      u.break_after = false;
      continue;
    }
    Unit u{s.substr(start, i - start), runeWidth(cp), Kind::kText};
    if (cp == '\n') {
      u.kind = Kind::kNewline;
      u.width = 0;
      state = 0;
    } else if (isBreakingSpace(cp)) {
      u.kind = Kind::kSpace;
      u.width = cp == '\t' ? 1 : u.width;
    } else {
      u.break_after = cp == '-' || cp == '/';
    }
    out.push_back(u);
  }
  return out;
}

// A word and the white space (with any escapes) in front of it.
struct Segment {
  std::vector<const Unit*> gap;
  std::vector<const Unit*> word;
  int gap_width = 0;
  int word_width = 0;
};

void append(std::string& out, const std::vector<const Unit*>& us, bool keep_spaces) {
  for (const Unit* u : us)
    if (keep_spaces || u->kind != Kind::kSpace) out += u->bytes;
}

void wrapLine(const std::vector<const Unit*>& line, int limit, std::string& out) {
  std::vector<Segment> segs;
  Segment cur;
  bool in_word = false;
  for (const Unit* u : line) {
    if (u->kind == Kind::kSpace) {
      if (in_word) {
        segs.push_back(std::move(cur));
        cur = Segment{};
        in_word = false;
      }
      cur.gap.push_back(u);
      cur.gap_width += u->width;
    } else if (u->kind == Kind::kEscape) {
      (in_word ? cur.word : cur.gap).push_back(u);
    } else {
      cur.word.push_back(u);
      cur.word_width += u->width;
      in_word = true;
      if (u->break_after) {
        segs.push_back(std::move(cur));
        cur = Segment{};
        in_word = false;
      }
    }
  }
  if (!cur.gap.empty() || !cur.word.empty()) segs.push_back(std::move(cur));

  std::string text;
  int width = 0;
  bool first = true;
  auto newline = [&] {
    out += text;
    out += '\n';
    text.clear();
    width = 0;
  };
  // Places a word on a line of its own, cutting it hard when it is wider than the limit.
  auto place = [&](const std::vector<const Unit*>& word) {
    for (const Unit* u : word) {
      if (u->width > 0 && width + u->width > limit && width > 0) newline();
      text += u->bytes;
      width += u->width;
    }
  };
  for (const Segment& seg : segs) {
    if (first) {
      // White space at the very start of a line is indentation, not a break.
      first = false;
      if (seg.gap_width + seg.word_width <= limit) {
        append(text, seg.gap, true);
        append(text, seg.word, true);
        width = seg.gap_width + seg.word_width;
      } else {
        place(seg.gap);
        place(seg.word);
      }
      continue;
    }
    if (width + seg.gap_width + seg.word_width <= limit) {
      append(text, seg.gap, true);
      append(text, seg.word, true);
      width += seg.gap_width + seg.word_width;
      continue;
    }
    if (seg.word.empty() || seg.word_width == 0) {
      append(text, seg.gap, false);  // trailing white space that does not fit is dropped
      append(text, seg.word, true);
      continue;
    }
    newline();
    append(text, seg.gap, false);
    place(seg.word);
  }
  out += text;
}

}  // namespace

int runeWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x7F) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

int textWidth(std::string_view s) {
  int w = 0;
  for (const Unit& u : units(s)) w += u.width;
  return w;
}

std::string wrapText(std::string_view s, int limit) {
  if (limit < 1) return std::string(s);
  auto all = units(s);
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::vector<const Unit*> line;
  for (const Unit& u : all) {
    if (u.kind == Kind::kNewline) {
      wrapLine(line, limit, out);
      out += u.bytes;
      line.clear();
    } else {
      line.push_back(&u);
    }
  }
  wrapLine(line, limit, out);
  return out;
}

std::string layoutWhole(std::string_view label, std::string_view sep, std::string_view value, int limit,
                        int indent) {
  std::string one(label);
  one += sep;
  one += value;
  if (value.empty() || limit < 1 || textWidth(one) <= limit) return one;
  std::string out = label.empty() ? std::string() : wrapText(label, limit) + "\n";
  out.append(static_cast<size_t>(std::max(indent, 0)), ' ');
  out += value;
  return out;
}

std::string truncateText(std::string_view s, int n, std::string_view tail) {
  if (textWidth(s) <= n) return std::string(s);
  int room = n - textWidth(tail);
  std::string out;
  int width = 0;
  for (const Unit& u : units(s)) {
    if (u.width > 0 && width + u.width > room) break;
    if (u.kind == Kind::kNewline) break;
    out += u.bytes;
    width += u.width;
  }
  out += tail;
  return out;
}

}  // namespace ui
