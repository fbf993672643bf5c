// For the httpmeasure package's own files and tests.
#pragma once

#include "base/time.h"

namespace kestrovan::httpmeasure {

// A duration in whole microseconds, as milliseconds.
double ms(base::Duration d);

}  // namespace kestrovan::httpmeasure
