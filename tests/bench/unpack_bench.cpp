// Times one unpacking by this program's own code, for tests/bench/unpack-bench, which
// sets it beside tar and unzip on the same packages.
//
//   unpack_bench tar PACKAGE.tar.gz DESTINATION     (unpack)
//   unpack_bench msix PACKAGE.msix DESTINATION      (unpackWindowsCLI)
//
// Prints the seconds the call took; the destination must exist and be empty.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "runtime/unpack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: unpack_bench tar|msix PACKAGE DESTINATION\n");
    return 2;
  }
  std::string_view kind = argv[1];
  auto start = std::chrono::steady_clock::now();
  base::Status done = kind == "tar" ? setup::unpack(argv[2], argv[3]) : setup::unpackWindowsCLI(argv[2], argv[3]);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!done) {
    std::fprintf(stderr, "unpack_bench: %s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("%.4f\n", took.count());
  return 0;
}
