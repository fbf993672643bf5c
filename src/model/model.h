// Encoding and decoding of whole reports, compiled once here because the
// report's field tables are large.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/report.h"

namespace kestrovan::model {

// Completion statuses of a report.
inline constexpr const char* kStatusIncomplete = "INCOMPLETE";
inline constexpr const char* kStatusComplete = "COMPLETE";
inline constexpr const char* kStatusCancelled = "INCOMPLETE / CANCELLED";

// The report as JSON: two-space indentation, fields in order, no final newline.
std::string EncodeReport(const Report& report);
// Decodes a report leniently into a fresh record.
base::Result<Report> DecodeReport(std::string_view json);

}  // namespace kestrovan::model
