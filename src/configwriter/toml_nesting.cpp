// How deep a config.toml nests, measured before any parser sees it.
//
// toml++ builds a dotted key or a table header of N parts as N nested tables and then
// walks and frees that tree recursively (its own limit covers only values nested in
// values), and so does our writer. A key of a few ten thousand parts, a 40 KB file, is
// enough to exhaust a thread's stack. This pass counts the levels of every key, table
// header and value in one linear scan without recursion, so that such a file is refused
// before anything recursive runs. Codex itself reads no more than about a hundred levels.
//
// The scan follows TOML's tokens (strings, comments, keys, brackets) exactly as far as
// the file is valid TOML. Past the first error it may lose its way, which is harmless:
// toml++ stops at that error and never builds anything behind it.
#include <string>
#include <vector>

#include "configwriter/engine.h"

namespace configwriter {
namespace {

class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : s_(text) {}

  // The offset where the text first passes kMaxNesting levels, or npos.
  size_t run() {
    while (i_ < s_.size() && deepest_ == std::string_view::npos) {
      switch (want_) {
        case Want::Statement: statement(); break;
        case Want::Key: key(); break;
        case Want::Value: value(); break;
        case Want::AfterValue: afterValue(); break;
      }
    }
    return deepest_;
  }

 private:
  enum class Want { Statement, Key, Value, AfterValue };
  // An array or inline table the scan is inside, and the level outside it.
  struct Frame {
    char open;
    size_t outer;
  };

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool inArray() const { return !stack_.empty() && stack_.back().open == '['; }
  bool inTable() const { return !stack_.empty() && stack_.back().open == '{'; }

  void skipBlank() {
    while (at(' ') || at('\t')) ++i_;
  }
  void skipComment() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }
  // Blanks, comments and line breaks: what may stand between the parts of an array or
  // (since TOML 1.1) of an inline table.
  void skipSpace() {
    for (;;) {
      skipBlank();
      if (at('#')) {
        skipComment();
      } else if (at('\n') || at('\r')) {
        ++i_;
      } else {
        return;
      }
    }
  }
  // To what comes next: at the top level a line break ends the statement, inside brackets
  // it is only space. False at the end of the text.
  bool skipToNext() {
    if (stack_.empty()) {
      skipBlank();
    } else {
      skipSpace();
    }
    return i_ < s_.size();
  }

  // A string of any of the four kinds, from its opening quote.
  void skipString() {
    const char quote = s_[i_];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (s_.substr(i_, 3) == triple) {
      i_ += 3;
      while (i_ < s_.size()) {
        if (basic && s_[i_] == '\\') {
          i_ = std::min(i_ + 2, s_.size());
        } else if (s_.substr(i_, 3) == triple) {
          i_ += 3;
          // Up to two more quotes right before the end belong to the text.
          for (int extra = 0; extra < 2 && at(quote); ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (basic && s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
        i_ += 2;
      } else if (s_[i_++] == quote) {
        return;
      }
    }
  }

  // Passing the limit at offset at ends the scan.
  void exceeds(size_t level, size_t offset) {
    if (level > kMaxNesting && deepest_ == std::string_view::npos) deepest_ = offset;
  }

  // A dotted key: each part one level below base. Returns the level of what the key names.
  size_t dottedKey(size_t base) {
    size_t level = base;
    for (;;) {
      skipBlank();
      const size_t start = i_;
      if (at('"') || at('\'')) {
        skipString();
      } else {
        while (i_ < s_.size() && std::string_view(" \t\r\n.=#,[]{}\"'").find(s_[i_]) == std::string_view::npos) ++i_;
      }
      ++level;
      exceeds(level, start);
      skipBlank();
      if (!at('.') || deepest_ != std::string_view::npos) return level;
      ++i_;
    }
  }

  // At the top level, between pairs and headers.
  void statement() {
    skipBlank();
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '\n' || c == '\r') {
      ++i_;
    } else if (c == '#') {
      skipComment();
    } else if (c == '[') {
      const size_t start = i_++;
      const bool array = at('[');
      if (array) ++i_;
      // An array of tables is one level more: the array, then its table.
      table_ = dottedKey(0) + (array ? 1 : 0);
      exceeds(table_, start);
      for (int close = 0; close < 2 && at(']'); ++close) ++i_;
      want_ = Want::AfterValue;
    } else {
      want_ = Want::Key;
    }
  }

  // A key and its "=", at the top level or in an inline table.
  void key() {
    const size_t base = stack_.empty() ? table_ : level_;
    if (inTable()) {
      skipSpace();
      if (at('}')) {
        close();
        return;
      }
      if (at(',')) {  // not TOML; the parser says so
        ++i_;
        return;
      }
    }
    value_level_ = dottedKey(base);
    skipBlank();
    if (at('=')) ++i_;
    want_ = Want::Value;
  }

  void value() {
    if (!skipToNext()) return;
    const char c = s_[i_];
    if (c == '[' || c == '{') {
      stack_.push_back(Frame{c, level_});
      // The elements of an array lie one level below it; an inline table's keys count
      // their own levels.
      level_ = c == '[' ? value_level_ + 1 : value_level_;
      exceeds(level_, i_);
      value_level_ = level_;
      ++i_;
      want_ = c == '[' ? Want::Value : Want::Key;
    } else if (c == ']' && inArray()) {
      close();
    } else if (c == '"' || c == '\'') {
      skipString();
      want_ = Want::AfterValue;
    } else {
      while (i_ < s_.size() && std::string_view(" \t\r\n,[]{}#").find(s_[i_]) == std::string_view::npos) ++i_;
      want_ = Want::AfterValue;
    }
  }

  void afterValue() {
    if (!skipToNext()) return;
    const char c = s_[i_];
    if (stack_.empty() && (c == '\n' || c == '\r' || c == '#')) {
      want_ = Want::Statement;
    } else if (c == ',' && !stack_.empty()) {
      ++i_;
      value_level_ = level_;
      want_ = inArray() ? Want::Value : Want::Key;
    } else if ((c == ']' && inArray()) || (c == '}' && inTable())) {
      close();
    } else {
      // The time of a date-time written with a space, or something that is not TOML.
      ++i_;
    }
  }

  void close() {
    level_ = stack_.back().outer;
    stack_.pop_back();
    ++i_;
    want_ = Want::AfterValue;
  }

  std::string_view s_;
  size_t i_ = 0;
  Want want_ = Want::Statement;
  std::vector<Frame> stack_;
  size_t table_ = 0;        // level of the table the last header opened
  size_t level_ = 0;        // level of the array or inline table the scan is in
  size_t value_level_ = 0;  // level of the value about to be read
  size_t deepest_ = std::string_view::npos;
};

}  // namespace

size_t nestingExceeded(std::string_view toml) { return NestingScan(toml).run(); }

}  // namespace configwriter
