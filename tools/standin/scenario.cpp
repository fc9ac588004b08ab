/*
 * Builds the default world as one JSON document and brings a patched document back to a shape the
 * service can read. completeScenario() first fills gaps from defaultScenario(), then checks types
 * and ranges, stopping at the first fault with its text in err. It edits the document in place, so
 * after a failure the caller holds a partly filled one and must have kept its own copy of the old.
 * keyIdText() and keyRow() turn a key entry into its text id and its public row.
 */
#include "scenario.h"

#include <initializer_list>

namespace standin {

using json = nlohmann::json;

json defaultScenario() {
  // The secret is a fixed prefix plus the id, the same rule completeScenario() applies to a key
  // that has none, so both ways give the same secret for the same id.
  auto key = [](const char* id, const char* name, const char* group, const char* platform,
                const char* status, bool selectable) {
    return json{{"id", id},
                {"name", name},
                {"preview", std::string("sk-kst-…") + id},
                {"group", group},
                {"platform", platform},
                {"status", status},
                {"selectable", selectable},
                {"secret", std::string("sk-kestrune-test-") + id}};
  };
  // A null here marks an optional member. completeScenario() does not copy such nulls into a
  // section that already exists, so readers must expect the member to be null or absent. The empty
  // list is written json::array() because an empty brace pair would become null, not an array.
  return json{
      {"account", {{"name", "demo@kestrune.test"}, {"password", "kestrune-demo"}, {"phone", "allowed"}}},
      {"keys",
       {key("101", "Codex 日常", "codex", "openai", "active", true),
        key("102", "Claude 备用", "claude", "anthropic", "active", true),
        key("103", "已停用的 Key", "codex", "openai", "disabled", false)}},
      {"models",
       {"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.3-codex-spark", "text-embedding-3-large",
        "gpt-realtime"}},
      {"auth",
       {{"expires_in", 300},
        {"interval", 3},
        {"enforce_interval", true},
        {"slow_down_polls", 0},
        {"auto_approve_after_polls", nullptr},
        {"auto_refuse_after_polls", nullptr},
        {"token_ttl", 600},
        {"start_patch", nullptr},
        {"exchange_patch", nullptr}}},
      {"phone", {{"max_failures", 5}}},
      {"channel",
       {{"version", nullptr},
        {"published_at", nullptr},
        {"published_offset", -60},
        {"schema", 1},
        {"assets_patch", nullptr},
        {"payload", nullptr},
        {"corrupt_signature", false}}},
      {"feed",
       {{"addresses", json::array()},
        {"version", 1},
        {"issued_offset", 0},
        {"lifetime", 300},
        {"payload", nullptr},
        {"corrupt_signature", false}}},
      // Seconds the service's clock (its Date header) is ahead of the machine's.
      {"clock", {{"offset", 0}}},
  };
}

// A string id is returned without quotes and anything else as its JSON text, so the number 101 and
// the string "101" both give 101. A key without an id gives the text null.
std::string keyIdText(const json& key) {
  const json& id = key.contains("id") ? key["id"] : json();
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// Works on a copy, so the scenario keeps the removed members. Erasing an absent member does
// nothing, and members a test added itself stay in the row.
json keyRow(const json& key) {
  json row = key;
  for (const char* own : {"secret", "models", "models_status"}) row.erase(own);
  return row;
}

namespace {

// Holds a reference to the caller's err, and fail() returns false, so a check can set the text and
// leave in one return statement.
struct Checker {
  std::string& err;

  bool fail(const std::string& what) {
    err = what;
    return false;
  }
  // Present members must have the type; null counts as absent for nullable ones.
  bool type(const json& obj, const char* section, const char* key, json::value_t want,
            bool nullable = false) {
    if (!obj.contains(key)) return true;
    const json& v = obj[key];
    if (nullable && v.is_null()) return true;
    // The JSON library stores a parsed non-negative integer as number_unsigned, so 300 from a
    // patch would not equal number_integer. is_number_integer() accepts both kinds but still
    // rejects 300.0.
    bool ok = v.type() == want ||
              (want == json::value_t::number_integer && v.is_number_integer());
    if (!ok) return fail(std::string(section) + "." + key + " has the wrong type");
    return true;
  }
  // Call type() on the member first: get<int64_t>() throws on a string. Null and absent pass, as
  // they do for a nullable member there.
  bool atLeast(const json& obj, const char* section, const char* key, int64_t min) {
    if (!obj.contains(key) || obj[key].is_null()) return true;
    if (obj[key].get<int64_t>() < min)
      return fail(std::string(section) + "." + key + " must be at least " + std::to_string(min));
    return true;
  }
};

}  // namespace

bool completeScenario(json& s, std::string& err) {
  if (!s.is_object()) {
    err = "the scenario is a JSON object";
    return false;
  }
  const json defaults = defaultScenario();
  // Filling goes one level deep: a missing or null section is taken whole, and an existing object
  // gets only its absent members. A member explicitly set to null is kept, and then fails below
  // unless it is nullable. Sections and members the defaults do not know are left alone.
  for (const auto& [section, value] : defaults.items()) {
    if (!s.contains(section) || s[section].is_null()) {
      s[section] = value;
      continue;
    }
    if (value.is_object()) {
      if (!s[section].is_object()) {
        err = section + " must be an object";
        return false;
      }
      for (const auto& [key, v] : value.items())
        if (!s[section].contains(key) && !v.is_null()) s[section][key] = v;
    } else if (s[section].type() != value.type()) {
      // This branch covers the arrays, keys and models. They are never merged with the defaults: a
      // list given by a patch stands as it is, even when empty.
      err = section + " has the wrong type";
      return false;
    }
  }

  using T = json::value_t;
  Checker c{err};
  const json& a = s["account"];
  if (!c.type(a, "account", "name", T::string) || !c.type(a, "account", "password", T::string) ||
      !c.type(a, "account", "phone", T::string))
    return false;
  // operator[] on a const object requires the member to exist. The filling above guarantees that
  // for each member with a non-null default.
  if (a["phone"] != "allowed" && a["phone"] != "blocked")
    return c.fail("account.phone is \"allowed\" or \"blocked\"");

  for (json& k : s["keys"]) {
    if (!k.is_object() || !k.contains("id")) return c.fail("every key is an object with an \"id\"");
    if (!c.type(k, "key", "secret", T::string) || !c.type(k, "key", "models", T::array) ||
        !c.type(k, "key", "models_status", T::number_integer))
      return false;
    // Comes after the type check, so a secret of the wrong type is reported and not replaced.
    if (!k.contains("secret")) k["secret"] = "sk-kestrune-test-" + keyIdText(k);
    if (k.contains("models"))
      for (const json& m : k["models"])
        if (!m.is_string()) return c.fail("key.models holds model ids (strings)");
  }
  for (const json& m : s["models"])
    if (!m.is_string()) return c.fail("models holds model ids (strings)");

  const json& au = s["auth"];
  for (const char* k : {"expires_in", "interval", "slow_down_polls", "token_ttl"})
    if (!c.type(au, "auth", k, T::number_integer)) return false;
  // Zero is allowed and means the first exchange already decides; null or absent switches the
  // automatic decision off.
  for (const char* k : {"auto_approve_after_polls", "auto_refuse_after_polls"})
    if (!c.type(au, "auth", k, T::number_integer, true) || !c.atLeast(au, "auth", k, 0)) return false;
  for (const char* k : {"start_patch", "exchange_patch"})
    if (!c.type(au, "auth", k, T::object, true)) return false;
  // expires_in and interval have no lower bound here because authStart() and authExchange() raise
  // negative values to zero. token_ttl is not raised there, so it must be at least 1.
  if (!c.type(au, "auth", "enforce_interval", T::boolean) ||
      !c.atLeast(au, "auth", "slow_down_polls", 0) || !c.atLeast(au, "auth", "token_ttl", 1))
    return false;

  if (!c.type(s["phone"], "phone", "max_failures", T::number_integer) ||
      !c.atLeast(s["phone"], "phone", "max_failures", 1))
    return false;

  const json& ch = s["channel"];
  if (!c.type(ch, "channel", "version", T::string, true) ||
      !c.type(ch, "channel", "published_at", T::number_integer, true) ||
      !c.type(ch, "channel", "published_offset", T::number_integer) ||
      !c.type(ch, "channel", "schema", T::number_integer) ||
      !c.type(ch, "channel", "assets_patch", T::object, true) ||
      !c.type(ch, "channel", "payload", T::string, true) ||
      !c.type(ch, "channel", "corrupt_signature", T::boolean))
    return false;

  const json& f = s["feed"];
  if (!c.type(f, "feed", "addresses", T::array) || !c.type(f, "feed", "version", T::number_integer) ||
      !c.type(f, "feed", "issued_offset", T::number_integer) ||
      !c.type(f, "feed", "lifetime", T::number_integer) ||
      !c.type(f, "feed", "payload", T::string, true) ||
      !c.type(f, "feed", "corrupt_signature", T::boolean))
    return false;
  for (const json& addr : f["addresses"])
    if (!addr.is_string()) return c.fail("feed.addresses holds address texts");
  return c.type(s["clock"], "clock", "offset", T::number_integer);
}

}  // namespace standin
