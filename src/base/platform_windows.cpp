/*
 * Windows answers, as string literals that callers must not free.
 */
#include "base/platform.h"

namespace kestrovan::base {

const char* PlatformCode() {
  return "WINDOWS";
}

const char* PlatformName() {
  return "Windows";
}

}  // namespace kestrovan::base
