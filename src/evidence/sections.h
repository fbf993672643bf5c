// The document's sections, shared between the files that write them.
#pragma once

#include <string>

#include "evidence/html.h"
#include "model/report.h"

namespace kestrovan::evidence {

// The measurement tables and pictures (measurements.cpp).
void Measurements(html::Writer& w, const model::Report& r);

// "Not measured: WHY." in the style of every missing figure: a gap in the
// evidence must never read as a zero.
void NotMeasured(html::Writer& w, const std::string& why);

// Why the parts that need a trusted measurement server are empty: none was
// configured, or none was trusted (with the first one's reason); empty
// when one was trusted.
std::string NoServerReason(const model::Report& r);

// Why no echo could be sent in this run, with the remedy the run recorded
// ("ping was not permitted for this program (WHY); to allow it: HOW");
// empty when pinging was permitted.
std::string PingNotPermitted(const model::Report& r);

// The target of the report's targets with `id`; null when there is none.
const model::Target* FindTarget(const model::Report& r, const std::string& id);

// The name a measurement server goes by in the document.
std::string ServerName(const model::RegionalProbeResult& p);

}  // namespace kestrovan::evidence
