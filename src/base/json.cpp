#include "base/json.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include "base/strings.h"

namespace base::json {
namespace {

Error typeError(const Value& v, std::string_view name, std::string_view want) {
  return wrongKind(v, "JSON 字段 \"" + std::string(name) + "\" ", want);
}

// libsodium reads every byte from 0x80 up as a digit of value 63, so a decoder that left
// the alphabet to it would give one byte string for many texts.
bool inAlphabet(std::string_view text, int variant) {
  const bool url = variant == sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (url ? (c == '-' || c == '_') : (c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n')) continue;
    return false;
  }
  return true;
}

Result<std::vector<uint8_t>> decode(std::string_view text, int variant, const char* ignore) {
  if (!inAlphabet(text, variant)) return fail("base64 数据无效");
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end, variant) != 0 ||
      end != text.data() + text.size())
    return fail("base64 数据无效");
  out.resize(len);
  return out;
}

std::string encode(const uint8_t* data, size_t n, int variant) {
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

std::string_view kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "空值";
    case Value::value_t::object: return "对象";
    case Value::value_t::array: return "数组";
    case Value::value_t::string: return "字符串";
    case Value::value_t::boolean: return "布尔值";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "数字";
    default: return "值";
  }
}

Error wrongKind(const Value& v, std::string_view what, std::string_view want) {
  return Error::make(std::string(what) + "应为" + std::string(want) + "，实际为" + std::string(kindName(v)));
}

namespace {

// The position of the quote that ends the string opened at open (text's size when none
// does): the next quote after an even number of backslashes.
size_t closingQuote(std::string_view text, size_t open) {
  for (size_t i = open + 1;; ++i) {
    i = text.find('"', i);
    if (i == std::string_view::npos) return text.size();
    size_t k = i;
    while (k > open + 1 && text[k - 1] == '\\') --k;
    if ((i - k) % 2 == 0) return i;
  }
}

}  // namespace

// How many members or items each object and array of the first value in text holds, in
// the order they open: one look at every byte, counting the commas of each level outside
// strings. Each object and array is then built in storage of its own size, filled in
// place: storage that grew step by step would touch about twice the memory of what was
// read, and would copy every value it moved (an object's names are const), while fresh
// memory is already the dearest part of reading a long object, under Wine above all.
// For text that is not JSON the counts may be wrong; it fails to parse anyway, and a
// count that falls short only lets the storage grow. A count never exceeds what the
// container's bytes could hold as JSON (a member takes at least `"":0,`, an item `0,`), so
// a hostile text of bare commas reserves no more than valid JSON of its size would use.
std::vector<uint32_t> countItems(std::string_view text) {
  std::vector<uint32_t> counts;
  struct Level {
    size_t count;  // where its count is in counts
    size_t start;  // the position of its bracket
    size_t least;  // the fewest bytes one of its members or items takes, comma included
  };
  std::array<Level, kMaxDepth> open{};
  size_t depth = 0;
  auto bound = [&](const Level& l, size_t end) {
    const size_t most = (end - l.start) / l.least;  // (bytes inside + 1) / least
    if (counts[l.count] > most) counts[l.count] = static_cast<uint32_t>(most);
  };
  // The parser skips a byte order mark at the start.
  for (size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (depth == 0 && c != '{' && c != '[') break;
    if (c == '}' || c == ']') {
      bound(open[--depth], i);
      if (depth == 0) return counts;
      continue;
    }
    if (c == ',') {
      if (counts[open[depth - 1].count] != UINT32_MAX) ++counts[open[depth - 1].count];
      continue;
    }
    if (depth > 0 && counts[open[depth - 1].count] == 0) counts[open[depth - 1].count] = 1;
    if (c == '"') {
      i = closingQuote(text, i);
    } else if (c == '{' || c == '[') {
      if (depth == kMaxDepth) break;
      open[depth++] = Level{counts.size(), i, c == '{' ? size_t{5} : size_t{2}};
      counts.push_back(0);
    }
  }
  // Left open (text cut short, or nested too deep): bounded by the text's end.
  while (depth > 0) bound(open[--depth], text.size());
  return counts;
}

namespace {


// Builds a Value from the parser's events, each object and array in storage of the size
// countItems() found. nlohmann's own object insert searches every earlier member, so a
// long object would take time quadratic in its size; here members are appended as they
// come, and names seen before are merged once the object ends.
class Builder {
 public:
  Builder(const Context* ctx, std::vector<uint32_t> sizes) : ctx_(ctx), sizes_(std::move(sizes)) {
    frames_.reserve(kMaxDepth);
  }

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(Value(n)); }
  bool number_float(Value::number_float_t n, const std::string&) { return put(Value(n)); }
  bool string(Value::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t& b) { return put(Value(std::move(b))); }

  bool start_object(size_t) { return open(Value::value_t::object); }
  bool start_array(size_t) { return open(Value::value_t::array); }

