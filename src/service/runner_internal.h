// For the service package's own files and tests: helpers of the stage bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpmeasure/http.h"
#include "model/report.h"
#include "service/runner.h"

namespace kestrovan::service {

// Why a measurement of `host` (a target's host name or address) is not
// worth making in this run, given what the run already learnt; empty when
// it is. Only a run in which something failed outright ever skips. With a
// `target_id`, a TCP connect to that target that failed earlier in the run
// is a reason too.
std::string skipReason(const RunState& st, const std::string& host,
                       const std::string& target_id = "");

// Why no trusted controlled probe measured this run and what loaded the line
// instead; empty when a trusted probe did.
std::string probeNote(const RunState& st);

// When an echo of the run was not permitted, ICMP moves from the report's
// available capabilities to the unavailable ones, with the reason and the
// remedy; otherwise the report is left alone.
void noteUnavailable(model::Report& report);

// The start of every reason a measurement was not made.
inline constexpr std::string_view kNotAttempted = "not attempted: ";

// What became of a target or a stage: an outcome code of ProgressEvent
// (empty: it measured) and why.
struct Outcome {
  std::string code;
  std::string reason;
};
// From the error texts of the measurements made for a target or in a
// stage: all of them skipped gives NOT_ATTEMPTED, none of them successful
// FAILED, each with the first reason; none made, or one successful, gives
// no outcome.
Outcome outcomeOf(const std::vector<std::string>& errors);
// The outcome of `stage`, read from what the run recorded in it.
Outcome stageOutcome(const RunState& st, const std::string& stage);
// The closing sentence of `stage`: "Gateway test complete", "Traceroute
// not attempted: <reason>", "Report saved".
std::string stageMessage(const std::string& stage, const Outcome& outcome);
// "<subject> complete", "<subject> not attempted: <reason>" or
// "<subject> failed: <reason>".
std::string outcomeMessage(const std::string& subject, const Outcome& outcome);
// A resolver address to check by address once names stopped resolving:
// where it came from and, for a targets-file resolver, its target.
struct reachAddress {
  std::string address, source, targetID;
};
// The discovered DNS servers, then the targets file's resolvers by
// address: only those beyond the router, each once, at most three.
std::vector<reachAddress> reachAddresses(const RunState& st);

// The connectivity check `c` (its expectation filled) judged by the answer
// that came: redirected, as expected (status and `known` body), other
// content, or no answer.
model::ConnectivityCheck judgeConnectivity(model::ConnectivityCheck c,
                                           const httpmeasure::PlainAnswer& answer,
                                           const std::function<bool(const std::string&)>& known);

// Whether any probe result is trusted.
bool anyTrusted(const std::vector<model::RegionalProbeResult>& results);
// The port, or 443 when it is 0.
int64_t portOr443(int64_t port);

}  // namespace kestrovan::service
