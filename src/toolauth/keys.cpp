/*
 * Turns the gateway's JSON answers into key rows and runs the dialogue in which the user picks
 * one. Each pass of the loop in selectApprovedKey asks its page source for a page, then offers it
 * through a menu or as numbered text, and either changes the page number, asks again, or hands the
 * chosen id to the key source. listKeys and useKey are the checked calls that fit those two
 * sources: they test their arguments before calling and the decoded answer afterwards. Service
 * text passes through terminalText before it is shown, while ids are kept as received.
 */
#include "toolauth/keys.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/strings.h"
#include "base/utf.h"

namespace toolauth {
namespace {

// The space is admitted by hand because its category is a separator, outside the range tested
// below.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // Letters, marks, numbers, punctuation and symbols; separators and the "other"
  // categories (controls, format characters, surrogates, private use, unassigned) are not.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

// Fills the first two "%d" in order: "%d/%d" with 2 and 5 becomes "2/5". Each search starts from
// the beginning, which works because the digits just inserted cannot form a new placeholder. With
// fewer placeholders the remaining values are dropped.
std::string format(std::string_view pattern, int64_t a, int64_t b) {
  std::string out(pattern);
  for (int64_t v : {a, b}) {
    size_t at = out.find("%d");
    if (at == std::string::npos) break;
    out.replace(at, 2, std::to_string(v));
  }
  return out;
}

// A typed number as the decimal parser of the numbered list reads it: an optional sign
// and digits; nothing when it is not one or does not fit.
std::optional<int64_t> parseNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars itself accepts a minus sign, so without this check "+-5" would pass as -5 once the
  // plus is removed.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The magnitude was read as a non-negative int64_t, so negating it cannot overflow.
  return negative ? -v : v;
}

// A null row is accepted and leaves k as it was. For the fresh Key that decodeListAnswer passes,
// that means empty texts and Selectable false, so the row still takes a place in the list but
// cannot be chosen.
base::Status decodeKey(const base::json::Value& v, Key& k) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::fail(base::json::wrongKind(v, "Key 列表中的一行", "对象"));
  TRY(base::json::read(v, "id", k.ID));
  TRY(base::json::read(v, "name", k.Name));
  TRY(base::json::read(v, "preview", k.Preview));
  TRY(base::json::read(v, "group", k.Group));
  TRY(base::json::read(v, "platform", k.Platform));
  TRY(base::json::read(v, "status", k.Status));
  TRY(base::json::read(v, "selectable", k.Selectable));
  return {};
}

// One line of the numbered list's answer. The line must fit the reader's buffer (at
// least kChoiceLineLimit bytes); the end of input after some characters still counts as
// the last line.
base::Result<std::string> readChoice(ui::BufferedReader& in) {
  bool eof = false;
  auto line = in.readLine(eof);
  const size_t limit = std::max(kChoiceLineLimit, in.bufferSize());
  // Input that ends with nothing typed is an error, which also ends the caller's loop. An empty
  // line that was really entered is not: it comes back as an empty answer and leads to another
  // prompt.
  if (!line || (eof && line->empty()) || line->size() > limit) return base::fail(std::string(kChoiceUnreadable));
  return std::string(base::trimSpace(*line));
}

void write(platform::TermFile* out, std::string_view text) {
  if (out != nullptr) (void)out->write(text);
}

}  // namespace

bool selectable(const Key& k, std::string_view platform) {
  return k.Selectable && (platform.empty() || k.Platform == platform);
}

std::string terminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // decodeUtf8 moves i past the bytes it consumed; the loop has no other step.
    char32_t cp = base::decodeUtf8(s, i);
    if (printable(cp)) base::appendUtf8(out, cp);
  }
  return out;
}

base::Status decodeListAnswer(const base::json::Value& data, ListAnswer& out) {
  if (!data.is_object() && !data.is_null()) return base::fail(base::json::wrongKind(data, "Key 列表", "对象"));
  const base::json::Value* items = base::json::member(data, "items");
  if (items != nullptr && !items->is_null() && !items->is_array())
    return base::fail(base::json::wrongKind(*items, "Key 列表的条目", "数组"));
  // Rows gather in a local vector, so a bad row returns its error with out.items untouched.
  std::vector<Key> keys;
  if (items != nullptr && items->is_array()) {
    keys.reserve(items->size());
    for (const base::json::Value& row : *items) {
      Key k;
      TRY(decodeKey(row, k));
      keys.push_back(std::move(k));
    }
  }
  out.items = std::move(keys);
  TRY(base::json::read(data, "page", out.page));
  TRY(base::json::read(data, "pages", out.pages));
  return {};
}

base::Status decodeUseAnswer(const base::json::Value& data, std::string& key) {
  if (!data.is_object() && !data.is_null()) return base::fail(base::json::wrongKind(data, "选用 Key 的答复", "对象"));
  return base::json::read(data, "key", key);
}

std::string keyListPath(int64_t page) {
  return "/keys?page=" + std::to_string(page) + "&page_size=" + std::to_string(kKeyPageSize);
}

std::string keyUsePath(std::string_view id) { return "/keys/" + std::string(id) + "/use"; }