  bool key(Value::string_t& name) {
    if (!tick()) return false;
    members(frames_.back()).emplace_back(std::move(name), Value());
    return true;
  }

  bool end_object() {
    unique(members(frames_.back()));
    return close();
  }

  bool end_array() { return close(); }

  // The library's own text is English; the byte where reading stopped says as much.
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = "JSON 格式有误（第 " + std::to_string(position) + " 字节）";
    return false;
  }

  Result<Value> result() && {
    if (canceled_) return fail(*ctx_->err());
    if (!error_.empty()) return fail(error_);
    return std::move(root_);
  }

 private:
  // An object's members as the vector they are kept in, without the object's own insert.
  using Members = Value::object_t::Container;

  // How many values are read between two looks at the context.
  static constexpr size_t kContextStride = 4096;
  // Objects with no more members than this are searched in turn for names seen before.
  static constexpr size_t kSearchedInTurn = 16;

  static Members& members(Value& object) { return *object.get_ptr<Value::object_t*>(); }

  bool tick() {
    if (ctx_ != nullptr && ++events_ % kContextStride == 0 && ctx_->done()) {
      canceled_ = true;
      return false;
    }
    return true;
  }

  bool open(Value::value_t kind) {
    if (!tick()) return false;
    if (frames_.size() >= kMaxDepth) {
      error_ = "JSON 嵌套超过 " + std::to_string(kMaxDepth) + " 层";
      return false;
    }
    const size_t size = next_ < sizes_.size() ? sizes_[next_++] : 0;
    Value& v = frames_.emplace_back(kind);
    if (kind == Value::value_t::object) {
      members(v).reserve(size);
    } else {
      v.get_ptr<Value::array_t*>()->reserve(size);
    }
    return true;
  }

  bool close() {
    Value v = std::move(frames_.back());
    frames_.pop_back();
    return put(std::move(v));
  }

  bool put(Value v) {
    if (!tick()) return false;
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Value& top = frames_.back(); top.is_object()) {
      members(top).back().second = std::move(v);
    } else {
      top.get_ptr<Value::array_t*>()->push_back(std::move(v));
    }
    return true;
  }

  // Leaves one member per name ignoring ASCII case, in the order the names were first
  // seen. A later member of a name seen before replaces the earlier one, spelling
  // included, in its place. Larger objects find names seen before through a table of
  // positions keyed by a hash that is keyed itself (see hash()), so that no answer can
  // choose names that all land on one slot and make the table a list again.
  void unique(Members& m) {
    const size_t n = m.size();
    size_t kept = 0;
    // Names are const: a member is moved by rebuilding it in its new place, from a copy
    // of its name made before anything is taken apart.
    const auto moveTo = [&m](size_t from, size_t to) {
      if (from == to) return;
      std::string name = m[from].first;
      std::destroy_at(&m[to]);
      std::construct_at(&m[to], std::move(name), std::move(m[from].second));
    };
    if (n <= kSearchedInTurn) {
      for (size_t i = 0; i < n; ++i) {
        size_t j = 0;
        while (j < kept && !equalFoldASCII(m[j].first, m[i].first)) ++j;
        if (j == kept) ++kept;
        moveTo(i, j);
      }
    } else {
      size_t slots = kSearchedInTurn * 4;
      while (slots < n + n / 3) slots *= 2;
      table_.assign(slots, 0);
      const size_t mask = slots - 1;
      const int shift = 64 - std::countr_zero(slots);
      // A slot holds a member's position + 1 (0: free) in its low bits, and in the bits
      // left above them, bits of its name's hash: they spare a look at the name
      // (elsewhere in memory) for nearly every other name met on the way.
      // (Positions fit in 32 bits: four billion members would take 200 GB as Values.)
      const uint32_t atMask = static_cast<uint32_t>((uint64_t{1} << std::bit_width(n)) - 1);
      // Names are hashed a few members ahead and their slots asked for early: a long
      // object's table is larger than the caches, and waiting for each slot in turn
      // would be most of the time spent here.
      constexpr size_t kAhead = 8;
      std::array<uint64_t, kAhead> ahead{};
      const auto fetch = [&](size_t i) {
        ahead[i % kAhead] = hash(m[i].first);
        __builtin_prefetch(&table_[ahead[i % kAhead] >> shift]);
      };
      for (size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t h = ahead[i % kAhead];
        if (i + kAhead < n) fetch(i + kAhead);
        const uint32_t tag = static_cast<uint32_t>(h) & ~atMask;
        size_t slot = h >> shift;
        while (table_[slot] != 0 && !((table_[slot] & ~atMask) == tag &&
                                      equalFoldASCII(m[(table_[slot] & atMask) - 1].first, m[i].first)))
          slot = (slot + 1) & mask;
        if (table_[slot] == 0) {
          table_[slot] = tag | static_cast<uint32_t>(kept + 1);
          moveTo(i, kept++);
        } else {
          moveTo(i, (table_[slot] & atMask) - 1);
        }
      }
    }
    while (m.size() > kept) m.pop_back();
  }

  // A name's hash (ignoring ASCII case), keyed by random data drawn once per process:
  // names that were chosen without it spread over the table as random ones would. The
  // slot is taken from its upper bits, the tag from its lower bits.
  static uint64_t hash(std::string_view name) {
    struct Key {
      std::array<unsigned char, crypto_shorthash_KEYBYTES> sip{};
      std::array<std::array<uint64_t, 256>, 8> table{};
      bool drawn = false;
    };
    static const std::unique_ptr<const Key> key = [] {
      auto k = std::make_unique<Key>();
      if (sodium_init() >= 0) {
        randombytes_buf(k->sip.data(), k->sip.size());
        randombytes_buf(k->table.data(), sizeof k->table);
        k->drawn = true;
      }
      return k;
    }();
    // Names of up to seven bytes, most of them, are packed with their length in one
    // word, and each byte of the word picks a random word from a table of its own; the
    // hash is the exclusive or of the eight (simple tabulation hashing). With a table
    // searched slot after slot, as this one is, that keeps the expected search short, as
    // random hashing would, whatever the names, at a fraction of the cost of SipHash's
    // rounds, which hash the longer names (and every name, should no random data be had: tables
    // of zeros would send every name to one slot).
    if (name.size() < 8 && key->drawn) {
      uint64_t word = name.size();
      for (char c : name) word = word << 8 | static_cast<unsigned char>(lowerASCII(c));
      uint64_t h = 0;
      for (size_t i = 0; i < 8; ++i) h ^= key->table[i][(word >> (8 * i)) & 0xFF];
      return h;
    }
    thread_local std::string folded;
    folded.assign(name);
    for (char& c : folded) c = lowerASCII(c);
    uint64_t h = 0;
    crypto_shorthash(reinterpret_cast<unsigned char*>(&h), reinterpret_cast<const unsigned char*>(folded.data()),
                     folded.size(), key->sip.data());
    return h;
  }

  const Context* ctx_;
  std::vector<uint32_t> sizes_;  // from countItems(), taken in order
  size_t next_ = 0;
  std::vector<Value> frames_;  // the objects and arrays open, innermost last
  std::vector<uint32_t> table_;
  Value root_;
  std::string error_;
  size_t events_ = 0;
  bool canceled_ = false;
};

