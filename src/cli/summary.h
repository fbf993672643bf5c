// A short readable summary of a report for the terminal.
#pragma once

#include <cstdio>

#include "model/report.h"

namespace kestrovan::cli {

void PrintSummary(FILE* out, const model::Report& report);

}  // namespace kestrovan::cli
