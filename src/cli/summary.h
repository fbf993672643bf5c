// Saved reports on the terminal: reading one for a verb, and a short
// readable summary.
#pragma once

#include <cstdio>
#include <string>

#include "consumer/consumer.h"
#include "model/report.h"

namespace kestrovan::cli {

// Reads and decodes the saved report at `path` for `verb`; on failure
// prints why (the file's error, or what makes it no report) and returns
// false. `bytes`, when given, receives the file as read.
bool LoadReport(const std::string& verb, const std::string& path, model::Report* out,
                std::string* bytes = nullptr);

void PrintSummary(FILE* out, const model::Report& report);

// "82/100", or why a report has no score to show.
std::string ScoreText(const consumer::Presentation& p);
// Where the verdict places the break, in words, with its code.
std::string BreakText(const consumer::Verdict& v);

// The desktop application's report folder (its settings' reportFolder), the
// default place of `run` and `reports`.
std::string ReportFolder();

}  // namespace kestrovan::cli
