// Comparing configuration trees for the config writer's tests: the same keys, the same
// TOML kinds and values, and the same written form (inline table or section, array of
// tables or array of inline tables).
#pragma once

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "configwriter/engine.h"

namespace testing_support {

// The tree as the config writer writes it (a failure fails the test and gives "").
inline std::string written(const configwriter::Tree& t) {
  auto out = configwriter::writeToml(t);
  EXPECT_TRUE(out) << out.error().text();
  return out.value_or("");
}

inline std::string kindName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return n.as_table()->is_inline() ? "inline table" : "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time:
      return n.as_date_time()->get().offset ? "offset date-time" : "local date-time";
    default: return "none";
  }
}

// The first difference between a and b, as "path: what", or "" when they are the same.
// Keys listed in skip (top-level dotted paths) are left out on both sides.
inline std::string treeDifference(const toml::node& a, const toml::node& b, const std::string& path = "",
                                  const std::set<std::string>& skip = {}) {
  const std::string where = path.empty() ? "(document)" : path;
  if (kindName(a) != kindName(b)) return where + ": " + kindName(a) + " became " + kindName(b);
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      std::set<std::string> keys;
      for (auto&& [k, v] : ta) keys.insert(std::string(k.str()));
      for (auto&& [k, v] : tb) keys.insert(std::string(k.str()));
      for (const std::string& k : keys) {
        const std::string child = path.empty() ? k : path + "." + k;
        if (skip.count(child)) continue;
        const toml::node* va = ta.get(k);
        const toml::node* vb = tb.get(k);
        if (!va) return child + ": added";
        if (!vb) return child + ": lost";
        if (std::string d = treeDifference(*va, *vb, child, skip); !d.empty()) return d;
      }
      return "";
    }
    case toml::node_type::array: {
      const toml::array& aa = *a.as_array();
      const toml::array& ab = *b.as_array();
      if (aa.size() != ab.size()) return where + ": array of " + std::to_string(aa.size()) + " became " +
                                        std::to_string(ab.size());
      for (size_t i = 0; i < aa.size(); ++i) {
        if (std::string d = treeDifference(aa[i], ab[i], path + "[" + std::to_string(i) + "]", skip); !d.empty())
          return d;
      }
      return "";
    }
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get() ? "" : where + ": text changed";
    case toml::node_type::integer: {
      if (a.as_integer()->get() != b.as_integer()->get()) return where + ": integer changed";
      // Hexadecimal, octal or binary as it was written.
      const auto base = toml::value_flags::format_as_hexadecimal;
      return (a.as_integer()->flags() & base) == (b.as_integer()->flags() & base) ? "" : where + ": base changed";
    }
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      // Any NaN equals any NaN of the same sign; otherwise bit for bit (so -0.0 is not 0.0).
      const bool same = (std::isnan(x) && std::isnan(y) && std::signbit(x) == std::signbit(y)) ||
                        std::memcmp(&x, &y, sizeof x) == 0;
      return same ? "" : where + ": float changed";
    }
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get() ? "" : where + ": boolean changed";
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get() ? "" : where + ": date changed";
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get() ? "" : where + ": time changed";
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get() ? "" : where + ": date-time changed";
    default:
      return where + ": unexpected node";
  }
}

// Parses TOML text that the test expects to be valid.
inline configwriter::Tree mustParse(std::string_view text) {
  auto t = configwriter::parseConfig(text);
  if (!t) {
    ADD_FAILURE() << "not valid TOML: " << (t.error().cause() ? t.error().cause()->text() : t.error().text()) << "\n"
                  << text;
  }
  return t ? std::move(*t) : configwriter::Tree{};
}

}  // namespace testing_support
