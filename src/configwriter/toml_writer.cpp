// Writes a configuration tree back as TOML. In every table the plain key/value pairs come
// first, in ascending order of their keys, then the nested tables in the same order,
// each under its own header. Texts are literal strings unless a single quote, a line
// break or a control character needs a basic string; keys are bare where TOML allows.
//
// toml++ parses the file and holds the tree, and prints dates and times; the layout is
// ours because its own writer puts a text with a line break into a single-quoted string
// (which no parser accepts) once literal strings are allowed.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "base/utf.h"
#include "configwriter/engine.h"

namespace configwriter {
namespace {

base::Error notUtf8() { return base::Error::make("配置中的文本不是有效的 UTF-8"); }

bool bareKey(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool lineBreak(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code points of text, or an error for bytes that are not UTF-8 (a TOML file holds
// only UTF-8, and no escape can stand for a stray byte).
base::Result<std::u32string> codePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = base::decodeUtf8(text, i);
    if (c == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") return base::fail(notUtf8());
    out += c;
  }
  return out;
}

base::Status writeString(std::string& out, std::string_view text) {
  const std::u32string cps = TRY(codePoints(text));
  const bool basic = std::any_of(cps.begin(), cps.end(),
                                 [](char32_t c) { return c == U'\'' || lineBreak(c) || control(c); });
  if (!basic) {
    out += '\'';
    out += text;
    out += '\'';
    return {};
  }
  out += '"';
  for (char32_t c : cps) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\f': out += "\\f"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (control(c) || lineBreak(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          base::appendUtf8(out, c);
        }
    }
  }
  out += '"';
  return {};
}

base::Status writeKey(std::string& out, std::string_view key) {
  if (bareKey(key)) {
    out += key;
    return {};
  }
  return writeString(out, key);
}

void writeInteger(std::string& out, const toml::value<int64_t>& v) {
  const int64_t n = v.get();
  // A number the user wrote in hexadecimal, octal or binary stays in that base.
  // The base is a number in the flags' two lowest bits (binary 1, octal 2, hexadecimal 3),
  // not one bit each. TOML has no sign on those forms.
  int base = 10;
  const char* prefix = "";
  if (n >= 0) {
    switch (v.flags() & toml::value_flags::format_as_hexadecimal) {
      case toml::value_flags::format_as_hexadecimal: base = 16, prefix = "0x"; break;
      case toml::value_flags::format_as_octal: base = 8, prefix = "0o"; break;
      case toml::value_flags::format_as_binary: base = 2, prefix = "0b"; break;
      default: break;
    }
  }
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, n, base);
  out += prefix;
  out.append(buf, r.ptr);
}

void writeFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += std::signbit(d) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest text that reads back as the same number.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

template <class T>
void writeStreamed(std::string& out, const T& value) {
  std::ostringstream s;
  s << value;
  out += s.str();
}

// The writer recurses once per level of the tree; it writes no deeper than the reader
// reads, so that no tree can exhaust the stack here.
base::Status deeper(size_t& depth) {
  if (++depth > kMaxTreeDepth) return base::fail("配置嵌套过深");
  return {};
}

base::Status writeInline(std::string& out, const toml::node& node, size_t depth);

base::Status writeInlineTable(std::string& out, const toml::table& table, size_t depth) {
  if (table.empty()) {
    out += "{}";
    return {};
  }
  std::vector<std::string_view> keys;
  for (auto&& [k, v] : table) keys.push_back(k.str());
  std::sort(keys.begin(), keys.end());
  out += "{ ";
  bool first = true;
  for (std::string_view k : keys) {
    if (!first) out += ", ";
    first = false;
    TRY(writeKey(out, k));
    out += " = ";
    TRY(writeInline(out, *table.get(k), depth));
  }
  out += " }";
  return {};
}

// A value on the right of "=": inside it every table is written inline.
base::Status writeInline(std::string& out, const toml::node& node, size_t depth) {
  TRY(deeper(depth));
  switch (node.type()) {
    case toml::node_type::table:
      return writeInlineTable(out, *node.as_table(), depth);
    case toml::node_type::array: {
      const toml::array& a = *node.as_array();
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        out += i == 0 ? "" : ", ";
        TRY(writeInline(out, a[i], depth));
      }
      out += ']';
      return {};
    }
    case toml::node_type::string:
      return writeString(out, node.as_string()->get());
    case toml::node_type::integer:
      writeInteger(out, *node.as_integer());
      return {};
    case toml::node_type::floating_point:
      writeFloat(out, node.as_floating_point()->get());
      return {};
    case toml::node_type::boolean:
      out += node.as_boolean()->get() ? "true" : "false";
      return {};
    case toml::node_type::date:
      writeStreamed(out, node.as_date()->get());
      return {};
    case toml::node_type::time:
      writeStreamed(out, node.as_time()->get());
      return {};
    case toml::node_type::date_time:
      writeStreamed(out, node.as_date_time()->get());
      return {};
    default:
      return base::fail("配置中有无法写出的值");
  }
}

// A table written under its own header (as opposed to inline).
bool sectionTable(const toml::node& node) {
  const toml::table* t = node.as_table();
  return t != nullptr && !t->is_inline();
}

// An array written as a run of "[[name]]" sections: all its elements are such tables.
bool sectionArray(const toml::node& node) {
  const toml::array* a = node.as_array();
  if (a == nullptr || a->empty()) return false;
  return std::all_of(a->begin(), a->end(), [](const toml::node& e) { return sectionTable(e); });
}

base::Status writeHeaderPath(std::string& out, const std::vector<std::string_view>& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    TRY(writeKey(out, path[i]));
  }
  return {};
}

void startSection(std::string& out) {
  if (!out.empty()) out += '\n';
}

// The pairs and nested sections of one table. header says how the table itself is
// introduced: nothing for the document, "[" for a table, "[[" for an element of an
// array of tables (which always needs its header, or the element would not exist).
base::Status writeTable(std::string& out, const toml::table& table, std::vector<std::string_view>& path,
                        std::string_view header, size_t depth) {
  std::vector<std::string_view> pairs, sections;
  for (auto&& [k, v] : table) (sectionTable(v) || sectionArray(v) ? sections : pairs).push_back(k.str());
  std::sort(pairs.begin(), pairs.end());
  std::sort(sections.begin(), sections.end());

  // A table that holds only other tables needs no header of its own; their headers
  // create it. An empty one keeps its header so that it stays in the file.
  const bool own_header = header == "[[" || (header == "[" && (!pairs.empty() || sections.empty()));
  if (own_header) {
    startSection(out);
    out += header;
    TRY(writeHeaderPath(out, path));
    out += header == "[[" ? "]]\n" : "]\n";
  }
  for (std::string_view k : pairs) {
    TRY(writeKey(out, k));
    out += " = ";
    TRY(writeInline(out, *table.get(k), depth));
    out += '\n';
  }
  for (std::string_view k : sections) {
    const toml::node& child = *table.get(k);
    path.push_back(k);
    size_t below = depth;
    TRY(deeper(below));
    if (const toml::table* t = child.as_table()) {
      TRY(writeTable(out, *t, path, "[", below));
    } else {
      TRY(deeper(below));
      for (const toml::node& element : *child.as_array())
        TRY(writeTable(out, *element.as_table(), path, "[[", below));
    }
    path.pop_back();
  }
  return {};
}

}  // namespace

base::Result<std::string> writeToml(const Tree& tree) {
  std::string out;
  std::vector<std::string_view> path;
  TRY(writeTable(out, tree.root, path, "", 0));
  return out;
}

}  // namespace configwriter
