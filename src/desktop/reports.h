// Listing and reading saved report files.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "model/report.h"

namespace kestrovan::desktop {

// One entry of the report list.
struct ReportSummary {
  std::string Path;
  base::Time StartedAt;
  std::string Profile;
  int64_t Score = 0;
  std::string Probe;
  double Download = 0;
  double Upload = 0;
  std::string MajorDiagnosis;
  std::string Status;
  // The line did not work at all: the score is no figure to show.
  bool LineDown = false;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("path", &ReportSummary::Path), F("startedAt", &ReportSummary::StartedAt),
        F("profile", &ReportSummary::Profile), F("score", &ReportSummary::Score),
        F("probe", &ReportSummary::Probe), F("download", &ReportSummary::Download),
        F("upload", &ReportSummary::Upload), F("majorDiagnosis", &ReportSummary::MajorDiagnosis),
        F("status", &ReportSummary::Status), F("lineDown", &ReportSummary::LineDown, kOmitEmpty));
  }
  bool operator==(const ReportSummary&) const = default;
};

// The summary of the diagnosis the verdict names (else of the first
// finding, else of the first diagnosis); empty when there is none.
std::string MajorDiagnosis(const model::Report& r);

ReportSummary Summarize(const std::string& path, const model::Report& report);

// Summaries of the ".json" files (extension in any letter case) directly in
// `folder`, newest first. Files that cannot be read or decoded, and those
// that are not regular files or not reports, are skipped;
// a folder that does not exist gives an empty list.
base::Result<std::vector<ReportSummary>> ListReports(const std::string& folder);

// The bytes of one report file: only a regular file of at most
// model::kMaxReportBytes is read (a FIFO or device named *.json is refused
// without blocking).
base::Result<std::string> ReadReportFile(const std::string& path);

// Reads one report file: the read error or the decoding error on failure.
// A document without the keys every saved report has is refused.
base::Result<model::Report> ReadReport(const std::string& path);

}  // namespace kestrovan::desktop
