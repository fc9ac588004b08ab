#include "base/json.h"

#include <sodium.h>

#include <sstream>

namespace base::json {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error typeError(const Value& v, std::string_view name, std::string_view want) {
  return Error::make("json: cannot read " + std::string(kindName(v)) + " into field \"" + std::string(name) +
                     "\" of type " + std::string(want));
}

Result<std::vector<uint8_t>> decode(std::string_view text, int variant, const char* ignore) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end, variant) != 0 ||
      end != text.data() + text.size())
    return fail("illegal base64 data");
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
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

Result<Value> parseFirst(std::string_view text, size_t limit) {
  if (text.size() > limit) text = text.substr(0, limit);
  // The stream form of the parser stops after the first complete value.
  std::istringstream in{std::string(text)};
  Value v;
  try {
    in >> v;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
  return v;
}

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
  if (!v->is_string()) return fail(typeError(*v, name, "string"));
  out = v->get<std::string>();
  return {};
}

Status read(const Value& obj, std::string_view name, int64_t& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  // is_number_integer() also holds for unsigned values, so those are looked at first.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return fail(typeError(*v, name, "int64"));
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return fail(typeError(*v, name, "int64"));
}

Status read(const Value& obj, std::string_view name, bool& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return fail(typeError(*v, name, "bool"));
  out = v->get<bool>();
  return {};
}

Status read(const Value& obj, std::string_view name, Value& out) {
  const Value* v = member(obj, name);
  if (!v) return {};
  out = *v;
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
  if (!v->is_string()) return fail(typeError(*v, name, "[]byte"));
  out = TRY(decodeBase64(v->get_ref<const std::string&>()));
  return {};
}

Status readBase64URL(const Value& obj, std::string_view name, std::vector<uint8_t>& out) {
  const Value* v = member(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(*v, name, "[]byte"));
  out = TRY(decodeBase64URL(v->get_ref<const std::string&>()));
  return {};
}

}  // namespace base::json
