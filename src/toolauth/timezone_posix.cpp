// Off Windows there is no registry to ask; the host build's tests give clientTimeZone
// their own system zone.
#include "toolauth/timezone.h"

namespace toolauth {

std::optional<std::string> timeZoneKeyName() { return std::nullopt; }

}  // namespace toolauth