// Zero falls to the leading-zero test, as does "007". Since only digits pass, the id can be placed
// in a request path without escaping.
bool canonicalKeyID(std::string_view id) {
  if (id.empty() || id.size() > 19 || id[0] == '0') return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // 19 digits may pass 2^63-1; equal lengths of digits compare as numbers do.
  return id.size() < 19 || id <= std::string_view("9223372036854775807");
}

base::Result<KeyPage> listKeys(const GatewayCall& call, bool tokenValid, int64_t page) {
  if (!tokenValid || page < 1) return base::fail(std::string(kListArgumentsInvalid));
  ListAnswer answer;
  TRY(call("GET", keyListPath(page), [&](const base::json::Value& data) { return decodeListAnswer(data, answer); }));
  // The answer must name the page that was asked for. A page number still at its initial 0 fails
  // here too, because page is at least 1.
  if (answer.page != page || answer.pages < 1) return base::fail(std::string(kPagingInvalid));
  return KeyPage{std::move(answer.items), answer.pages};
}

base::Result<std::string> useKey(const GatewayCall& call, bool tokenValid, std::string_view id) {
  if (!canonicalKeyID(id) || !tokenValid) return base::fail(std::string(kKeyArgumentsInvalid));
  std::string key;
  TRY(call("POST", keyUsePath(id), [&](const base::json::Value& data) { return decodeUseAnswer(data, key); }));
  if (key.empty()) return base::fail(std::string(kNoKeyReturned));
  return key;
}

base::Result<std::string> selectApprovedKey(ui::BufferedReader& in, platform::TermFile* out, std::string_view platform,
                                            const Chooser& chooser, const PageSource& list, const KeySource& use) {
  int64_t page = 1;
  for (;;) {
    const KeyPage current = TRY(list(page));
    // Only an empty first page means there are no keys. A later page can be empty and is still
    // shown, so that the user can go back.
    if (current.items.empty() && page == 1) return base::fail(std::string(kNoKeys));
    const bool previous = page > 1, next = page < current.pages;

    if (chooser) {
      std::vector<std::string> labels, values;
      for (const Key& k : current.items) {
        // Keys that cannot be chosen are left out of the menu, whereas the numbered list shows
        // them with a mark. Labels and values must grow together, since the chooser matches them
        // by position.
        if (!selectable(k, platform)) continue;
        labels.push_back(terminalText(k.Name) + " · " + terminalText(k.Preview) + "\n" + terminalText(k.Group));
        values.push_back(k.ID);
      }
      if (previous) {
        labels.emplace_back("上一页");
        values.emplace_back("p");
      }
      if (next) {
        labels.emplace_back("下一页");
        values.emplace_back("n");
      }
      // Tested before the cancel entry is added, so an empty list means neither a usable key nor
      // another page to turn to.
      if (labels.empty()) return base::fail(std::string(kNoUsableKeys));
      labels.emplace_back("取消");
      values.emplace_back("0");
      // The preselected entry is the first usable key, or a paging entry when this page has none.
      const std::string chosen = TRY(chooser(format("选用 API Key · %d/%d", page, current.pages), labels, values, values[0]));
      if (chosen == "0") return base::fail(std::string(kChoiceCanceled));
      if (chosen == "n") {
        ++page;
        continue;
      }
      if (chosen == "p") {
        --page;
        continue;
      }
      return use(chosen);
    }

    std::string text = format("\nAPI Key 列表（第 %d / %d 页）\n", page, current.pages);
    // Every row gets a number, selectable or not, so that number minus one is the index into
    // current.items.
    for (size_t i = 0; i < current.items.size(); ++i) {
      const Key& k = current.items[i];
      std::string number = std::to_string(i + 1);
      if (number.size() < 2) number.insert(0, 2 - number.size(), ' ');
      text += number + ") " + terminalText(k.Name) + "  " + terminalText(k.Group) + "  " + terminalText(k.Preview) +
              "  [" + (selectable(k, platform) ? "可选" : "不可选") + "]\n";
    }
    if (previous) text += "p) 上一页\n";
    if (next) text += "n) 下一页\n";
    text += "请输入序号，或输入 0 取消：";
    write(out, text);

    const std::string answer = TRY(readChoice(in));
    if (answer == "0") return base::fail(std::string(kChoiceCanceled));
    // On the last page "n" is not a command; it falls through, fails as a number and brings the
    // reminder below.
    if ((answer == "n" || answer == "N") && next) {
      ++page;
      continue;
    }
    if ((answer == "p" || answer == "P") && previous) {
      --page;
      continue;
    }
    // On a page of 20 keys, "20" picks index 19, while "0020" does the same and "21" or "-1" is
    // refused. The lower bound is tested before the cast to unsigned.
    if (auto k = parseNumber(answer); k && *k >= 1 && static_cast<uint64_t>(*k) <= current.items.size()) {
      const Key& key = current.items[static_cast<size_t>(*k - 1)];
      if (selectable(key, platform)) return use(key.ID);
    }
    // The page number is unchanged, so the next pass fetches and prints the same page again after
    // this reminder.
    write(out, std::string(kPickSelectable) + "\n");
  }
}

}  // namespace toolauth
