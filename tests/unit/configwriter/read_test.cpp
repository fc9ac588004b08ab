// Reading config.toml as Codex reads it: TOML 1.1, refusals that say where, odd bytes that
// must be refused without undefined behaviour, and nesting that must be refused before
// anything recursive sees it.
#include <gtest/gtest.h>

#include <string>

#include "configwriter/engine.h"
#include "support/config_tree.h"

namespace {

using configwriter::Tree;
using testing_support::mustParse;
using testing_support::treeDifference;

std::string refusal(std::string_view file) {
  auto t = configwriter::parseConfig(file);
  return t ? std::string("(accepted)") : t.error().text();
}

std::string dotted(size_t parts) {
  std::string key;
  for (size_t i = 0; i < parts; ++i) key += i == 0 ? "a" : ".a";
  return key;
}

using testing_support::written;

TEST(ConfigRead, Toml11AsCodexReadsIt) {
  struct Case {
    const char* file;
    const char* same_as;  // the same tree in TOML 1.0
  };
  const Case cases[] = {
      // An MCP server's env as people write it: one variable a line, a trailing comma.
      {"[mcp_servers.docs]\ncommand = 'npx'\nenv = {\n  DEBUG = \"1\",\n  NODE_OPTIONS = \"--max-old-space-size=4096\",\n}\n",
       "[mcp_servers.docs]\ncommand = 'npx'\nenv = { DEBUG = '1', NODE_OPTIONS = '--max-old-space-size=4096' }\n"},
      {"t = { a = 1, }\n", "t = { a = 1 }\n"},
      {"t = {\n  # why\n  a = 1, # one\n  b = [\n    2,\n  ],\n}\n", "t = { a = 1, b = [2] }\n"},
      {"t = {\n}\n", "t = {}\n"},
      {"t = { a = 1\n  , b = 2 }\n", "t = { a = 1, b = 2 }\n"},
      {"s = \"\\e[1m\"\n", "s = \"\\u001B[1m\"\n"},
      {"s = \"\\x41\\xe9\\xFF\\x00\"\n", "s = \"A\\u00E9\\u00FF\\u0000\"\n"},
      {"s = \"\"\"\\x41\\e\"\"\"\n", "s = \"A\\u001B\"\n"},
      {"t = 07:32\n", "t = 07:32:00\n"},
      {"t = 07:32 # morning\n", "t = 07:32:00\n"},
      {"t = [07:32, 23:59]\n", "t = [07:32:00, 23:59:00]\n"},
      {"t = { at = 07:32 }\n", "t = { at = 07:32:00 }\n"},
      {"t = 1979-05-27T07:32\n", "t = 1979-05-27T07:32:00\n"},
      {"t = 1979-05-27 07:32\n", "t = 1979-05-27T07:32:00\n"},
      {"t = 1979-05-27T07:32Z\n", "t = 1979-05-27T07:32:00Z\n"},
      {"t = 1979-05-27T07:32+08:00\n", "t = 1979-05-27T07:32:00+08:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Tree t = mustParse(c.file);
    EXPECT_EQ(treeDifference(t.root, mustParse(c.same_as).root), "");
    // And it is written as TOML 1.0, which every reader takes.
    EXPECT_EQ(treeDifference(t.root, mustParse(written(t)).root), "");
  }
}

TEST(ConfigRead, RefusalsSayWhere) {
  struct Case {
    std::string file;
    size_t line, column;
  };
  const Case cases[] = {
      {"model = \n", 1, 9},
      {"[a]\nx = 1\n[a]\n", 3, 1},                 // a table defined twice
      {"k = 1\nk = 2\n", 2, 5},                     // a key defined twice
      {"x = \"unterminated\n", 1, 18},
      {"key = 'a' 'b'\n", 1, 11},
      {"\xEF\xBB\xBFmodel = 'o3'\n[model_providers\n", 2, 17},
      {"ok = 1\r\nbad = \"\xFF\"\r\n", 2, 7},      // not UTF-8
      {"bad = \"\xC3\"\n", 1, 7},
      {"x = 'a'  # \x01 in a comment\n", 1, 12},  // a control character
      {"k+p = 1\n", 1, 2},                          // not TOML 1.1, nor for Codex
      {"\xE9\x94\xAE = 1\n", 1, 1},                 // a bare key of Chinese letters
      {"h = 0x1.8p1\n", 1, 5},                      // hexadecimal float
      {"t = { , }\n", 1, 7},
      {"t = { a = 1,, }\n", 1, 13},
      {"t = 07:3\n", 1, 9},
      {"t = 07:32.5\n", 1, 10},                     // a fraction needs seconds
      {"s = \"\\x4\"\n", 1, 9},
      {"s = \"\\u00e\"\n", 1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(refusal(c.file), configwriter::badTomlMessage(c.line, c.column));
  }
  EXPECT_EQ(configwriter::badTomlMessage(12, 3), "原 config.toml 格式有误（第 12 行第 3 列）；已停止，原文件保持不变");
}

// Bytes on which the packaged toml++ reached unreachable code or a false assertion: built
// with the sanitizers, these end the test run unless the headers are fixed.
TEST(ConfigRead, OddBytesAreRefusedCleanly) {
  struct Case {
    std::string file;
    size_t line, column;
  };
  const Case cases[] = {
      {"\xEF\xBB\x9F", 1, 1},                       // U+FEDF: near, but not, a byte-order mark
      {"a\xC3\xA9", 1, 2},                          // U+00E9 after a key
      {"\xE3\x80\x81 = 1\n", 1, 1},                 // U+3001
      {"x = 1\n\xEF\xB9\x80\n", 2, 1},              // U+FE40
      {std::string("[\0", 2), 1, 2},
      {std::string("[[\0]]\n", 6), 1, 3},
      {std::string("[a.\0]\n", 6), 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    EXPECT_EQ(refusal(c.file), configwriter::badTomlMessage(c.line, c.column));
  }
}

TEST(ConfigRead, NestingIsRefusedBeforeTheParserWithWhere) {
  const std::string deep = dotted(20000);
  struct Case {
    const char* what;
    std::string file;
    size_t line, column;
  };
  const Case cases[] = {
      {"dotted key of 20,000 parts", "model = 'o3'\n" + deep + " = 1\n", 2, 2001},
      {"table header of 20,000 parts", "[" + deep + "]\n", 1, 2002},
      {"array of tables", "[[" + deep + "]]\n", 1, 2003},
      {"array of tables one level too deep", "x = 1\n[[" + dotted(1000) + "]]\n", 2, 1},
      {"dotted key in an inline table", "x = {" + deep + " = 1}\n", 1, 2004},
      {"100,000 parts", dotted(100000) + " = 1\n", 1, 2001},
      {"100,000 arrays", "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n", 1, 1004},
      {"inline tables", "x = " + [] {
         std::string s;
         for (int i = 0; i < 1200; ++i) s += "{a = ";
         return s + "1" + std::string(1200, '}');
       }(),
       1, 5001},
      {"header and key together", "[" + dotted(400) + "]\n" + dotted(601) + " = 1\n", 2, 1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.file), configwriter::tooDeepMessage(c.line, c.column));
  }
  EXPECT_EQ(configwriter::tooDeepMessage(2, 5),
            "原 config.toml 的键、表或值嵌套超过 1000 层（第 2 行第 5 列）；已停止，原文件保持不变");
}

TEST(ConfigRead, NestingUpToTheLimitIsReadAndWritten) {
  // Arrays of tables, each inside the last: twice as many levels in the tree as the scan
  // counts, the most a file that passes can have.
  std::string chain;
  for (size_t parts = 1; parts < 1000; ++parts) chain += "[[" + dotted(parts) + "]]\n";
  const std::string files[] = {
      dotted(1000) + " = 1\n",
      "[" + dotted(999) + "]\nk = 1\n",
      "[" + dotted(1000) + "]\n",
      "[" + dotted(250) + "]\n" + dotted(749) + " = [1]\n",
      "x = " + std::string(255, '[') + std::string(255, ']') + "\n",
      chain,
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 40));
    const Tree t = mustParse(file);
    const std::string out = written(t);
    EXPECT_EQ(treeDifference(t.root, mustParse(out).root), "");
  }
  EXPECT_NE(refusal(dotted(1001) + " = 1\n"), "(accepted)");
  EXPECT_NE(refusal("[" + dotted(1001) + "]\n"), "(accepted)");
  EXPECT_NE(refusal("[" + dotted(999) + "]\na.b = 1\n"), "(accepted)");
}

TEST(ConfigToml, TheWriterStopsWhereNoFileThatPassedCanReach) {
  for (const size_t depth : {configwriter::kMaxTreeDepth, configwriter::kMaxTreeDepth + 1}) {
    SCOPED_TRACE(depth);
    Tree t;
    toml::table* at = &t.root;
    for (size_t level = 1; level < depth; ++level)
      at = at->insert_or_assign("a", toml::table{}).first->second.as_table();
    at->insert_or_assign("a", 1);
    EXPECT_EQ(configwriter::writeToml(t).has_value(), depth == configwriter::kMaxTreeDepth);
  }
}

// Text that only looks nested: brackets, dots and quotes inside strings and comments, and
// many values side by side, are not levels.
TEST(ConfigRead, WhatIsNotNestingIsNotCounted) {
  std::string floats = "f = [";
  for (int i = 0; i < 3000; ++i) floats += "1.5, ";
  floats += "]\n";
  std::string pairs = "t = {";
  for (int i = 0; i < 3000; ++i) pairs += (i ? ", k" : "k") + std::to_string(i) + " = 1.0";
  pairs += "}\n";
  std::string tables;
  for (int i = 0; i < 3000; ++i) tables += "[t" + std::to_string(i) + ".a.b]\nx = 1\n[[arr]]\ny = 2\n";
  const std::string many(3000, '[');
  const std::string files[] = {
      floats,
      pairs,
      tables,
      "s = \"" + many + "\"\n",
      "s = '" + many + "'\n",
      "s = \"\"\"\n" + many + "\n\"\"\"\n",
      "s = '''\n'' " + many + "\n'''\n",
      "s = \"\\\"" + many + "\"\n",
      "s = \"\"\"a\"\"\"\"\"\nt = '''b'''''\n" + std::string("u = 1\n"),
      "# " + many + "\nk = 1 # " + many + "\n",
      "\"" + dotted(3000) + "\" = 1\n",
      "['" + dotted(3000) + "']\n",
      "d = 1979-05-27 07:32:00\ne = [1979-05-27 07:32:00, 1979-05-28 08:00:00]\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 60));
    EXPECT_EQ(configwriter::nestingExceeded(file), std::string_view::npos);
    (void)mustParse(file);
  }
}

}  // namespace
