#pragma once

#include "base/error.h"

namespace base {

// The single cancellation error of the program: whoever sees the user cancel returns this
// very value, and callers recognise it with Error::is.
const Error& errCanceled();

}  // namespace base
