// JSON benchmark, run by hand (never by ./test): reads a 2 MiB envelope whose data has
// 190,000 members and one of the same size whose data has a single long member, and
// prints both times and their ratio. Reading time should follow the size of the text,
// not the number of members. Times are processor time of this process (best of ROUNDS),
// which other work on a shared machine does not inflate as it does wall time.
//
//   json_bench [ROUNDS]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"

namespace {

constexpr size_t kSize = 2 * 1024 * 1024;
constexpr size_t kMembers = 190000;

// Pads the envelope to exactly kSize bytes with a last text member.
std::string finish(std::string text) {
  const std::string tail = R"(,"pad":"")";
  const std::string close = "}}";
  if (text.size() + tail.size() + close.size() > kSize) {
    std::fprintf(stderr, "envelope too large: %zu\n", text.size());
    std::exit(1);
  }
  text += R"(,"pad":")";
  text.append(kSize - text.size() - 1 - close.size(), 'p');
  text += '"';
  text += close;
  return text;
}

std::string manyMembers() {
  std::string text = R"({"code":0,"data":{)";
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t i = 0; i < kMembers; ++i) {
    if (i > 0) text += ',';
    text += '"';
    size_t n = i;
    for (int k = 0; k < 5; ++k) {
      text += digits[n % 36];
      n /= 36;
    }
    text += R"(":0)";
  }
  return finish(std::move(text));
}

std::string oneMember() { return finish(R"({"code":0,"data":{"m":0)"); }

double secondsToParse(const std::string& text, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const std::clock_t start = std::clock();
    auto v = base::json::parseFirst(text, kSize);
    const double s = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (!v || !base::json::member(*v, "data")) {
      std::fprintf(stderr, "not read: %s\n", v ? "no data" : v.error().text().c_str());
      std::exit(1);
    }
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string many = manyMembers(), one = oneMember();
  const double tMany = secondsToParse(many, rounds), tOne = secondsToParse(one, rounds);
  std::printf("%-28s %10s %12s\n", "envelope", "bytes", "best_ms");
  std::printf("%-28s %10zu %12.2f\n", "190,000 members", many.size(), tMany * 1e3);
  std::printf("%-28s %10zu %12.2f\n", "one member", one.size(), tOne * 1e3);
  std::printf("ratio=%.2f\n", tMany / tOne);
  return 0;
}
