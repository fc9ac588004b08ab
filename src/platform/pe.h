// The few fields of a Portable Executable header that decide whether a file can run as a
// console program. Portable: it reads through a callback, so the same code serves real
// files and the tests that feed it damaged headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"

namespace platform::pe {

enum class Kind { kPE32, kPE32Plus };

inline constexpr uint16_t kSubsystemGui = 2;
inline constexpr uint16_t kSubsystemConsole = 3;

struct Header {
  Kind kind = Kind::kPE32;
  uint16_t subsystem = 0;
};

// Reads up to n bytes at offset into buf; returns how many were read (fewer only at the
// end of the file).
using ReadAt = std::function<base::Result<size_t>(uint64_t offset, uint8_t* buf, size_t n)>;

// Parses the DOS header, the PE signature and the optional header of a file of the given
// size. Every offset is checked against the size before it is read, so a damaged or
// hostile file gives an error, never a read outside it.
base::Result<Header> parse(uint64_t size, const ReadAt& read_at);

// The same over bytes in memory.
base::Result<Header> parse(std::span<const uint8_t> bytes);

}  // namespace platform::pe
