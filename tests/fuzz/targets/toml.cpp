// A user's config.toml through read, merge and write: any bytes are read or refused with
// a message, never crash; what is read writes out as TOML that reads back to the same
// tree, and writing that again gives the same text.
#include "configwriter/engine.h"
#include "configwriter/tree.h"
#include "fuzz/fuzz_target.h"

KCS_FUZZ_TARGET(toml) {
  auto tree = configwriter::parseConfig(fuzz::text(data, size));
  if (!tree) return 0;
  auto text = configwriter::writeToml(*tree);
  if (!text) return 0;  // text that is not UTF-8 is refused, not written
  auto back = configwriter::parseConfig(*text);
  if (!back) fuzz::fail("toml", "the written file does not read back");
  // NaN equals nothing, itself included: a tree holding one cannot compare equal.
  const bool hasNan = text->find("nan") != std::string::npos;
  if (!hasNan && !(back->root == tree->root)) fuzz::fail("toml", "the written file reads back as another tree");
  auto again = configwriter::writeToml(*back);
  if (!again || *again != *text) fuzz::fail("toml", "writing the same tree twice gives two texts");
  // The line the tool owns goes in over whatever the file held.
  configwriter::merge(*back, "https://api.kestrune.test", "sk-fuzz", "gpt-5-codex");
  (void)configwriter::writeToml(*back);
  return 0;
}