bool numberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

Result<Value> parse(std::string_view text, bool whole, const Context* ctx) {
  Builder b(ctx, countItems(text));
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, whole);
  } catch (const nlohmann::json::exception&) {
    return fail("JSON 格式有误");
  }
  return std::move(b).result();
}

Result<Value> first(std::string_view text, size_t limit, const Context* ctx) {
  const bool cut = text.size() > limit;
  const std::string_view within = cut ? text.substr(0, limit) : text;
  Value v = TRY(parse(within, false, ctx));
  // A number at the very end of what was read may go on beyond the limit: 12345678 of
  // 1234567890 is not a value of the text.
  if (cut && v.is_number() && numberByte(text[limit])) {
    size_t i = within.find_first_not_of(" \t\r\n");
    while (i < within.size() && numberByte(within[i])) ++i;
    if (i == within.size()) return fail("JSON 值在 " + std::to_string(limit) + " 字节内没有结束");
  }
  return v;
}

}  // namespace

Result<Value> parseFirst(std::string_view text, size_t limit) { return first(text, limit, nullptr); }

Result<Value> parseFirst(std::string_view text, size_t limit, const Context& ctx) { return first(text, limit, &ctx); }

Result<Value> parseWhole(std::string_view text) { return parse(text, true, nullptr); }

const Value* member(const Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Value* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFoldASCII(it.key(), name)) found = &it.value();
  return found;
}

Status read(const Value& obj, std::string_view name, std::string& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(*v, name, "字符串"));
  out = v->get<std::string>();
  return {};
}

Status read(const Value& obj, std::string_view name, int64_t& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  // is_number_integer() also holds for unsigned values, so those are looked at first.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return fail(typeError(*v, name, "64 位整数"));
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return fail(typeError(*v, name, "64 位整数"));
}

Status read(const Value& obj, std::string_view name, bool& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return fail(typeError(*v, name, "布尔值"));
  out = v->get<bool>();
  return {};
}

Result<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_ORIGINAL, "\r\n");
}

Result<std::vector<uint8_t>> decodeBase64URL(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING, nullptr);
}

std::string encodeBase64(const uint8_t* data, size_t n) { return encode(data, n, sodium_base64_VARIANT_ORIGINAL); }
std::string encodeBase64URL(const uint8_t* data, size_t n) {
  return encode(data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Status readBase64(const Value& obj, std::string_view name, std::vector<uint8_t>& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(*v, name, "base64 字符串"));
  out = TRY(decodeBase64(v->get_ref<const std::string&>()));
  return {};
}

}  // namespace base::json
