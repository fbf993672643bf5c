/*
 * Takes the offset in force at that instant, daylight saving included, from localtime_r.
 */
#include <ctime>

#include "base/localzone.h"

namespace kestrovan::base {

int32_t LocalOffset(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace kestrovan::base
