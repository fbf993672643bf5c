#include <ctime>

#include "base/localzone.h"

namespace kestrovan::base {

// The C runtime has no tm_gmtoff: the offset is local time minus UTC read
// back as if both were UTC.
int32_t LocalOffset(int64_t unix_seconds) {
  __time64_t t = unix_seconds;
  struct tm local {
  }, utc{};
  if (_localtime64_s(&local, &t) != 0 || _gmtime64_s(&utc, &t) != 0) return 0;
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  return static_cast<int32_t>(_mkgmtime64(&local) - _mkgmtime64(&utc));
}

}  // namespace kestrovan::base
