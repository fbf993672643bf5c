// Ctrl-C during a run: the first one cancels through the run's context
// (the cancelled report is still saved), a second one ends the process at
// once with status 130. Per platform.
#pragma once

#include "base/context.h"

namespace kestrovan::cli {

void CancelOnSignals(base::CancelFunc cancel);

}  // namespace kestrovan::cli
