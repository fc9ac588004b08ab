// The host build runs no console program; the handler is only ever exercised through its
// policy, and installing it changes nothing.
#include <unistd.h>

#include "platform/interrupt.h"

namespace platform {
namespace detail {

base::Status setSystemHandler(bool) { return {}; }

}  // namespace detail

void exitNow(int status) { ::_exit(status); }

}  // namespace platform
