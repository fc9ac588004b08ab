// A response body that hands out a fixed text, as much as each read asks for.
#pragma once

#include <string>

#include "edgeclient/http.h"

namespace testing_support {

class WholeBody final : public edgeclient::http::Reader {
 public:
  explicit WholeBody(std::string body) : body_(std::move(body)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    size_t k = body_.copy(buf, n, off_);
    off_ += k;
    return k;
  }

 private:
  std::string body_;
  size_t off_ = 0;
};

}  // namespace testing_support
