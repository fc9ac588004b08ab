// A fuzz target: a function of arbitrary input bytes that must not crash, hang, leak or
// break the property it checks. Each target is built two ways:
//   - as a libFuzzer program of its own (the fuzz preset, scripts/fuzz), where
//     KCS_LIBFUZZER is defined and the target is the program's LLVMFuzzerTestOneInput;
//   - into the unit tests, which replay every saved input of tests/fuzz/corpus through
//     every target, natively under the sanitizers and under Wine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

inline std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> all;
  return all;
}

struct Register {
  Register(const char* name, Target t) { targets()[name] = t; }
};

// A broken property ends the process, so that libFuzzer keeps the input and the replay
// reports it.
[[noreturn]] inline void fail(const char* target, const char* what) {
  std::fprintf(stderr, "fuzz target %s: %s\n", target, what);
  std::abort();
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first N lines of the input (split at '\n'); lines past its end are empty.
template <size_t N>
std::array<std::string, N> lines(const uint8_t* data, size_t size) {
  std::array<std::string, N> out;
  const std::string_view in = text(data, size);
  size_t i = 0;
  for (std::string& l : out) {
    if (i > in.size()) break;
    size_t j = in.find('\n', i);
    if (j == std::string_view::npos) j = in.size();
    l.assign(in.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace fuzz

#ifdef KCS_LIBFUZZER
#define KCS_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define KCS_FUZZ_TARGET(name)                                                      \
  static int fuzz_target_##name(const uint8_t* data, size_t size);                 \
  [[maybe_unused]] static const ::fuzz::Register fuzz_register_##name(#name, fuzz_target_##name); \
  static int fuzz_target_##name(const uint8_t* data, size_t size)
#endif
