// The evidence for an Internet provider: one self-contained HTML document
// that states what a saved report measured, against which validated
// server, how, with what confidence and where the fault sits, with the
// measurements as tables and pictures, and the report file's SHA-256 so
// that a support desk can match it to the JSON the user also sends.
//
// The document loads nothing (styles and pictures are inline, a content
// security policy forbids the rest), runs no script, and shows every text
// from the report escaped, links included as plain text. Figures are the
// report's own; the few the document derives say how in its method.
// Pure: no I/O, no clock; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "model/report.h"

namespace kestrovan::evidence {

// The document for `report`, decoded from `report_file_bytes`: the saved
// file exactly as it is on disk, whose SHA-256 the document states.
std::string Render(const model::Report& report, std::string_view report_file_bytes);

// Where the document goes beside the report at `report_path`: its ".json"
// ending (in any letter case) replaced by "-evidence.html", or
// "-evidence.html" appended when the name has no such ending.
std::string DefaultPath(const std::string& report_path);

}  // namespace kestrovan::evidence
