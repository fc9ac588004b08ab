// The one way this program reads JSON from outside: nothing throws, only the first value
// within a byte limit counts, member names match without regard to ASCII letter case
// (the last matching member of an object wins, as the services' own decoders do), and
// every typed read is strict: a member of the wrong kind is an error, a missing or null
// member leaves the target as it was.
//
// Reading takes time linear in the text whatever its shape, and values nested deeper
// than kMaxDepth are refused, so no answer can exhaust the stack of the code that walks,
// copies or frees what was read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace base::json {

// Keeps members in the order they were first seen. A parsed object holds one member per
// name ignoring ASCII case: a later member of the same name replaces the earlier one's
// value (and spelling) in its place, so "the last one wins" however the value is read.
using Value = nlohmann::ordered_json;

// Arrays and objects inside one another deeper than this are not read.
inline constexpr size_t kMaxDepth = 64;

// Parses the first JSON value in text, reading no more than limit bytes of it; whatever
// follows the value is ignored. A value cut off by the limit is an error. With a context,
// the parse stops with the context's error once it ends.
Result<Value> parseFirst(std::string_view text, size_t limit);
Result<Value> parseFirst(std::string_view text, size_t limit, const Context& ctx);

// Parses text that must be one JSON value with nothing but white space after it.
Result<Value> parseWhole(std::string_view text);

// The member of obj whose name equals name ignoring ASCII case (the last such member);
// nothing when obj is not an object or has none.
const Value* member(const Value& obj, std::string_view name);

// Strict typed reads of one member. Missing or null: out unchanged, no error.
Status read(const Value& obj, std::string_view name, std::string& out);
Status read(const Value& obj, std::string_view name, int64_t& out);
Status read(const Value& obj, std::string_view name, bool& out);
// Members of other kinds are read in place through member(): never copied, since a copy
// of an outside value costs as much as the value.

// A byte field: standard base64 with padding (line breaks ignored).
Status readBase64(const Value& obj, std::string_view name, std::vector<uint8_t>& out);

// Decoders for the two base64 forms, strict about unused bits; any byte outside the
// form's alphabet (and, for the standard form, line breaks) is an error.
Result<std::vector<uint8_t>> decodeBase64(std::string_view text);
Result<std::vector<uint8_t>> decodeBase64URL(std::string_view text);
std::string encodeBase64(const uint8_t* data, size_t n);
std::string encodeBase64URL(const uint8_t* data, size_t n);

// How many members or items each object and array of the first value in text holds, in
// the order they open, as reading reserves room for them (exposed for tests).
std::vector<uint32_t> countItems(std::string_view text);

// The name of a value's kind as the messages give it ("字符串", "数字", "对象", ...).
std::string_view kindName(const Value& v);

// The error for a value of the wrong kind: what (a caption such as "Key 列表") should be
// want (a kind such as "对象") and is the kind of v.
Error wrongKind(const Value& v, std::string_view what, std::string_view want);

}  // namespace base::json
