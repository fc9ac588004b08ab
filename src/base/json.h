// The one way this program reads JSON from outside: nothing throws, only the first value
// within a byte limit counts, member names match without regard to ASCII letter case
// (the last matching member of an object wins, as the services' own decoders do), and
// every typed read is strict: a member of the wrong kind is an error, a missing or null
// member leaves the target as it was.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base::json {

// Keeps members in document order, so "the last one wins" means what it says.
using Value = nlohmann::ordered_json;

// Parses the first JSON value in text, reading no more than limit bytes of it; whatever
// follows the value is ignored. A value cut off by the limit is an error.
Result<Value> parseFirst(std::string_view text, size_t limit);

// The member of obj whose name equals name ignoring ASCII case (the last such member);
// nothing when obj is not an object or has none.
const Value* member(const Value& obj, std::string_view name);

// Strict typed reads of one member. Missing or null: out unchanged, no error.
Status read(const Value& obj, std::string_view name, std::string& out);
Status read(const Value& obj, std::string_view name, int64_t& out);
Status read(const Value& obj, std::string_view name, bool& out);
// The member kept as it is (any kind), for reading later.
Status read(const Value& obj, std::string_view name, Value& out);

// Byte fields: standard base64 with padding (line breaks ignored), and unpadded
// URL-safe base64 (no other characters allowed).
Status readBase64(const Value& obj, std::string_view name, std::vector<uint8_t>& out);
Status readBase64URL(const Value& obj, std::string_view name, std::vector<uint8_t>& out);

// Decoders for the two base64 forms, strict about unused bits.
Result<std::vector<uint8_t>> decodeBase64(std::string_view text);
Result<std::vector<uint8_t>> decodeBase64URL(std::string_view text);
std::string encodeBase64(const uint8_t* data, size_t n);
std::string encodeBase64URL(const uint8_t* data, size_t n);

// A short English name of a value's kind ("string", "number", "object", ...).
std::string_view kindName(const Value& v);

}  // namespace base::json
