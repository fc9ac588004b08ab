#include "base/json.h"

#include <sodium.h>

#include <array>
#include <iterator>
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


// The members of one object being read, one per name ignoring ASCII case. Small objects
// are searched in turn; larger ones through a table of positions keyed by a hash that
// is keyed itself (SipHash with a key drawn once per process), so that no answer can
// choose names that all land on one slot and make the table a list again.
class Members {
 public:
  // The position of the member called name, added at the end when it is new.
  size_t place(std::string&& name) {
    if (table_.empty()) {
      for (size_t i = 0; i < list_.size(); ++i)
        if (equalFoldASCII(list_[i].first, name)) return replace(i, std::move(name));
      list_.emplace_back(std::move(name), Value());
      if (list_.size() == kSearchedInTurn) rebuild(kSearchedInTurn * 4);
      return list_.size() - 1;
    }
    const uint64_t h = hash(name);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    const size_t mask = table_.size() - 1;
    for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
      const Slot s = table_[slot];
      if (s.at == 0) {
        list_.emplace_back(std::move(name), Value());
        hashes_.push_back(h);
        table_[slot] = {static_cast<uint32_t>(list_.size()), tag};
        if (list_.size() * 2 > table_.size()) rebuild(table_.size() * 2);
        return list_.size() - 1;
      }
      // The tag spares a look at the name (elsewhere in memory) for nearly every other name.
      if (s.tag == tag && equalFoldASCII(list_[s.at - 1].first, name)) return replace(s.at - 1, std::move(name));
    }
  }

  Value& at(size_t i) { return list_[i].second; }

  Value take() && {
    Value v(Value::value_t::object);
    *v.get_ptr<Value::object_t*>() =
        Value::object_t(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end()));
    return v;
  }

 private:
  static constexpr size_t kSearchedInTurn = 16;

  struct Slot {
    uint32_t at = 0;  // position + 1 of a member, 0 for a free slot
    uint32_t tag = 0;  // the upper half of its name's hash
  };

  // The later member of the same name replaces the earlier one, spelling included.
  size_t replace(size_t i, std::string&& name) {
    list_[i] = {std::move(name), Value()};
    return i;
  }

  static uint64_t hash(std::string_view name) {
    static const std::array<unsigned char, crypto_shorthash_KEYBYTES> key = [] {
      std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
      if (sodium_init() >= 0) randombytes_buf(k.data(), k.size());
      return k;
    }();
    thread_local std::string folded;
    folded.assign(name);
    for (char& c : folded) c = lowerASCII(c);
    uint64_t h = 0;
    crypto_shorthash(reinterpret_cast<unsigned char*>(&h), reinterpret_cast<const unsigned char*>(folded.data()),
                     folded.size(), key.data());
    return h;
  }

  void rebuild(size_t slots) {
    // The members searched in turn so far get their hashes now.
    while (hashes_.size() < list_.size()) hashes_.push_back(hash(list_[hashes_.size()].first));
    table_.assign(slots, Slot{});
    const size_t mask = slots - 1;
    for (size_t i = 0; i < list_.size(); ++i) {
      size_t slot = hashes_[i] & mask;
      while (table_[slot].at != 0) slot = (slot + 1) & mask;
      table_[slot] = {static_cast<uint32_t>(i + 1), static_cast<uint32_t>(hashes_[i] >> 32)};
    }
  }

  std::vector<std::pair<std::string, Value>> list_;
  std::vector<uint64_t> hashes_;
  std::vector<Slot> table_;
};

// Builds a Value from the parser's events. nlohmann's own object insert searches every
// earlier member, so a long object would take time quadratic in its size; here members
// go into a plain vector, found again by a name index, and become the object at its end.
class Builder {
 public:
  explicit Builder(const Context* ctx) : ctx_(ctx) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(Value(n)); }
  bool number_float(Value::number_float_t n, const std::string&) { return put(Value(n)); }
  bool string(Value::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t& b) { return put(Value(std::move(b))); }

  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }

  bool key(Value::string_t& name) {
    if (!tick()) return false;
    Frame& f = frames_.back();
    f.slot = f.members.place(std::move(name));
    return true;
  }

  bool end_object() {
    Value v = std::move(frames_.back().members).take();
    frames_.pop_back();
    return put(std::move(v));
  }

  bool end_array() {
    Value v(Value::value_t::array);
    *v.get_ptr<Value::array_t*>() = std::move(frames_.back().items);
    frames_.pop_back();
    return put(std::move(v));
  }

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
  struct Frame {
    bool object = false;
    Members members;
    size_t slot = 0;
    Value::array_t items;
  };

  // How many values are read between two looks at the context.
  static constexpr size_t kContextStride = 4096;

  bool tick() {
    if (ctx_ != nullptr && ++events_ % kContextStride == 0 && ctx_->done()) {
      canceled_ = true;
      return false;
    }
    return true;
  }

  bool open(bool object) {
    if (!tick()) return false;
    if (frames_.size() >= kMaxDepth) {
      error_ = "JSON 嵌套超过 " + std::to_string(kMaxDepth) + " 层";
      return false;
    }
    frames_.emplace_back().object = object;
    return true;
  }

  bool put(Value v) {
    if (!tick()) return false;
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.object) {
      f.members.at(f.slot) = std::move(v);
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  const Context* ctx_;
  std::vector<Frame> frames_;
  Value root_;
  std::string error_;
  size_t events_ = 0;
  bool canceled_ = false;
};

bool numberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

Result<Value> parse(std::string_view text, bool whole, const Context* ctx) {
  Builder b(ctx);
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

Status readBase64URL(const Value& obj, std::string_view name, std::vector<uint8_t>& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(*v, name, "base64 字符串"));
  out = TRY(decodeBase64URL(v->get_ref<const std::string&>()));
  return {};
}

}  // namespace base::json
