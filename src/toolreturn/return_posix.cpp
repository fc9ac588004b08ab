// Outside Windows there is no URL-scheme registry and no window to return to: the scheme
// stays unregistered, so the sign-in page offers no way back.
#include "toolreturn/toolreturn.h"

namespace toolreturn {

Registration Register() {
  return Registration{false, [] { return base::Status{}; }};
}

base::Status Open() { return base::fail("返回部署工具只在 Windows 上可用"); }

}  // namespace toolreturn
