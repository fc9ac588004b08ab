// Result<T> is the return type of every operation that can fail.
#pragma once

#include <expected>
#include <utility>

#include "base/error.h"

namespace base {

// Results are [[nodiscard]]: dropping one without a look is always a mistake, and a
// deliberate "don't care" is written (void)call().
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error::make(std::move(text)));
}

}  // namespace base

// Evaluates a Result; on error returns that error unchanged from the calling function,
// otherwise yields the value (nothing for Status).
#define TRY(...)                                                         \
  ({                                                                     \
    auto&& try_result_ = (__VA_ARGS__);                                  \
    if (!try_result_) return ::base::fail(std::move(try_result_).error()); \
    std::move(try_result_).value();                                      \
  })
