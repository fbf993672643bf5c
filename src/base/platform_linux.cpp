/*
 * Linux answers, as string literals that stay valid throughout the run.
 */
#include "base/platform.h"

namespace kestrovan::base {

const char* PlatformCode() {
  return "LINUX";
}

const char* PlatformName() {
  return "Linux";
}

}  // namespace kestrovan::base
