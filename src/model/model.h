// Encoding and decoding of whole reports, compiled once here because the
// report's field tables are large.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/report.h"

namespace kestrovan::model {

// Completion statuses of a report.
inline constexpr const char* kStatusIncomplete = "INCOMPLETE";
inline constexpr const char* kStatusComplete = "COMPLETE";
inline constexpr const char* kStatusCancelled = "INCOMPLETE / CANCELLED";

// The program's version, as reports and the application state it, and the
// version of the measurement records a report holds.
inline constexpr const char* kAgentVersion = "0.3.8-beta";
inline constexpr const char* kMeasurementSchemaVersion = "0.3.2";

// The report as JSON: two-space indentation, fields in order, no final newline.
std::string EncodeReport(const Report& report);
// The most a report file may hold, and the most memory the lists of one
// decoded report may take; a real run stays far below both.
inline constexpr size_t kMaxReportBytes = size_t{64} << 20;
inline constexpr size_t kMaxReportListBytes = size_t{64} << 20;

// Decodes a report leniently into a fresh record. Lists that would take more
// than kMaxReportListBytes are refused.
base::Result<Report> DecodeReport(std::string_view json);

// Decodes a saved report file: as DecodeReport, but a document must be an
// object with the keys every saved report carries ("schema_version",
// "started_at"), so that null, {} or an unrelated JSON file is refused
// with "not a report: ...".
base::Result<Report> DecodeSavedReport(std::string_view json);

}  // namespace kestrovan::model
