/*
 * Builds the error once, so its identity stays comparable across calls.
 */
#include "base/canceled.h"

namespace base {

const Error& errCanceled() {
  static const Error e = Error::make("已取消，未完成本次配置");
  return e;
}

}  // namespace base
